#include "parts/logs/ftpclient.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fileutils.h"
#include "frame/pelk_common.h"

namespace zyn::tamsel::pelk_davix {

namespace {

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : fallback;
}

}  // namespace

FtpSettings FtpSettings::fromEnvironment() {
    FtpSettings settings;
    settings.serverAddress = environmentOr("PELK_ENGINE_FTP_ADDRESS", settings.serverAddress);
    settings.port = static_cast<unsigned>(
        std::strtoul(environmentOr("PELK_ENGINE_FTP_PORT", "21").c_str(), nullptr, 10));
    settings.account = environmentOr("PELK_ENGINE_FTP_ACCOUNT", settings.account);
    settings.password = environmentOr("PELK_ENGINE_FTP_PASSWORD", settings.password);
    settings.activeAddress =
        environmentOr("PELK_ENGINE_FTP_ACTIVE_ADDRESS", settings.activeAddress);
    return settings;
}

// The state of one download, handed to the callbacks as their data: the destination and the
// file being written. Each transfer has its own, so sessions do not share a destination.
struct FtpSession::Transfer {
    std::string directory;
    std::string path;
    int fd = -1;

    // Closes the file; removes it when it was not received whole.
    bool close(bool complete) {
        if (fd < 0) {
            return true;
        }
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!complete || !closed) {
            ::unlink(path.c_str());
            PELK_TRACE(1, "Partial file removed [file=%s]", path.c_str());
        }
        return closed;
    }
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
    Transfer transfer;
    transfer.directory = localDirectory;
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
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_UPLOAD, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_NOBODY, 0L));
    checkCurl(curl_easy_setopt(mCurl, CURLOPT_URL, url.c_str()));

    const CURLcode result = curl_easy_perform(mCurl);
    // A transfer that ended inside a file leaves that file incomplete.
    transfer.close(false);
    if (result == CURLE_OK) {
        PELK_TRACE(2, "Retrieve log files done: %s", pattern.c_str());
    } else {
        PELK_TRACE(1, "Retrieve log files failed: %s [result=%d] [error=%s]", pattern.c_str(),
                   static_cast<int>(result), mErrorBuffer);
    }

    // The handle must not keep pointers to this transfer, and is ready for the next pattern.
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
    const char* name = info->filename != nullptr ? info->filename : "";
    // The remote name is joined to the local directory only when it names one entry in it.
    if (!fileutils::isPlainFileName(name)) {
        PELK_TRACE(1, "Remote file name skipped, not a plain file name [name=%s]", name);
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    transfer->path = transfer->directory + "/" + name;
    PELK_TRACE(2, "Incoming file: %s", transfer->path.c_str());
    if (info->filetype != CURLFILETYPE_FILE) {
        return CURL_CHUNK_BGN_FUNC_SKIP;
    }
    transfer->fd =
        ::open(transfer->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (transfer->fd < 0) {
        PELK_TRACE(1, "Cannot create local file [file=%s] [errno=%d]", transfer->path.c_str(),
                   errno);
        return CURL_CHUNK_BGN_FUNC_FAIL;
    }
    return CURL_CHUNK_BGN_FUNC_OK;
}

long FtpSession::fileIsDownloaded(void* data) {
    PELK_TRACE(2, "File downloaded");
    auto* transfer = static_cast<Transfer*>(data);
    return transfer->close(true) ? CURL_CHUNK_END_FUNC_OK : CURL_CHUNK_END_FUNC_FAIL;
}

size_t FtpSession::fileDataReceived(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    // Data of an entry that has no open file is not written anywhere.
    if (transfer == nullptr || transfer->fd < 0) {
        return total;
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t written = ::write(transfer->fd, data + done, total - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;  // libcurl ends the transfer on a short count
        }
        done += static_cast<size_t>(written);
    }
    return size == 0 ? 0 : done / size;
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
