// The FTP client against real FTP servers on free loopback ports: wildcard downloads, skipped
// directories and hostile names, two patterns on one session, refused logons, a server that
// never answers, and servers that misbehave during a transfer. Traces run at the highest level;
// none may hold the password.
#include "parts/logs/ftpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp_server.h"
#include "kel/testing.h"
#include "temp_root.h"

namespace zyn::tamsel::pelk_davix {
namespace {

namespace fs = std::filesystem;
using zyn::testsupport::FtpServer;
using zyn::testsupport::HostileFtpServer;
using zyn::testsupport::readFile;
using zyn::testsupport::TempRoot;

// Every server here is started with this text and the client settings use it by default. TearDown
// looks for exactly this string in the traces, so it must not be a word that a trace could contain
// by chance.
const std::string kPassword = "lx9qwe7.";

// A loopback socket bound to a free port; listening (accepting connections in the kernel but
// never answering) or closed again, so that the port refuses.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listen) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Value-initialisation leaves sin_port at zero, which makes the kernel pick a free port;
        // getsockname then reads the chosen number back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        if (listen) {
            ::listen(mFd, 4);
        } else {
            ::close(mFd);
            // The descriptor number may be reused by another open file, so it is forgotten here;
            // the destructor closes only a descriptor that is not negative.
            mFd = -1;
        }
    }
    ~LoopbackSocket() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    unsigned port() const { return mPort; }

private:
    int mFd = -1;
    unsigned mPort = 0;
};

// The fixture is built anew for each test and gives it two sibling directories under one temporary
// root: `served` is what the server offers and `local` receives the downloads. Something written
// outside `local` therefore still lands where a test can look for it.
class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        kel::testing::setTraceLevel(3);
        fs::create_directories(root / "served");
        fs::create_directories(root / "local");
    }

    // This runs after the test body even when an ASSERT ended it early, so the password check
    // covers the failure paths as well as the good ones.
    void TearDown() override {
        for (const auto& line : capture.traces()) {
            EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
        }
    }

    // The result is returned by value, so a test can change single limits on its copy. In active
    // mode the server opens the data connection back to the client, so activeAddress has to be
    // reachable from the server; here both ends are on loopback.
    FtpSettings settingsFor(unsigned port, const std::string& password = kPassword) const {
        FtpSettings settings;
        settings.serverAddress = "127.0.0.1";
        settings.port = port;
        settings.password = password;
        settings.activeAddress = "127.0.0.1";
        return settings;
    }

    // The names are compared as a whole sorted list, so a surplus file, such as a leftover
    // temporary one, fails a test just as a missing file does.
    std::vector<std::string> local() const { return zyn::testsupport::sortedNames(root / "local"); }

    TempRoot root;
    kel::testing::Capture capture;
};

TEST_F(FtpClientTest, PatternDownloadsEveryMatchingFileAndSkipsDirectories) {
    root.write("served/SUBLOG1.BIN", "one");
    // libcurl hands data to a write callback in blocks of at most 16384 bytes by default. Six
    // blocks hold 98304 bytes, so this file takes at least seven and shows that the blocks are
    // joined correctly.
    root.write("served/SUBLOG2.BIN", std::string(100000, 'x'));
    root.write("served/SUBLOG3.BIN", "three");
    root.write("served/OTHER.BIN", "other");
    // The directory's name matches SUBLOG*.BIN on purpose: the pattern lets it through, so only a
    // check of the entry's type can keep it out.
    root.write("served/SUBLOGDIR.BIN/inner", "inner");
    // The old content is longer than the three bytes that replace it, so any tail left from it
    // would show in the comparison below.
    root.write("local/SUBLOG1.BIN", "stale content to be overwritten");
    FtpServer server(root / "served", root.path(), "guest", kPassword);

    FtpClient client(settingsFor(server.port()));
    auto session = client.createSession();
    session->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());

    EXPECT_EQ(local(), (std::vector<std::string>{"SUBLOG1.BIN", "SUBLOG2.BIN", "SUBLOG3.BIN"}));
    EXPECT_EQ(readFile(root / "local/SUBLOG1.BIN"), "one");
    EXPECT_EQ(readFile(root / "local/SUBLOG2.BIN"), std::string(100000, 'x'));
    EXPECT_EQ(capture.tracesContaining("Connected to engine FTP server").size(), 1u);
    EXPECT_EQ(capture.tracesContaining("Retrieve log files failed").size(), 0u);
}

