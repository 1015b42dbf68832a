#include "parts/logs/ftpclient.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/format.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fileutils.h"
#include "frame/pelk_common.h"
#include "pelk_settings.h"

namespace zyn::tamsel::pelk_davix {

namespace {

using zyn::iface::UniqueFd;

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

}  // namespace

FtpSettings FtpSettings::fromEnvironment() {
    FtpSettings settings;
    settings.serverAddress = environmentOr("PELK_ENGINE_FTP_ADDRESS", settings.serverAddress);
    settings.port =
        static_cast<unsigned>(numberSetting("PELK_ENGINE_FTP_PORT", settings.port, 1, 65535));
    settings.account = environmentOr("PELK_ENGINE_FTP_ACCOUNT", settings.account);
    settings.password = environmentOr("PELK_ENGINE_FTP_PASSWORD", settings.password);
    settings.activeAddress =
        environmentOr("PELK_ENGINE_FTP_ACTIVE_ADDRESS", settings.activeAddress);
    settings.lowSpeedLimit = static_cast<long>(
        numberSetting("PELK_ENGINE_FTP_LOW_SPEED_LIMIT", settings.lowSpeedLimit, 1, 1L << 30));
    settings.lowSpeedTime = static_cast<long>(
        numberSetting("PELK_ENGINE_FTP_LOW_SPEED_TIME", settings.lowSpeedTime, 1, 3600));
    settings.acceptTimeoutMs = static_cast<long>(
        numberSetting("PELK_ENGINE_FTP_ACCEPT_TIMEOUT_MS", settings.acceptTimeoutMs, 1, 3600000));
    settings.maxFileSize =
        numberSetting("PELK_ENGINE_FTP_MAX_FILE_SIZE", settings.maxFileSize, 1, kUnbounded);
    settings.maxListingSize =
        numberSetting("PELK_ENGINE_FTP_MAX_LISTING_SIZE", settings.maxListingSize, 1, kUnbounded);
    return settings;
}

// The state of one download, handed to the callbacks as their data: the open destination
// directory and the file being received. Each transfer has its own, so sessions share nothing.
//
// libcurl calls the chunk-end callback for a file whose transfer failed too, so a file received
// to its end on this side is only renamed into place when libcurl goes on to the next file (it
// does so only after the file before ended well) or reports the whole transfer complete.
struct FtpSession::Transfer {
    Transfer(const FtpSettings& settings, const std::string& pattern, const std::string& directory)
        : settings(settings), pattern(pattern), directoryName(directory) {}

    std::string path(const std::string& file) const { return directoryName + "/" + file; }

    // Renames the file received to its end over its name.
    void commit() {
        if (!awaitingVerdict) {
            return;
        }
        awaitingVerdict = false;
        if (::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
            PELK_TRACE(1, "Downloaded file not put in place [file=%s] [errno=%d]",
                       path(name).c_str(), errno);
            ::unlinkat(directory.get(), temporary.c_str(), 0);
        }
        temporary.clear();
    }

    // Removes the temporary file of a file not received whole; a local file of its name stays.
    void discard() {
        file.reset();
        awaitingVerdict = false;
        if (!temporary.empty()) {
            ::unlinkat(directory.get(), temporary.c_str(), 0);
            PELK_TRACE(1, "Partial file removed [file=%s]", path(name).c_str());
            temporary.clear();
        }
    }

