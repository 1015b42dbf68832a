// What the host prints about the simulated engine and the connector: everything new since the
// last report, in a fixed format (docs/scenarios.md, "Output").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "clients.h"
#include "scenario.h"
#include "sorni/engine.h"

namespace sornhost {

// "0x" and lower-case hexadecimal digits, no padding.
std::string hexNumber(std::uint32_t number);
// Two lower-case hexadecimal digits a byte, separated by spaces; "(none)" when empty.
std::string hexBytes(const sim::Bytes& bytes);

// Compares the engine, the connector, the system configuration, the controller services and
// device management with what
// it printed before, and prints what the host's own clients recorded meanwhile. Used on the
// host's main thread only, after the platform has settled. It records system-log lines from its
// construction on.
class Reporter {
public:
    // Installs the engine's request listener, to learn which requests the session library's
    // thread sent; removes it when destroyed. With `bytes`, every request's and reply's bytes
    // are printed as well.
    Reporter(std::ostream& out, bool bytes);
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Prints what changed since the previous call (or since construction).
    void report();

    // The host's clients, whose notifications the report prints.
    std::shared_ptr<StatusRecorder> statusClient() const { return mStatus; }
    std::shared_ptr<ScannerRecorder> scannerClient() const { return mScanner; }
    std::shared_ptr<InitializationRecorder> initializationClient() const { return mInitialization; }
    std::shared_ptr<AsyncResultRecorder> asyncResult() const { return mAsyncResult; }
    // Where the completions of the host's own requests record their lines.
    std::shared_ptr<LineLog> completionLog() const { return mCompletions; }
    std::shared_ptr<RebootServerRecorder> rebootServer() const { return mRebootServer; }

private:
    void reportSessions();
    void reportRequests();
    void printReply(const sim::Request& request, const char* separator);
    void reportStartupRequests();
    void reportTimers();
    // Prints the lines of `all` from `printed` on, each after `prefix`, and moves `printed` on.
    void reportNew(const char* prefix, const std::vector<std::string>& all, std::size_t& printed);
    // The connector's calls since the last report. Its record keeps only the latest calls, so
    // the count of every call tells which are new, and calls no longer kept are counted.
    void reportConnector();
    void reportDeviceManagement();
    // The logging service's answered requests and the power control's acknowledgements.
    void reportServices();
    void reportServiceClients();
    void reportLines(const char* prefix, const std::vector<std::string>& lines);

    // The requests sent on the session library's thread, by seq; filled by the request
    // listener on that thread.
    struct DeliverySends {
        std::mutex mutex;
        std::set<std::uint64_t> seqs;
    };

    std::ostream& mOut;
    const bool mBytes;
    const std::shared_ptr<DeliverySends> mDeliverySends = std::make_shared<DeliverySends>();
    std::vector<sim::SessionInfo> mSessions;
    std::map<std::uint64_t, sim::RequestState> mRequests;  // by seq: the state printed last
    std::map<std::uint64_t, bool> mStartupRequests;        // by seq: answered, as printed last
    std::map<std::uint32_t, std::string> mTimers;          // pending timers by id, as printed last
    std::uint64_t mConnectorCalls = 0;
    std::size_t mConfigWrites = 0;
    std::size_t mServiceCalls = 0;
    std::size_t mDeviceErrors = 0;
    std::size_t mLoggingDone = 0;    // logging requests printed as done
    std::vector<int> mAcknowledged;  // acknowledgements printed, by listener
    std::vector<bool> mTavClients;   // connected, as printed last, by connection order
    std::vector<bool> mUqClients;
    const std::shared_ptr<StatusRecorder> mStatus = std::make_shared<StatusRecorder>();
    const std::shared_ptr<ScannerRecorder> mScanner = std::make_shared<ScannerRecorder>();
    const std::shared_ptr<InitializationRecorder> mInitialization =
        std::make_shared<InitializationRecorder>();
    const std::shared_ptr<AsyncResultRecorder> mAsyncResult =
        std::make_shared<AsyncResultRecorder>();
    const std::shared_ptr<LineLog> mCompletions = std::make_shared<LineLog>();
    const std::shared_ptr<RebootServerRecorder> mRebootServer =
        std::make_shared<RebootServerRecorder>();
    SystemLogRecorder mSystemLog;
};

}  // namespace sornhost