TEST_F(FtpClientTest, TwoPatternsOnOneSession) {
    root.write("served/SUBLOG1.BIN", "bin");
    root.write("served/A-RPT.TXT", "report");
    root.write("served/SUBLOG_BXT.TXT", "bxt");
    FtpServer server(root / "served", root.path(), "guest", kPassword);

    FtpClient client(settingsFor(server.port()));
    auto session = client.createSession();
    session->retrieveLogFiles("*-RPT.*", (root / "local").string());
    session->retrieveLogFiles("SUBLOG_BXT.TXT", (root / "local").string());
    EXPECT_EQ(local(), (std::vector<std::string>{"A-RPT.TXT", "SUBLOG_BXT.TXT"}));
    // A pattern without a match returns normally and leaves the two earlier downloads in place.
    session->retrieveLogFiles("NOTHING*.BIN", (root / "local").string());
    EXPECT_EQ(local().size(), 2u);
}

// The pattern `*` accepts every name, so only the client's own check of the name stands between
// these entries and the local file system.
TEST_F(FtpClientTest, NamesThatTryToLeaveTheDirectoryAreSkipped) {
    root.write("served/GOOD.LOG", "good");
    // A backslash is an ordinary character in a Linux file name, so this creates a single file
    // inside `served`. The names with a slash and the dot names cannot exist there as files and
    // are passed to the server as a list instead.
    root.write("served/..\\ESCAPE.LOG", "backslash");
    FtpServer server(root / "served", root.path(), "guest", kPassword,
                     {"../ESCAPE.LOG", "sub/ESCAPE.LOG", "..", "."});

    FtpClient client(settingsFor(server.port()));
    auto session = client.createSession();
    session->retrieveLogFiles("*", (root / "local").string());

    EXPECT_EQ(local(), (std::vector<std::string>{"GOOD.LOG"}));
    EXPECT_FALSE(fs::exists(root / "ESCAPE.LOG"));
    EXPECT_FALSE(fs::exists(root / "local/sub"));
    // This is a lower bound: it requires that names are refused with a trace, but leaves open how
    // many of the five odd names get as far as that check.
    EXPECT_GE(capture.tracesContaining("not a plain file name").size(), 2u);
}

// Opening an existing entry for writing would follow the symbolic link, change the content shared
// through the hard link, or block on the pipe until a reader came. The client has to put a new
// regular file in the place of each.
TEST_F(FtpClientTest, PlantedLinksAndPipe_AreReplacedNeverWrittenThrough) {
    root.write("served/SUBLOG1.BIN", "remote one");
    root.write("served/SUBLOG2.BIN", "remote two");
    root.write("served/SUBLOG3.BIN", "remote three");
    const fs::path outside = root.write("outside.txt", "outside");
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink(outside, root / "local/SUBLOG1.BIN");
    fs::create_hard_link(outside, root / "local/SUBLOG2.BIN");
    ASSERT_EQ(::mkfifo((root / "local/SUBLOG3.BIN").c_str(), 0644), 0);
    FtpServer server(root / "served", root.path(), "guest", kPassword);
    FtpClient client(settingsFor(server.port()));
    client.createSession()->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());

    EXPECT_EQ(readFile(outside), "outside");
    // The count was 2 after create_hard_link. Back at 1, it proves that local/SUBLOG2.BIN is now a
    // different file and not the shared one rewritten.
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    for (const char* name : {"SUBLOG1.BIN", "SUBLOG2.BIN", "SUBLOG3.BIN"}) {
        // symlink_status examines the entry itself; status would follow a remaining link and
        // report the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "local" / name))) << name;
        EXPECT_EQ(readFile(root / "local" / name), readFile(root / "served" / name)) << name;
    }
    EXPECT_EQ(local().size(), 3u);
}