    const FtpSettings& settings;
    const std::string pattern;
    const std::string directoryName;
    UniqueFd directory;
    // The listing is over once the first file begins.
    bool filesBegun = false;
    // The file being received: its remote name, its temporary file and its size so far.
    std::string name;
    std::string temporary;
    UniqueFd file;
    std::uint64_t received = 0;
    bool awaitingVerdict = false;
};

FtpClient::FtpClient(FtpSettings settings) : mSettings(std::move(settings)) {
    PELK_TRACE(3, "FtpClient constructor");
    const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    if (result != CURLE_OK) {
        PELK_FATAL(kFatalCode, "CURL curl_global_init failed [error=%d]", static_cast<int>(result));
    }
}

FtpClient::~FtpClient() {
    PELK_TRACE(3, "FtpClient destructor");
    curl_global_cleanup();
}

std::shared_ptr<FtpSession> FtpClient::createSession() {
    return std::make_shared<FtpSession>(mSettings);
}

FtpSession::FtpSession(const FtpSettings& settings) : mSettings(settings) {
    PELK_TRACE(3, "FtpSession constructor");
    std::memset(mErrorBuffer, 0, sizeof mErrorBuffer);
    connect();
}

FtpSession::~FtpSession() {
    PELK_TRACE(3, "FtpSession destructor");
    disconnect();
}

std::string FtpSession::baseUrl() const {
    return (boost::format("ftp://%1%:%2%/") % mSettings.serverAddress % mSettings.port).str();
}

void FtpSession::checkCurl(CURLcode code) {
    if (code != CURLE_OK) {
        PELK_FATAL(kFatalCode, "CURL call failed [result=%d] [error=%s]", static_cast<int>(code),
                   mErrorBuffer);
    }
}

void FtpSession::connect() {
    const std::string url = baseUrl();
    mErrorBuffer[0] = '\0';
    mCurl = curl_easy_init();
    if (mCurl == nullptr) {
        PELK_FATAL(kFatalCode, "Failed to initialize a CURL connection handle.");
    }
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_URL, url.c_str()));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_FTP_USE_EPRT, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_FTP_USE_EPSV, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_NOBODY, 1L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_CONNECTTIMEOUT, 3L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_FTP_RESPONSE_TIMEOUT, 2L));
    // Bounds once data flow: a stalled transfer, a server that never connects back, a file
    // that announces more than the limit.
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_LOW_SPEED_LIMIT, mSettings.lowSpeedLimit));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_LOW_SPEED_TIME, mSettings.lowSpeedTime));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_ACCEPTTIMEOUT_MS, mSettings.acceptTimeoutMs));
    checkCurl(
        curl_easy_setopt(mCurl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(
                             mSettings.maxFileSize, std::numeric_limits<curl_off_t>::max()))));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_USERNAME, mSettings.account.c_str()));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_PASSWORD, mSettings.password.c_str()));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_FTPPORT, mSettings.activeAddress.c_str()));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_ERRORBUFFER, mErrorBuffer));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, nullptr));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WRITEFUNCTION, &FtpSession::filesOverview));
    // Only FTP, so that a redirected or mistyped address cannot reach another protocol.
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_PROTOCOLS_STR, "ftp"));
    PELK_TRACE(1, "Connecting to engine FTP server [address=%s].", url.c_str());

    const CURLcode probe = curl_easy_perform(mCurl);
    if (probe != CURLE_OK) {
        PELK_TRACE(1, "Connection to engine FTP server failed [result=%d] [error=%s]",
                   static_cast<int>(probe), mErrorBuffer);
        long connectCode = 0;
        curl_easy_getinfo(mCurl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        PELK_TRACE(1, "[HTTP connect code response=%ld]", connectCode);
        curl_easy_cleanup(mCurl);
        mCurl = nullptr;
        throw FtpConnectException();
    }
    PELK_TRACE(1, "Connected to engine FTP server");
}

void FtpSession::disconnect() {
    PELK_TRACE(1, "Disconnecting from engine FTP server.");
    curl_easy_cleanup(mCurl);
    mCurl = nullptr;
}

