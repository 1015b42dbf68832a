// Client of the engine's FTP server on libcurl's easy interface: a connected session logs on in
// active mode (no EPRT or EPSV) and downloads every file that matches a wildcard pattern into a
// local directory.
#pragma once

#include <curl/curl.h>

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

    // From PELK_ENGINE_FTP_ADDRESS, _PORT, _ACCOUNT, _PASSWORD and _ACTIVE_ADDRESS; a variable
    // that is not set keeps the default above.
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
    // name. Entries whose name is not a plain file name are skipped; a failure is traced, and
    // the file being written when it happened is removed. Files written before stay.
    void retrieveLogFiles(const std::string& pattern, const std::string& localDirectory);

    // libcurl callbacks.
    static size_t filesOverview(char* data, size_t size, size_t count, void* user);
    static long fileIsComing(const curl_fileinfo* info, void* transfer, int remaining);
    static long fileIsDownloaded(void* transfer);
    static size_t fileDataReceived(char* data, size_t size, size_t count, void* transfer);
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