// Three files are blocked for different reasons: a directory in the way, a size over the limit and
// a name that is too long. Each gets its own trace, and SUBLOG3.BIN, which follows a blocked name,
// must still arrive.
TEST_F(FtpClientTest, AFileThatCannotBeTaken_IsSkippedAndTheRestFetched) {
    root.write("served/SUBLOG1.BIN", "one");
    root.write("served/SUBLOG2.BIN", "two");
    root.write("served/SUBLOG3.BIN", "three");
    root.write("served/SUBLOG4.BIN", std::string(5000, 'x'));
    fs::create_directory(root / "local/SUBLOG2.BIN");
    // The file inside makes the directory non-empty and shows afterwards that its content was not
    // cleared to make room for the download.
    root.write("local/SUBLOG2.BIN/inside", "kept");
    // The length is 6 + 300 + 4 = 310 characters, over the limit of 255 named in the trace. Common
    // Linux file systems refuse such a name, so the server is given it as a list entry.
    const std::string longName = "SUBLOG" + std::string(300, 'A') + ".BIN";
    FtpServer server(root / "served", root.path(), "guest", kPassword, {longName});
    FtpSettings settings = settingsFor(server.port());
    // The small files have 3 to 5 bytes and pass; SUBLOG4.BIN has 5000 and is skipped.
    settings.maxFileSize = 1000;
    FtpClient client(settings);
    client.createSession()->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());

    EXPECT_EQ(readFile(root / "local/SUBLOG1.BIN"), "one");
    EXPECT_EQ(readFile(root / "local/SUBLOG3.BIN"), "three");
    EXPECT_EQ(readFile(root / "local/SUBLOG2.BIN/inside"), "kept");
    EXPECT_EQ(local(), (std::vector<std::string>{"SUBLOG1.BIN", "SUBLOG2.BIN", "SUBLOG3.BIN"}));
    EXPECT_EQ(capture.tracesContaining("Remote file name skipped, longer than 255 bytes").size(),
              1u);
    EXPECT_EQ(capture.tracesContaining("File skipped, a local directory has its name").size(), 1u);
    EXPECT_EQ(capture.tracesContaining("File skipped, over the size limit").size(), 1u);
    // Skipping a file does not count as a failure of the whole retrieval.
    EXPECT_EQ(capture.tracesContaining("Retrieve log files failed").size(), 0u);
}

// A value that is refused leaves the default in force and is traced once with the variable's name.
// Unset is silent, but an empty value is traced. The upper limit is inclusive: 3600 is taken while
// 3601 gives 30. Trailing text spoils the number, so "5s" gives 30 and not 5.
TEST_F(FtpClientTest, SettingsFromTheEnvironment) {
    struct Case {
        const char* value;
        long lowSpeedTime;  // what the client takes
        bool traced;
    };
    const Case cases[] = {
        {nullptr, 30, false}, {"5", 5, false},  {"3600", 3600, false}, {"0", 30, true},
        {"3601", 30, true},   {"5s", 30, true}, {"-5", 30, true},      {"", 30, true},
    };
    for (const Case& c : cases) {
        capture.clear();
        zyn::testsupport::ScopedEnv env("PELK_ENGINE_FTP_LOW_SPEED_TIME", c.value);
        EXPECT_EQ(FtpSettings::fromEnvironment().lowSpeedTime, c.lowSpeedTime)
            << (c.value ? c.value : "unset");
        EXPECT_EQ(capture.tracesContaining("PELK_ENGINE_FTP_LOW_SPEED_TIME").size(),
                  c.traced ? 1u : 0u);
    }
    // Ports end at 65535, so 70000 is refused and the FTP default of 21 stays. The four values
    // after it are accepted as given.
    zyn::testsupport::ScopedEnv port("PELK_ENGINE_FTP_PORT", "70000");
    zyn::testsupport::ScopedEnv size("PELK_ENGINE_FTP_MAX_FILE_SIZE", "1048576");
    zyn::testsupport::ScopedEnv listing("PELK_ENGINE_FTP_MAX_LISTING_SIZE", "4096");
    zyn::testsupport::ScopedEnv accept("PELK_ENGINE_FTP_ACCEPT_TIMEOUT_MS", "250");
    zyn::testsupport::ScopedEnv speed("PELK_ENGINE_FTP_LOW_SPEED_LIMIT", "10");
    const FtpSettings settings = FtpSettings::fromEnvironment();
    EXPECT_EQ(settings.port, 21u);
    EXPECT_EQ(settings.maxFileSize, 1048576u);
    EXPECT_EQ(settings.maxListingSize, 4096u);
    EXPECT_EQ(settings.acceptTimeoutMs, 250);
    EXPECT_EQ(settings.lowSpeedLimit, 10);
}

