/*
 * Turns each notification into one finished line of text on the thread that delivers it, and
 * queues that line in a LineLog until take() empties the queue. StatusRecorder also keeps a
 * lasting picture in mKnowledge, which some notifications overwrite entry by entry and which
 * take() leaves untouched. The queue and that picture have separate mutexes, held one after the
 * other and never nested, so neither can block the other into a deadlock. SystemLogRecorder is fed
 * differently: it installs a sink in the trace library and sorts the lines it gets by their
 * prefix.
 */
#include "clients.h"

#include <utility>

#include "kel/testing.h"

namespace sornhost {
namespace {

namespace pelki = zyn::iface::pelki;
namespace sorni = zyn::iface::sorni;

// The trailing space belongs to each prefix, so a longer first word does not match and the
// remaining text starts without a blank.
const std::string kSystemLogPrefix = "SYSLOG ";
const std::string kEventPrefix = "EVENT ";

}  // namespace

void LineLog::add(std::string line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::move(line));
}

// Empties the log, so each line is handed out once; a line added after the lock is released waits
// for the next call.
std::vector<std::string> LineLog::take() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    // Swapping with an empty vector moves no strings, which keeps the lock short for the threads
    // that are adding.
    lines.swap(mLines);
    return lines;
}

// Arguments are written in order into one stream: record("partStateChanged", "A", x) gives
// "status: partStateChanged(A, <x>)". The template can live in this source file because its
// callers are all here.
template <typename... Args>
void StatusRecorder::record(const char* operation, const Args&... args) {
    std::ostringstream line;
    line << std::boolalpha << "status: " << operation << "(";
    // Empty before the first argument and ", " from then on. Without arguments the fold expands to
    // nothing and the variable goes unread, hence the attribute.
    [[maybe_unused]] const char* separator = "";
    ((line << separator << args, separator = ", "), ...);
    line << ")";
    mLines.add(line.str());
}

// Hands out a copy made under the lock, so the caller can read it while further notifications
// arrive.
StatusKnowledge StatusRecorder::knowledge() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mKnowledge;
}

// The pointer to member selects which string-keyed map of StatusKnowledge to write, so waste
// containers and output locations share this code. A key seen before has its text replaced.
template <typename Value>
void StatusRecorder::remember(std::map<std::string, std::string> StatusKnowledge::*table,
                              const std::string& key, const Value& value) {
    // The value is formatted before the lock is taken, so its stream operator does not run with
    // mMutex held.
    std::ostringstream text;
    text << value;
    std::lock_guard<std::mutex> lock(mMutex);
    (mKnowledge.*table)[key] = text.str();
}

// Separate from remember() because this map's key is a pair of module and number, not a single
// string.
void StatusRecorder::rememberConsumable(const std::string& module, pelki::Consumable consumable,
                                        const pelki::ConsumableStateInfo& info) {
    std::ostringstream text;
    text << info;
    std::lock_guard<std::mutex> lock(mMutex);
    // The same consumable number reported for two modules fills two entries; a repeat for the same
    // pair overwrites the earlier text.
    mKnowledge.consumables[{module, static_cast<int>(consumable)}] = text.str();
}

void StatusRecorder::serviceModeChanged(bool active) {
    record("serviceModeChanged", active);
}

void StatusRecorder::sornConnected(sorni::ConnectionMode mode) {
    record("sornConnected", mode);
}

void StatusRecorder::sornConnecting(sorni::ConnectionStatus status) {
    record("sornConnecting", status);
}

void StatusRecorder::sornErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) {
    record("sornErrorOccurred", origin, text);
}

void StatusRecorder::signalNotice() {
    record("signalNotice");
}

void StatusRecorder::maintenanceRequired(const pelki::MaintenanceRequiredType& type) {
    record("maintenanceRequired", type);
    std::ostringstream text;
    text << type;
    std::lock_guard<std::mutex> lock(mMutex);
    // There is one slot, not a table: a later report replaces the former one, whatever its type,
    // and nothing here empties it again.
    mKnowledge.maintenanceRequired = text.str();
}

void StatusRecorder::consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                            const pelki::ConsumableStateInfo& info) {
    record("consumableStateChanged", module, consumable, info);
    rememberConsumable(module, consumable, info);
}

void StatusRecorder::coverStatusChanged(bool open) {
    record("coverStatusChanged", open);
}

void StatusRecorder::firstWordNotice(std::uint32_t value) {
    record("firstWordNotice", value);
}

void StatusRecorder::firstFlagNotice(bool flag) {
    record("firstFlagNotice", flag);
}

void StatusRecorder::partStateChanged(const std::string& module,
                                      const pelki::PartStateInfo& state) {
    record("partStateChanged", module, state);
}

void StatusRecorder::bootromMessageReceived(std::string line) {
    record("bootromMessageReceived", line);
}

void StatusRecorder::pingFailed() {
    record("pingFailed");
}

void StatusRecorder::connectionLoss(bool lost) {
    record("connectionLoss", lost);
}

void StatusRecorder::versionsAvailable(bool available) {
    record("versionsAvailable", available);
}

void StatusRecorder::secondWordNotice(std::uint32_t value) {
    record("secondWordNotice", value);
}

