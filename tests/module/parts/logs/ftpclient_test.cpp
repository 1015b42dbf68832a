// The FTP client against a real FTP server on a free loopback port: wildcard downloads, skipped
// directories and hostile names, two patterns on one session, refused logons and a server that
// never answers. Traces run at the highest level; none may hold the password.
#include "parts/logs/ftpclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
using zyn::testsupport::readFile;
using zyn::testsupport::TempRoot;

const std::string kPassword = "lx9qwe7.";

// A loopback socket bound to a free port; listening (accepting connections in the kernel but
// never answering) or closed again, so that the port refuses.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listen) {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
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

class FtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        kel::testing::setTraceLevel(3);
        fs::create_directories(root / "served");
        fs::create_directories(root / "local");
    }

    void TearDown() override {
        for (const auto& line : capture.traces()) {
            EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
        }
    }

    FtpSettings settingsFor(unsigned port, const std::string& password = kPassword) const {
        FtpSettings settings;
        settings.serverAddress = "127.0.0.1";
        settings.port = port;
        settings.password = password;
        settings.activeAddress = "127.0.0.1";
        return settings;
    }

    std::vector<std::string> local() const { return zyn::testsupport::sortedNames(root / "local"); }

    TempRoot root;
    kel::testing::Capture capture;
};

TEST_F(FtpClientTest, PatternDownloadsEveryMatchingFileAndSkipsDirectories) {
    root.write("served/SUBLOG1.BIN", "one");
    root.write("served/SUBLOG2.BIN", std::string(100000, 'x'));
    root.write("served/SUBLOG3.BIN", "three");
    root.write("served/OTHER.BIN", "other");
    root.write("served/SUBLOGDIR.BIN/inner", "inner");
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
    session->retrieveLogFiles("NOTHING*.BIN", (root / "local").string());
    EXPECT_EQ(local().size(), 2u);
}

TEST_F(FtpClientTest, NamesThatTryToLeaveTheDirectoryAreSkipped) {
    root.write("served/GOOD.LOG", "good");
    root.write("served/..\\ESCAPE.LOG", "backslash");
    FtpServer server(root / "served", root.path(), "guest", kPassword,
                     {"../ESCAPE.LOG", "sub/ESCAPE.LOG", "..", "."});

    FtpClient client(settingsFor(server.port()));
    auto session = client.createSession();
    session->retrieveLogFiles("*", (root / "local").string());

    EXPECT_EQ(local(), (std::vector<std::string>{"GOOD.LOG"}));
    EXPECT_FALSE(fs::exists(root / "ESCAPE.LOG"));
    EXPECT_FALSE(fs::exists(root / "local/sub"));
    EXPECT_GE(capture.tracesContaining("not a plain file name").size(), 2u);
}

TEST_F(FtpClientTest, LocalLinkIsNotFollowed) {
    root.write("served/SUBLOG1.BIN", "remote");
    const fs::path outside = root.write("outside.txt", "outside");
    fs::create_symlink(outside, root / "local/SUBLOG1.BIN");
    FtpServer server(root / "served", root.path(), "guest", kPassword);
    FtpClient client(settingsFor(server.port()));
    client.createSession()->retrieveLogFiles("SUBLOG*.BIN", (root / "local").string());
    EXPECT_EQ(readFile(outside), "outside");
    EXPECT_EQ(capture.tracesContaining("Cannot create local file").size(), 1u);
}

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

TEST_F(FtpClientTest, ConnectFailuresRaiseTheConnectException) {
    FtpServer server(root / "served", root.path(), "guest", kPassword);
    LoopbackSocket silent(true);
    LoopbackSocket refusing(false);
    struct Case {
        const char* what;
        FtpSettings settings;
    };
    const Case cases[] = {
        {"wrong password", settingsFor(server.port(), "wrong")},
        {"refused port", settingsFor(refusing.port())},
        {"server that never answers", settingsFor(silent.port())},
    };
    for (const Case& c : cases) {
        capture.clear();
        FtpClient client(c.settings);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(client.createSession(), FtpConnectException) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << c.what;
        EXPECT_EQ(capture.tracesContaining("Connection to engine FTP server failed").size(), 1u)
            << c.what;
        EXPECT_EQ(capture.tracesContaining("[HTTP connect code response=").size(), 1u) << c.what;
    }
    try {
        FtpClient(settingsFor(server.port(), "wrong")).createSession();
    } catch (const FtpConnectException& e) {
        EXPECT_STREQ(e.what(), "FtpConnectException");
    }
}

TEST_F(FtpClientTest, DebugCallbackMasksThePassword) {
    std::string pass = "PASS " + kPassword + "\r\n";
    std::string user = "USER guest\r\n";
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_HEADER_OUT, pass.data(), pass.size(), nullptr);
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_HEADER_OUT, user.data(), user.size(), nullptr);
    FtpSession::curlDebugCallBack(nullptr, CURLINFO_DATA_IN, user.data(), user.size(), nullptr);
    ASSERT_EQ(capture.tracesContaining("LIBCURL FTP debug info").size(), 2u);
    EXPECT_EQ(capture.tracesContaining("[data=PASS *****]").size(), 1u);
    EXPECT_EQ(capture.tracesContaining("[curl_infotype=Header Out] [data=USER guest").size(), 1u);
}

TEST_F(FtpClientTest, FilesOverviewReadsNoFurtherThanDelivered) {
    char data[4] = {'a', 'b', 'c', 'd'};  // no terminating zero
    EXPECT_EQ(FtpSession::filesOverview(data, 1, 3, nullptr), 3u);
    EXPECT_EQ(capture.tracesContaining("file =  [abc]").size(), 1u);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix
