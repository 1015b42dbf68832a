/*
 * Logs the calls the module makes on the connector as texts, and keeps the objects and values it
 * hands over. The connector and its three sub-objects share one Record, and that record's mutex
 * guards the log and the state together. The functions in connector_testing work on the same
 * Record: they read the log and the registered objects, preset answers and clear everything. The
 * registered module objects are only stored and handed back here, never called.
 */
#include "connector/connector.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "connector/testing.h"

namespace zyn::tamsel::pelk_davix {
namespace {

using zyn::iface::pelki::Consumable;

// Wide text as UTF-8; every wide character is taken as one code point, an invalid one becomes
// U+FFFD.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        // Where wchar_t is signed, a negative value turns into a large one here and fails the
        // range check below.
        auto cp = static_cast<std::uint32_t>(wc);
        // Surrogates are not paired: each half becomes a U+FFFD of its own.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into
            // the second.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC gives E2 82 AC. The replacement U+FFFD also takes this branch and gives EF BF
            // BD.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The log tells only whether an object was passed, not which one, so the texts hold no addresses
// that change from run to run.
template <class T>
const char* setOrEmpty(const std::shared_ptr<T>& object) {
    return object ? "set" : "empty";
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// This number is both the key in tonerReplacementLevels and what the call texts show, so
// renumbering the enum changes both.
int consumableNumber(Consumable consumable) {
    return static_cast<int>(consumable);
}

// The texts of the latest calls, in order; older ones are dropped. Every call is counted. The
// texts live in slots that keep their capacity, so that once the log is full a call whose text
// fits its slot takes nothing from the heap: the toner handler asks the replacement level on
// every event, and a long run must not grow the log.
class CallLog {
public:
    // Takes no lock: the caller holds the record's mutex. Once full, the slots form a ring. If
    // kKeptCalls were 3, the calls A B C D would leave the slots D B C with mOldest at 1, and
    // inOrder() would give B C D. kKeptCalls must be above zero, because the second branch indexes
    // a slot and divides by their number.
    void add(const char* text, std::size_t size) {
        if (mSlots.size() < connector_testing::kKeptCalls) {
            mSlots.emplace_back(text, size);
        } else {
            mSlots[mOldest].assign(text, size);
            mOldest = (mOldest + 1) % mSlots.size();
        }
        // Goes on counting after old texts are overwritten, so total() can exceed the number of
        // texts inOrder() returns.
        ++mTotal;
    }
    void add(const std::string& text) { add(text.data(), text.size()); }

    std::vector<std::string> inOrder() const {
        std::vector<std::string> calls;
        calls.reserve(mSlots.size());
        // From the oldest slot to the end, then from the start up to the oldest. Until the log is
        // full mOldest is 0, so this first copy takes everything and the second nothing.
        calls.insert(calls.end(), mSlots.begin() + static_cast<std::ptrdiff_t>(mOldest),
                     mSlots.end());
        calls.insert(calls.end(), mSlots.begin(),
                     mSlots.begin() + static_cast<std::ptrdiff_t>(mOldest));
        return calls;
    }
    std::uint64_t total() const { return mTotal; }

    void clear() {
        mSlots.clear();
        // Must go back to 0 together with the slots: add() appends from slot 0 again, and
        // inOrder() uses this as an offset into them.
        mOldest = 0;
        mTotal = 0;
    }

private:
    std::vector<std::string> mSlots;
    std::size_t mOldest = 0;  // the slot of the oldest call, once the log is full
    std::uint64_t mTotal = 0;
};

// What the connector was told and what it answers, shared by its four objects.
//
// Module objects are released outside the mutex: their destructors may call the connector.
struct Record {
    // Guards all the fields below. It is not recursive, so code that already holds it must log
    // through calls.add(); the add() and registerObject() members of this struct would lock it
    // again.
    std::mutex mutex;
    CallLog calls;
    int partCount = 0;
    bool engineLogRetrieval = false;
    std::map<int, int> tonerReplacementLevels;  // by consumable number
    std::shared_ptr<IPrinterStatus> printerStatus;
    std::shared_ptr<IScannerStatus> scannerStatus;
    std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> dynamicDeviceSettingsClient;
    std::shared_ptr<IRemAccessDFDSettingsClient> dfdSettingsClient;
    // In the order they were added; the same listener may appear more than once.
    std::vector<std::shared_ptr<IEngineStateListener>> listeners;

    // The caller has built the text before the mutex is taken, so that formatting does not hold up
    // other threads.
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.add(call);
    }

    // Records the call and puts `object` in `slot`; the object it replaces is released after
    // the mutex.
    template <class T>
    void registerObject(std::string call, std::shared_ptr<T>& slot, std::shared_ptr<T> object) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.add(call);
            // `object` is a by-value parameter, so after the swap it carries the replaced object
            // out of the locked block. A plain assignment to the slot could destroy that object
            // right here, and a destructor calling the connector would then lock the mutex a
            // second time.
            slot.swap(object);
        }
    }
};

class RemAccess final : public IRemAccess {
public:
    explicit RemAccess(Record& record) : mRecord(record) {}

    void setMaintenanceItemState(const std::wstring& item, int state) override {
        mRecord.add("setMaintenanceItemState(" + toUtf8(item) + ", " + std::to_string(state) + ")");
    }

    void setCounterValue(const std::wstring& location, const std::wstring& name,
                         int value) override {
        mRecord.add("setCounterValue(" + toUtf8(location) + ", " + toUtf8(name) + ", " +
                    std::to_string(value) + ")");
    }

    bool isEngineLogRetrievalEnabled() override {
        // One lock covers both the log entry and the answer, so they belong to the same moment;
        // mRecord.add() would let go of the mutex between them.
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        mRecord.calls.add("isEngineLogRetrievalEnabled()");
        return mRecord.engineLogRetrieval;
    }

    void setDynamicDeviceSettingsClient(
        std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> client) override {
        // Built in a statement of its own because the next one moves `client` away. Within a
        // single call the order of evaluating arguments is not fixed, and the text could say
        // "empty" for a client that was set.
        const std::string call =
            std::string("setDynamicDeviceSettingsClient(") + setOrEmpty(client) + ")";
        mRecord.registerObject(call, mRecord.dynamicDeviceSettingsClient, std::move(client));
    }

    void engineInitialized() override { mRecord.add("engineInitialized()"); }

    void scannerNotPresent() override { mRecord.add("scannerNotPresent()"); }

    void setDFDSettingsClient(std::shared_ptr<IRemAccessDFDSettingsClient> client) override {
        const std::string call = std::string("setDFDSettingsClient(") + setOrEmpty(client) + ")";
        mRecord.registerObject(call, mRecord.dfdSettingsClient, std::move(client));
    }

    void engineInitializationFinished() override { mRecord.add("engineInitializationFinished()"); }

    int getTonerReplacementLevel(Consumable consumable) override {
        const int number = consumableNumber(consumable);
        // Written in place, without a format: asked on every toner event.
        static constexpr char kName[] = "getTonerReplacementLevel(";
        // kName is 25 characters plus its terminator, so the buffer has 42 bytes. The number may
        // use 16 of them, while a 32-bit int needs at most 11, and the last byte stays free for
        // the closing bracket.
        char call[sizeof kName + 16];
        std::memcpy(call, kName, sizeof kName - 1);
        char* end = std::to_chars(call + sizeof kName - 1, call + sizeof call - 1, number).ptr;
        *end++ = ')';
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        // The text has no terminator, so its length goes along: for number 3 it is 25 + 1 + 1 =
        // 27.
        mRecord.calls.add(call, static_cast<std::size_t>(end - call));
        // find() rather than operator[], so that asking for a level does not create an entry.
        auto it = mRecord.tonerReplacementLevels.find(number);
        return it == mRecord.tonerReplacementLevels.end() ? 0 : it->second;
    }