void StatusRecorder::outputLocationStatusChanged(const std::string& location,
                                                 const pelki::OutputLocationStatus& status) {
    record("outputLocationStatusChanged", location, status);
    remember(&StatusKnowledge::outputLocations, location, status);
}

void StatusRecorder::moduleConsumableStateChanged(const std::string& module,
                                                  pelki::Consumable consumable,
                                                  const pelki::ConsumableStateInfo& info) {
    record("moduleConsumableStateChanged", module, consumable, info);
    // Writes the same table as consumableStateChanged, so for one module and consumable the
    // notification that arrives last wins, whichever of the two it is.
    rememberConsumable(module, consumable, info);
}

void StatusRecorder::wasteContainerStatusChanged(const std::string& wasteBin,
                                                 pelki::WasteContainerStatus status) {
    record("wasteContainerStatusChanged", wasteBin, status);
    remember(&StatusKnowledge::wasteContainers, wasteBin, status);
}

void StatusRecorder::firstCountNotice(int count) {
    record("firstCountNotice", count);
}

void StatusRecorder::finisherPathChanged(std::int32_t path) {
    record("finisherPathChanged", path);
}

void StatusRecorder::thirdWordNotice(std::uint32_t value) {
    record("thirdWordNotice", value);
}

void StatusRecorder::secondCountNotice(int count) {
    record("secondCountNotice", count);
}

void StatusRecorder::thirdCountNotice(int count) {
    record("thirdCountNotice", count);
}

void StatusRecorder::stackEjectRequested(const std::string& location,
                                         pelki::StackEjectRequestedStatus status) {
    record("stackEjectRequested", location, status);
}

void StatusRecorder::secondFlagNotice(bool flag) {
    record("secondFlagNotice", flag);
}

void StatusRecorder::firstNamedCountNotice(const std::string& name, int count) {
    record("firstNamedCountNotice", name, count);
}

void StatusRecorder::secondNamedCountNotice(const std::string& name, int count) {
    record("secondNamedCountNotice", name, count);
}

void StatusRecorder::ccdStatusChanged(const pelki::CreditDeviceStatus& status) {
    record("ccdStatusChanged", status);
}

// Only queued: unlike the printer status, scanner states leave nothing behind once the lines are
// taken.
void ScannerRecorder::scanMediaInfoChanged(pelki::ScanMediaInfo info) {
    std::ostringstream line;
    line << "scanner: scanMediaInfoChanged(" << info << ")";
    mLines.add(line.str());
}

void ScannerRecorder::adfCoverStateChanged(pelki::AdfCoverState state) {
    std::ostringstream line;
    line << "scanner: adfCoverStateChanged(" << state << ")";
    mLines.add(line.str());
}

bool InitializationRecorder::initializationCompleted() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInitializationCompleted;
}

// Leaves mInitializationCompleted as it is, so an earlier completion still counts after an
// unconfiguration.
void InitializationRecorder::unconfigurationComplete() {
    mLines.add("unconfiguration complete");
}

void InitializationRecorder::initializationComplete() {
    {
        // The flag is set before the line is queued, so whoever has taken the line also finds the
        // flag true. The inner block releases this mutex before the log locks its own.
        std::lock_guard<std::mutex> lock(mMutex);
        mInitializationCompleted = true;
    }
    mLines.add("initialization complete");
}

void AsyncResultRecorder::complete(bool success) {
    mLines.add(std::string("async result: complete(") + (success ? "true" : "false") + ")");
}

void RebootServerRecorder::rebootEngine() {
    mLines.add("reboot server: rebootEngine()");
}

void RebootServerRecorder::shutdownEngine() {
    mLines.add("reboot server: shutdownEngine()");
}

void RebootServerRecorder::nextOrCurrentShutdownIsAForcedShutdown() {
    mLines.add("reboot server: nextOrCurrentShutdownIsAForcedShutdown()");
}

// The sink captures this, so the object must stay at its address while the sink is installed.
SystemLogRecorder::SystemLogRecorder() {
    // The sink runs on whichever thread writes a line, under the trace library's own lock.
    kel::testing::setSink([this](const std::string& line) {
        // A line shorter than the prefix compares unequal, so the substr below cannot start past
        // the end. Lines with neither prefix are dropped.
        if (line.compare(0, kSystemLogPrefix.size(), kSystemLogPrefix) == 0) {
            mLines.add(line.substr(kSystemLogPrefix.size()));
        }
        // "EVENT <number> [<component>] <text>"
        if (line.compare(0, kEventPrefix.size(), kEventPrefix) == 0) {
            // For "EVENT 42 [abc] door open" the rest is "42 [abc] door open": the space is at 2,
            // the "] " at 7, and the text from 9 gives "42: door open".
            const std::string rest = line.substr(kEventPrefix.size());
            const std::size_t number = rest.find(' ');
            // Takes the first "] " after the number, so a later one inside the text is kept as
            // text.
            const std::size_t text = rest.find("] ", number);
            // An event line that lacks either separator is skipped, not recorded in part.
            if (number != std::string::npos && text != std::string::npos) {
                mEvents.add(rest.substr(0, number) + ": " + rest.substr(text + 2));
            }
        }
    });
}

SystemLogRecorder::~SystemLogRecorder() {
    // Once the sink is replaced no call of it is running or can start: calls hold the same lock.
    kel::testing::setSink({});
}

}  // namespace sornhost
