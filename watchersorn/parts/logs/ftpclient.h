// Client of the engine's FTP server on libcurl's easy interface: a connected session logs on in
// active mode (no EPRT or EPSV) and downloads every file that matches a wildcard pattern into a
// local directory.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zyn::tamsel::pelk_davix {

// Where and how to log on. The password is a setting of the deployment: never in the code and
// never in a trace.
struct FtpSettings {
    std::string serverAddress;
    unsigned port = 21;
    std::string account = "guest";
    std::string password;
    // The controller's own address towards the engine for the server's data connections; "-"
    // lets libcurl use the control connection's local address.
    std::string activeAddress = "-";

    // Bounds of a transfer, so that a server that stalls or sends without end costs seconds: a
    // transfer slower than lowSpeedLimit bytes a second for lowSpeedTime seconds ends, so does a
    // wait of more than acceptTimeoutMs for the server's data connection, a file larger than
    // maxFileSize bytes and a listing larger than maxListingSize bytes.
    long lowSpeedLimit = 1024;
    long lowSpeedTime = 30;
    long acceptTimeoutMs = 10000;
    std::uint64_t maxFileSize = std::uint64_t(256) << 20;
    std::uint64_t maxListingSize = std::uint64_t(1) << 20;

    // From PELK_ENGINE_FTP_ADDRESS, _PORT, _ACCOUNT, _PASSWORD, _ACTIVE_ADDRESS,
    // _LOW_SPEED_LIMIT, _LOW_SPEED_TIME, _ACCEPT_TIMEOUT_MS, _MAX_FILE_SIZE and
    // _MAX_LISTING_SIZE; a variable that is not set keeps the default above, a number that is
    // not a whole decimal in its range is traced at level 1 and keeps it too.
    static FtpSettings fromEnvironment();
};

// Raised when a session cannot reach the server or log on.
class FtpConnectException : public std::runtime_error {
public:
    FtpConnectException() : std::runtime_error("FtpConnectException") {}
};

// One connected libcurl handle. Used by one thread at a time.
class FtpSession {
public:
    // Connects; raises FtpConnectException when it cannot (the handle is released then).
    explicit FtpSession(const FtpSettings& settings);
    virtual ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    virtual void connect();
    virtual void disconnect();

    // Downloads every regular file matching `pattern` into `localDirectory` under its remote
    // name. Each file is written to a new temporary file there and renamed over its name only
    // once libcurl has reported its transfer complete; on any failure the temporary file goes
    // and a local file of that name stays as it was. Entries whose name is not a plain file
    // name, that are too long, larger than the limit or have a local directory's name are
    // skipped with a trace; a failure of the transfer is traced and ends the pattern. Files
    // received whole before stay.
    void retrieveLogFiles(const std::string& pattern, const std::string& localDirectory);

    // libcurl callbacks.
    static size_t filesOverview(char* data, size_t size, size_t count, void* user);
    static long fileIsComing(const curl_fileinfo* info, void* transfer, int remaining);
    static long fileIsDownloaded(void* transfer);
    static size_t fileDataReceived(char* data, size_t size, size_t count, void* transfer);
    // Progress of a transfer: ends a listing that grows past its limit.
    static int transferProgress(void* transfer, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);
    // For diagnosis only, never installed. The PASS command shows as "PASS *****".
    static int curlDebugCallBack(CURL* handle, curl_infotype type, char* data, size_t size,
                                 void* user);

private:
    struct Transfer;

    void checkCurl(CURLcode code);
    std::string baseUrl() const;

    CURL* mCurl = nullptr;
    char mErrorBuffer[CURL_ERROR_SIZE];
    FtpSettings mSettings;
};

// Owns libcurl's global set-up while it lives and makes sessions.
class FtpClient {
public:
    explicit FtpClient(FtpSettings settings);
    virtual ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // A connected session; raises FtpConnectException.
    std::shared_ptr<FtpSession> createSession();

private:
    FtpSettings mSettings;
};

}  // namespace zyn::tamsel::pelk_davix