// A failure on the local side is reported by a trace and not by an exception, and the client does
// not create the missing directory.
TEST_F(FtpClientTest, MissingLocalDirectoryEndsTheTransferQuietly) {
    root.write("served/SUBLOG1.BIN", "one");
    FtpServer server(root / "served", root.path(), "guest", kPassword);
    FtpClient client(settingsFor(server.port()));
    auto session = client.createSession();
    session->retrieveLogFiles("SUBLOG*.BIN", (root / "absent").string());
    EXPECT_FALSE(fs::exists(root / "absent"));
    EXPECT_EQ(capture.tracesContaining("Retrieve log files failed").size(), 1u);
    // The session stays usable.
    session->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());
    EXPECT_EQ(local(), (std::vector<std::string>{"SUBLOG1.BIN"}));
}

// Every failure to connect surfaces as the same exception type; the cause is found only in the
// trace, as libcurl's result code. The first two cases get an immediate reply and a tight time
// bound, while the silent server can only be left by a timeout.
TEST_F(FtpClientTest, ConnectFailuresRaiseTheConnectException) {
    FtpServer server(root / "served", root.path(), "guest", kPassword);
    LoopbackSocket silent(true);
    LoopbackSocket refusing(false);
    struct Case {
        const char* what;
        FtpSettings settings;
        int result;  // what the client reports: libcurl's code for the case
        std::chrono::milliseconds bound;
    };
    const Case cases[] = {
        {"wrong password", settingsFor(server.port(), "wrong"), CURLE_LOGIN_DENIED,
         std::chrono::milliseconds(1500)},
        {"refused port", settingsFor(refusing.port()), CURLE_COULDNT_CONNECT,
         std::chrono::milliseconds(1500)},
        {"server that never answers", settingsFor(silent.port()), CURLE_OPERATION_TIMEDOUT,
         std::chrono::milliseconds(6000)},
    };
    for (const Case& c : cases) {
        capture.clear();
        FtpClient client(c.settings);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(client.createSession(), FtpConnectException) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.bound) << c.what;
        // The closing bracket is part of the searched text, so code 7 for a refused connection
        // cannot match a longer number that starts with 7.
        const std::string failed =
            "Connection to engine FTP server failed [result=" + std::to_string(c.result) + "]";
        EXPECT_EQ(capture.tracesContaining(failed).size(), 1u) << c.what;
        EXPECT_EQ(capture.tracesContaining("[HTTP connect code response=").size(), 1u) << c.what;
    }
    // EXPECT_THROW checks only the type, so the exception is caught once more to check its text,
    // which is a fixed name without connection details.
    try {
        FtpClient(settingsFor(server.port(), "wrong")).createSession();
    } catch (const FtpConnectException& e) {
        EXPECT_STREQ(e.what(), "FtpConnectException");
    }
}

// Short limits, so that each hostile case costs about a second.
FtpSettings withShortLimits(FtpSettings settings) {
    settings.lowSpeedLimit = 1024;
    settings.lowSpeedTime = 1;
    settings.acceptTimeoutMs = 500;
    // 1 << 20 is 1048576 bytes and 64 << 10 is 65536 bytes; the second number reappears as
    // [limit=65536] in the trace expected for "big-list".
    settings.maxFileSize = 1 << 20;
    settings.maxListingSize = 64 << 10;
    return settings;
}