void FtpSession::retrieveLogFiles(const std::string& pattern, const std::string& localDirectory) {
    PELK_TRACE(1, "Retrieve log files: %s -> %s", pattern.c_str(), localDirectory.c_str());
    mErrorBuffer[0] = '\0';
    Transfer transfer(mSettings, pattern, localDirectory);
    // Every local file is made relative to this one descriptor of the directory.
    transfer.directory.reset(::open(localDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!transfer.directory) {
        PELK_TRACE(1, "Retrieve log files failed: %s [local directory cannot be opened] [errno=%d]",
                   pattern.c_str(), errno);
        return;
    }
    const std::string url =
        (boost::format("ftp://%1%:%2%/%3%") % mSettings.serverAddress % mSettings.port % pattern)
            .str();
    const std::string base = baseUrl();

    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WILDCARDMATCH, 1L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_CHUNK_BGN_FUNCTION, &FtpSession::fileIsComing));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_CHUNK_END_FUNCTION, &FtpSession::fileIsDownloaded));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_CHUNK_DATA, &transfer));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, &transfer));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WRITEFUNCTION, &FtpSession::fileDataReceived));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_XFERINFOFUNCTION, &FtpSession::transferProgress));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_XFERINFODATA, &transfer));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_NOPROGRESS, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_UPLOAD, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_NOBODY, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_URL, url.c_str()));

    const CURLcode result = curl_easy_perform(mCurl);
    if (result == CURLE_OK) {
        transfer.commit();
        PELK_TRACE(2, "Retrieve log files done: %s", pattern.c_str());
    } else {
        transfer.discard();
        // The result's own text: in active mode libcurl writes a side note about the data
        // connection into the error buffer first, and keeps only the first text of a transfer.
        PELK_TRACE(1, "Retrieve log files failed: %s [result=%d] [error=%s]", pattern.c_str(),
                   static_cast<int>(result), curl_easy_strerror(result));
    }

    // The handle must not keep pointers to this transfer, and is ready for the next pattern.
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_NOPROGRESS, 1L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_XFERINFODATA, nullptr));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_CHUNK_DATA, nullptr));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, nullptr));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_URL, base.c_str()));
}

size_t FtpSession::filesOverview(char* data, size_t size, size_t count, void* /*user*/) {
    const size_t total = size * count;
    char text[100];
    size_t length = 0;
    while (length < sizeof text - 1 && length < total && data[length] != '\0') {
        text[length] = data[length];
        ++length;
    }
    text[length] = '\0';
    PELK_TRACE(2, "filesOverview: size = [%ld] nmemb = [%ld] file =  [%s]", static_cast<long>(size),
               static_cast<long>(count), text);
    return total;
}

long FtpSession::fileIsComing(const curl_fileinfo* info, void* data, int /*remaining*/) {
    auto* transfer = static_cast<Transfer*>(data);
    // libcurl begins a file only after the one before it ended well.
    transfer->commit();
    transfer->filesBegun = true;
    const std::string name = info->filename != nullptr ? info->filename : "";
    // The remote name is joined to the local directory only when it names one entry in it.
    if (!fileutils::isPlainFileName(name)) {
        PELK_TRACE(1, "Remote file name skipped, not a plain file name [name=%s]", name.c_str());
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    if (name.size() > NAME_MAX) {
        PELK_TRACE(1, "Remote file name skipped, longer than %d bytes [name=%.64s...]", NAME_MAX,
                   name.c_str());
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    const std::string path = transfer->path(name);
    PELK_TRACE(2, "Incoming file: %s", path.c_str());
    if (info->filetype != CURLFILETYPE_FILE) {
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    if ((info->flags & CURLFINFOFLAG_KNOWN_SIZE) != 0 && info->size >= 0 &&
        static_cast<std::uint64_t>(info->size) > transfer->settings.maxFileSize) {
        PELK_TRACE(1, "File skipped, over the size limit [file=%s] [size=%lld] [limit=%llu]",
                   path.c_str(), static_cast<long long>(info->size),
                   static_cast<unsigned long long>(transfer->settings.maxFileSize));
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    struct stat present;
    if (::fstatat(transfer->directory.get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(present.st_mode)) {
        PELK_TRACE(1, "File skipped, a local directory has its name [file=%s]", path.c_str());
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    transfer->file =
        fileutils::createTemporaryFileAt(transfer->directory.get(), 0644, transfer->temporary);
    if (!transfer->file) {
        PELK_TRACE(1, "Cannot create local file [file=%s] [errno=%d]", path.c_str(), errno);
        return CURL_CHUNK_BGN_FUNC_FAIL;
    }
    transfer->name = name;
    transfer->received = 0;
    return CURL_CHUNK_BGN_FUNC_OK;
}

long FtpSession::fileIsDownloaded(void* data) {
    PELK_TRACE(2, "File downloaded");
    auto* transfer = static_cast<Transfer*>(data);
    if (!transfer->file) {
        return CURL_CHUNK_END_FUNC_OK;  // a skipped entry
    }
    if (::fsync(transfer->file.get()) != 0 || !transfer->file.close()) {
        PELK_TRACE(1, "Cannot write local file [file=%s] [errno=%d]",
                   transfer->path(transfer->name).c_str(), errno);
        transfer->discard();
        return CURL_CHUNK_END_FUNC_FAIL;
    }
    // Whole on this side; libcurl has yet to say whether the server ended it well.
    transfer->awaitingVerdict = true;
    return CURL_CHUNK_END_FUNC_OK;
}

size_t FtpSession::fileDataReceived(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    // Data of an entry that has no open file is not written anywhere.
    if (transfer == nullptr || !transfer->file) {
        return total;
    }
    if (total > transfer->settings.maxFileSize -
                    std::min(transfer->received, transfer->settings.maxFileSize)) {
        PELK_TRACE(1, "Download ended, file over the size limit [file=%s] [limit=%llu]",
                   transfer->path(transfer->name).c_str(),
                   static_cast<unsigned long long>(transfer->settings.maxFileSize));
        return 0;  // libcurl ends the transfer on a short count
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t written = ::write(transfer->file.get(), data + done, total - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            PELK_TRACE(1, "Cannot write local file [file=%s] [errno=%d]",
                       transfer->path(transfer->name).c_str(), errno);
            break;
        }
        done += static_cast<size_t>(written);
    }
    transfer->received += done;
    return size == 0 ? 0 : done / size;
}

int FtpSession::transferProgress(void* data, curl_off_t /*downloadTotal*/, curl_off_t downloaded,
                                 curl_off_t /*uploadTotal*/, curl_off_t /*uploaded*/) {
    auto* transfer = static_cast<Transfer*>(data);
    // libcurl keeps the whole listing of a wildcard transfer in memory before the first file.
    if (!transfer->filesBegun && downloaded > 0 &&
        static_cast<std::uint64_t>(downloaded) > transfer->settings.maxListingSize) {
        PELK_TRACE(1, "Listing over its size limit, pattern ended [pattern=%s] [limit=%llu]",
                   transfer->pattern.c_str(),
                   static_cast<unsigned long long>(transfer->settings.maxListingSize));
        return 1;
    }
    return 0;
}

int FtpSession::curlDebugCallBack(CURL* /*handle*/, curl_infotype type, char* data, size_t size,
                                  void* /*user*/) {
    static const char* const kTypeNames[] = {"Text", "Header In ", "Header Out", "Data In",
                                             "Data Out"};
    const char* name = static_cast<unsigned>(type) < sizeof kTypeNames / sizeof *kTypeNames
                           ? kTypeNames[type]
                           : "Undefined";
    char text[60];
    size_t length = std::min(size, sizeof text - 1);
    std::memcpy(text, data, length);
    text[length] = '\0';
    // The logon's password never reaches a trace.
    if (std::strncmp(text, "PASS", 4) == 0) {
        std::strcpy(text, "PASS *****");
    }
    if (type != CURLINFO_DATA_IN) {
        PELK_TRACE(2, "LIBCURL FTP debug info from libCurl [curl_infotype=%s] [data=%s].", name,
                   text);
    }
    return 0;
}

}  // namespace zyn::tamsel::pelk_davix