    void setTonerReplacementLevel(Consumable consumable, int level) override {
        const int number = consumableNumber(consumable);
        // Log entry and level change under one lock, so no thread can find the call logged while
        // the old level still stands.
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        mRecord.calls.add("setTonerReplacementLevel(" + std::to_string(number) + ", " +
                          std::to_string(level) + ")");
        mRecord.tonerReplacementLevels[number] = level;
    }

    void setLongSheetsSupported(bool supported) override {
        mRecord.add(std::string("setLongSheetsSupported(") + boolText(supported) + ")");
    }

private:
    // Refers into the Connector, which is never destroyed, so pointers to this object that callers
    // keep stay usable.
    Record& mRecord;
};

class ServicePrintStatus final : public IServicePrintStatus {
public:
    explicit ServicePrintStatus(Record& record) : mRecord(record) {}

    void ready() override { mRecord.add("ready()"); }
    void outOfPaper() override { mRecord.add("outOfPaper()"); }
    void finished() override { mRecord.add("finished()"); }

private:
    Record& mRecord;
};

class EngineStateSource final : public IEngineStateSource {
public:
    explicit EngineStateSource(Record& record) : mRecord(record) {}

    void addListener(std::shared_ptr<IEngineStateListener> listener) override {
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        mRecord.calls.add(std::string("addListener(") + setOrEmpty(listener) + ")");
        // Stored as given, without a check for duplicates or empty pointers; the text above had to
        // be built before this move.
        mRecord.listeners.push_back(std::move(listener));
    }

    void removeListener(std::shared_ptr<IEngineStateListener> listener) override {
        // Declared outside the locked block, so the entries taken out are released after the
        // mutex.
        std::vector<std::shared_ptr<IEngineStateListener>> removed;
        {
            std::lock_guard<std::mutex> lock(mRecord.mutex);
            mRecord.calls.add(std::string("removeListener(") + setOrEmpty(listener) + ")");
            auto& all = mRecord.listeners;
            // Moves the matching entries to the end and keeps the others in order: removing A from
            // A B A C leaves B C in front and both A entries behind `kept`.
            auto kept = std::stable_partition(all.begin(), all.end(),
                                              [&](const auto& l) { return l != listener; });
            std::move(kept, all.end(), std::back_inserter(removed));
            // The tail holds only moved-from, empty pointers by now, so erasing it under the mutex
            // runs no module destructor.
            all.erase(kept, all.end());
        }
    }

private:
    Record& mRecord;
};

class Connector final : public IPelkDavixConnector {
public:
    Connector()
        : mRemAccess(std::make_shared<RemAccess>(mRecord)),
          mServicePrintStatus(std::make_shared<ServicePrintStatus>(mRecord)),
          mEngineStateSource(std::make_shared<EngineStateSource>(mRecord)) {}

    void setPrinterStatus(std::shared_ptr<IPrinterStatus> printerStatus) override {
        const std::string call = std::string("setPrinterStatus(") + setOrEmpty(printerStatus) + ")";
        mRecord.registerObject(call, mRecord.printerStatus, std::move(printerStatus));
    }

    void setScannerStatus(std::shared_ptr<IScannerStatus> scannerStatus) override {
        const std::string call = std::string("setScannerStatus(") + setOrEmpty(scannerStatus) + ")";
        mRecord.registerObject(call, mRecord.scannerStatus, std::move(scannerStatus));
    }

    // This getter and the next two need no mutex, since the pointers are const and set in the
    // constructor. They leave no entry in the log.
    std::shared_ptr<IServicePrintStatus> getServicePrintStatus() override {
        return mServicePrintStatus;
    }

    std::shared_ptr<IRemAccess> getRemAccess() override { return mRemAccess; }

    std::shared_ptr<IEngineStateSource> getEngineStateSource() override {
        return mEngineStateSource;
    }

    void setPartCount(int count) override {
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        mRecord.calls.add("setPartCount(" + std::to_string(count) + ")");
        mRecord.partCount = count;
    }

    // Not logged, unlike the two queries of RemAccess, so callCount() does not move when the
    // module asks for the count.
    int getPartCount() override {
        std::lock_guard<std::mutex> lock(mRecord.mutex);
        return mRecord.partCount;
    }

    // Hands out the record unlocked: whoever uses it takes its mutex first.
    Record& record() { return mRecord; }

private:
    Record mRecord;  // declared first: the three objects below refer to it
    const std::shared_ptr<RemAccess> mRemAccess;
    const std::shared_ptr<ServicePrintStatus> mServicePrintStatus;
    const std::shared_ptr<EngineStateSource> mEngineStateSource;
};

// The process's one connector. Leaked, so that module objects still registered at exit are never
// released after the module is gone; reset() releases them.
const std::shared_ptr<Connector>& theConnector() {
    // A local static is initialised once even when several threads arrive together, so the first
    // getConnector() may come from any thread.
    static const std::shared_ptr<Connector>* connector =
        new std::shared_ptr<Connector>(std::make_shared<Connector>());
    return *connector;
}

Record& theRecord() {
    return theConnector()->record();
}

}  // namespace

std::shared_ptr<IPelkDavixConnector> IPelkDavixConnector::getConnector() {
    return theConnector();
}

namespace connector_testing {

// A copy of the kept texts, oldest first; calls made later do not change it.
std::vector<std::string> calls() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.calls.inOrder();
}

// Calls since the start or the last reset(), including those whose texts the log has dropped.
std::uint64_t callCount() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.calls.total();
}

std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> result;
    // calls() returns a copy made under the mutex, and the loop keeps it alive, so its texts can
    // be moved out without touching the log. Calls already dropped from the log are not found.
    for (auto& call : calls()) {
        // A call shorter than the prefix compares unequal, and an empty prefix matches every call.
        if (call.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(std::move(call));
        }
    }
    return result;
}

// Returns the connector to its starting state. The module objects are released at the end, after
// the log was cleared, so a destructor that calls the connector leaves its call in the new log.
void reset() {
    Record& r = theRecord();
    // Moved out under the mutex, released after it.
    std::shared_ptr<IPrinterStatus> printerStatus;
    std::shared_ptr<IScannerStatus> scannerStatus;
    std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> dynamicClient;
    std::shared_ptr<IRemAccessDFDSettingsClient> dfdClient;
    std::vector<std::shared_ptr<IEngineStateListener>> listeners;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.calls.clear();
        r.partCount = 0;
        r.engineLogRetrieval = false;
        r.tonerReplacementLevels.clear();
        // The locals start empty, so each swap empties the slot and keeps the old object alive
        // past the lock.
        printerStatus.swap(r.printerStatus);
        scannerStatus.swap(r.scannerStatus);
        dynamicClient.swap(r.dynamicDeviceSettingsClient);
        dfdClient.swap(r.dfdSettingsClient);
        listeners.swap(r.listeners);
    }
}

// Sets the answer without logging, so the log shows only calls made through the connector's
// interfaces.
void setEngineLogRetrievalEnabled(bool enabled) {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.engineLogRetrieval = enabled;
}

void setTonerReplacementLevel(zyn::iface::pelki::Consumable consumable, int level) {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The same map that RemAccess::setTonerReplacementLevel() writes, so the later of the two
    // wins; only that one is logged.
    r.tonerReplacementLevels[consumableNumber(consumable)] = level;
}

// Empty when nothing is registered. The returned pointer shares ownership, so a test that keeps it
// delays the object's destruction beyond reset(). The three getters below behave the same way.
std::shared_ptr<IPrinterStatus> printerStatus() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.printerStatus;
}

std::shared_ptr<IScannerStatus> scannerStatus() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.scannerStatus;
}

std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> dynamicDeviceSettingsClient() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.dynamicDeviceSettingsClient;
}

std::shared_ptr<IRemAccessDFDSettingsClient> dfdSettingsClient() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.dfdSettingsClient;
}

// A copy in the order of adding, duplicates included. The caller can call the listeners without
// holding the mutex, so they are free to call the connector, even to remove themselves.
std::vector<std::shared_ptr<IEngineStateListener>> engineStateListeners() {
    Record& r = theRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.listeners;
}

}  // namespace connector_testing
}  // namespace zyn::tamsel::pelk_davix