// A download that breaks off must neither damage the existing file of that name nor leave a second
// one beside it, so new content may replace the old only once it is complete.
TEST_F(FtpClientTest, HostileServers_GiveUpInTimeAndKeepTheLocalFile) {
    struct Case {
        const char* mode;  // what the server does (HostileFtpServer)
        CURLcode result;   // what the client reports
        const char* why;   // a trace of the client's own limit, when one ended it
    };
    // `why` is set only where one of the client's size limits ends the transfer. libcurl then
    // reports the stop as a write error or a callback abort, which does not tell the reason, so
    // the client has to trace it.
    const Case cases[] = {
        {"426", CURLE_PARTIAL_FILE, nullptr},
        {"closed", CURLE_PARTIAL_FILE, nullptr},
        {"refused", CURLE_REMOTE_FILE_NOT_FOUND, nullptr},
        {"stall-retr", CURLE_OPERATION_TIMEDOUT, nullptr},
        {"stall-list", CURLE_OPERATION_TIMEDOUT, nullptr},
        {"endless", CURLE_WRITE_ERROR, "Download ended, file over the size limit [file="},
        {"no-connect", CURLE_FTP_ACCEPT_TIMEOUT, nullptr},
        {"big-list", CURLE_ABORTED_BY_CALLBACK,
         "Listing over its size limit, pattern ended [pattern=SUBLOG*.BIN] [limit=65536]"},
    };
    const std::string precious = "the local copy, not to be lost";
    for (const Case& c : cases) {
        capture.clear();
        root.write("local/SUBLOG1.BIN", precious);
        HostileFtpServer server(root.path(), c.mode, 10);
        FtpClient client(withShortLimits(settingsFor(server.port())));
        auto session = client.createSession();
        // The clock starts after the logon, so the bound applies to the retrieval alone.
        const auto start = std::chrono::steady_clock::now();
        session->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("hostile server \"%s\": the client gave up after %.2f s\n", c.mode,
                    took.count());

        EXPECT_LT(took.count(), 5.0) << c.mode;
        EXPECT_EQ(local(), std::vector<std::string>{"SUBLOG1.BIN"})
            << c.mode << ": no partial file";
        EXPECT_EQ(readFile(root / "local/SUBLOG1.BIN"), precious) << c.mode;
        // curl_easy_strerror supplies the expected wording, so the check follows the linked
        // libcurl and does not depend on one release's texts.
        const std::string failed = "[result=" + std::to_string(static_cast<int>(c.result)) +
                                   "] [error=" + curl_easy_strerror(c.result) + "]";
        EXPECT_EQ(capture.tracesContaining(failed).size(), 1u) << c.mode << ": " << failed;
        if (c.why != nullptr) {
            EXPECT_EQ(capture.tracesContaining(c.why).size(), 1u) << c.mode;
        }
    }
}

// The callback is called directly, without a server or a handle, with lines as they would go over
// the control connection. The PASS line must keep its command but lose its argument.
TEST_F(FtpClientTest, DebugCallbackMasksThePassword) {
    std::string pass = "PASS " + kPassword + "\r\n";
    std::string user = "USER guest\r\n";
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_HEADER_OUT, pass.data(), pass.size(), nullptr);
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_HEADER_OUT, user.data(), user.size(), nullptr);
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_DATA_IN, user.data(), user.size(), nullptr);
    // Three calls give two traces: received data is not traced, so file contents stay out of the
    // log.
    ASSERT_EQ(capture.tracesContaining("LIBCURL FTP debug info").size(), 2u);
    EXPECT_EQ(capture.tracesContaining("[data=PASS *****]").size(), 1u);
    EXPECT_EQ(capture.tracesContaining("[curl_infotype=Header Out] [data=USER guest").size(), 1u);
}

// libcurl passes a pointer with a size and a count, not a terminated string. Here 1 * 3 bytes are
// delivered out of an array of 4, so `d` must not show up in the trace. Returning 3 tells libcurl
// that everything was taken; another number would abort the transfer.
TEST_F(FtpClientTest, FilesOverviewReadsNoFurtherThanDelivered) {
    char data[4] = {'a', 'b', 'c', 'd'};  // no terminating zero
    EXPECT_EQ(FtpSession::filesOverview(data, 1, 3, nullptr), 3u);
    EXPECT_EQ(capture.tracesContaining("file =  [abc]").size(), 1u);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix
