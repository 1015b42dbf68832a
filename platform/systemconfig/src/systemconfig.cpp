/*
 * Keeps one process-wide configuration in memory and serves it from two sides: clients read and
 * write it through the interfaces, and the testing functions set up what clients read and report
 * what they wrote. connectClient makes a record that all objects obtained from that client share,
 * and their calls go through lockFor, which takes the configuration mutex and ends the process if
 * the client has disconnected. Setters store the value and also append a line to a log of writes.
 * Notifications run on a temporary thread with the mutex free, so a callback may use the
 * configuration.
 */
#include "systemconfig/systemconfig.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kel/trace.h"
#include "systemconfig/testing.h"

namespace zyn::iface::systemconfig {
namespace {

// One connected client; the objects obtained from it share this record, so that they see the
// disconnect.
struct ClientRecord {
    // Identifies the client in contract messages and in clients(); two clients may have the same
    // name.
    std::string name;
    bool connected = true;  // guarded by the configuration mutex
    // Held from registration to disconnect; guarded by the configuration mutex.
    std::vector<std::shared_ptr<IControllerConfigClient>> controllerClients;
};

// Used both for a new configuration and by reset(), so that the two start alike.
constexpr Language kDefaultLanguage = static_cast<Language>(3);

// The thread delivering controller-configuration notifications, while one runs.
std::atomic<std::thread::id> gNotificationThread{};

// The process-wide configuration shared by all clients, and what the tests set up and read.
struct Configuration {
    // Guards all fields below, and the connection flag and registered clients of each record. It
    // is not recursive, so code that holds it must not call anything that locks it again.
    std::mutex mutex;
    // The last presence written for each path; earlier values survive only in `writes`.
    std::map<std::string, bool> tree;
    // One line of text per setter call, in call order, growing until reset().
    std::vector<std::string> writes;
    // Empty until a client writes it, here and in the four fields below, so that a written 0,
    // false or empty text can be told from no write.
    std::optional<int> productName;
    std::optional<std::string> configType;
    std::optional<std::string> serialNumber;
    std::optional<bool> longSheetsSupported;
    std::optional<bool> expandingMediaCapability;
    std::vector<testing::OptionSpec> options;
    // Three cases: no entry means the printer has no such tray, an entry without a number is a
    // tray without a capacity, and a number is the capacity in sheets.
    std::map<std::string, std::optional<int>> outputTrays;
    int memorySize = 0;
    int traySelection = 0;
    Language language = kDefaultLanguage;
    // Disconnected clients stay listed until reset().
    std::vector<std::shared_ptr<ClientRecord>> clients;
};

// The language makes the first call's initialisation thread-safe, so threads that race here get
// the same object.
Configuration& configuration() {
    static Configuration* c = new Configuration;  // never destroyed: used until the process ends
    return *c;
}

// Logs the text and ends the process. The abort makes [[noreturn]] true whatever the logging does.
// Callers release the configuration mutex first, so the logging does not run under it.
[[noreturn]] void contractFailed(const std::string& text) {
    kel_sds_log(__FILE__, __LINE__, __func__, "SYSTEMCONFIG",
                kel_sds_fatal(1, 11504, "%s", text.c_str()));
    std::abort();
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Locks the configuration for one operation of `client`.
std::unique_lock<std::mutex> lockFor(const ClientRecord& client, const char* operation) {
    // The lock comes before the check because the flag is guarded by the mutex. The caller then
    // works under this same lock, so no disconnect can slip in between the check and the
    // operation.
    std::unique_lock<std::mutex> lock(configuration().mutex);
    // A disconnected client must not be used: the caller broke the contract.
    if (!client.connected) {
        lock.unlock();
        contractFailed("System configuration client '" + client.name + "' used after disconnect (" +
                       operation + ")");
    }
    // The caller must keep the lock in a named variable until its operation is done; a discarded
    // result would unlock at once.
    return lock;
}

// A path starts with "/", has no empty segment and no trailing "/".
bool wellFormedPath(const std::string& path) {
    // The size test comes first: it rejects the empty text, on which front() and back() are not
    // allowed, and the bare "/". "/printer/paperOutput" passes, while "printer", "/printer/" and
    // "/printer//paperOutput" fail.
    return path.size() > 1 && path.front() == '/' && path.back() != '/' &&
           path.find("//") == std::string::npos;
}

using Client = std::shared_ptr<ClientRecord>;

class WasteBin final : public IWasteBin {
public:
    WasteBin(Client client, std::string name)
        : mClient(std::move(client)), mName(std::move(name)) {}

    std::string getName() const override {
        // The name never changes after construction; the lock is taken for the connection check
        // that comes with it.
        auto lock = lockFor(*mClient, "IWasteBin::getName");
        return mName;
    }

private:
    const Client mClient;
    const std::string mName;
};

// A snapshot of one option: it owns a copy of the details, so options set later do not change
// objects already handed out.
class Option final : public IOption {
public:
    Option(Client client, testing::OptionSpec details)
        : mClient(std::move(client)), mDetails(std::move(details)) {}

    std::string getName() const override {
        auto lock = lockFor(*mClient, "IOption::getName");
        return mDetails.name;
    }

    int getKind() const override {
        auto lock = lockFor(*mClient, "IOption::getKind");
        return mDetails.kind;
    }

    std::vector<std::shared_ptr<IWasteBin>> getWasteBins() const override {
        auto lock = lockFor(*mClient, "IOption::getWasteBins");
        std::vector<std::shared_ptr<IWasteBin>> bins;
        for (const std::string& name : mDetails.wasteBins) {
            // Making the bin takes no lock, so it can be done while this method holds the mutex.
            // Each call gives new objects that share the client's record.
            bins.push_back(std::make_shared<WasteBin>(mClient, name));
        }
        return bins;
    }

    std::vector<Consumable> getConsumables() const override {
        auto lock = lockFor(*mClient, "IOption::getConsumables");
        std::vector<Consumable> consumables;
        for (int c : mDetails.consumables) {
            // The numbers are converted without a range check; order and duplicates are kept.
            consumables.push_back(static_cast<Consumable>(c));
        }
        return consumables;
    }

private:
    const Client mClient;
    const testing::OptionSpec mDetails;
};

// Unlike an option, a tray keeps only its name and looks the capacity up on each call, so it sees
// a capacity set after it was obtained.
class OutputTray final : public IOutputTray {
public:
    OutputTray(Client client, std::string name)
        : mClient(std::move(client)), mName(std::move(name)) {}

    void getCapacity(int unit, int& capacity) const override {
        auto lock = lockFor(*mClient, "IOutputTray::getCapacity");
        // Capacities are kept in sheets only.
        if (unit != 0) {
            lock.unlock();
            contractFailed("Output tray capacity asked for in unit " + std::to_string(unit));
        }
        const auto found = configuration().outputTrays.find(mName);
        // Either the tray has gone since this object was made, as after reset(), or it has no
        // capacity. In both cases the caller's value stays, so the caller must set it before the
        // call.
        if (found != configuration().outputTrays.end() && found->second) {
            capacity = *found->second;
        }
    }

private:
    const Client mClient;
    const std::string mName;
};

// Reads the current selection on each call and keeps no copy.
class TraySelection final : public ITraySelection {
public:
    explicit TraySelection(Client client) : mClient(std::move(client)) {}

    int getValue() const override {
        auto lock = lockFor(*mClient, "ITraySelection::getValue");
        return configuration().traySelection;
    }

private:
    const Client mClient;
};

class OutputSettings final : public IOutputSettings {
public:
    explicit OutputSettings(Client client) : mClient(std::move(client)) {}

    std::shared_ptr<ITraySelection> getTraySelection() override {
        auto lock = lockFor(*mClient, "IOutputSettings::getTraySelection");
        return std::make_shared<TraySelection>(mClient);
    }

private:
    const Client mClient;
};

class PrinterConfiguration final : public IPrinterConfiguration {
public:
    explicit PrinterConfiguration(Client client) : mClient(std::move(client)) {}

    std::vector<std::shared_ptr<IOption>> getOptions() override {
        auto lock = lockFor(*mClient, "IPrinterConfiguration::getOptions");
        std::vector<std::shared_ptr<IOption>> options;
        for (const testing::OptionSpec& details : configuration().options) {
            options.push_back(std::make_shared<Option>(mClient, details));
        }
        return options;
    }

    std::shared_ptr<IOutputTray> getOutputTray(const TrayNamesOptional& names) override {
        auto lock = lockFor(*mClient, "IPrinterConfiguration::getOutputTray");
        // Tests for the entry, not for its number: a tray without a capacity is still returned.
        if (configuration().outputTrays.count(names.getInternalName()) == 0) {
            return nullptr;
        }
        return std::make_shared<OutputTray>(mClient, names.getInternalName());
    }

    void setExpandingMediaCapability(bool capable) override {
        auto lock = lockFor(*mClient, "IPrinterConfiguration::setExpandingMediaCapability");
        Configuration& c = configuration();
        // Value and log line change under one lock, so the last such line in the log agrees with
        // the stored value even when several clients write.
        c.expandingMediaCapability = capable;
        c.writes.push_back(std::string("setExpandingMediaCapability(") + boolText(capable) + ")");
    }

    std::shared_ptr<IOutputSettings> getOutputSettings() override {
        auto lock = lockFor(*mClient, "IPrinterConfiguration::getOutputSettings");
        return std::make_shared<OutputSettings>(mClient);
    }

    void setLongSheetsSupported(bool supported) override {
        auto lock = lockFor(*mClient, "IPrinterConfiguration::setLongSheetsSupported");
        Configuration& c = configuration();
        c.longSheetsSupported = supported;
        c.writes.push_back(std::string("setLongSheetsSupported(") + boolText(supported) + ")");
    }

private:
    const Client mClient;
};

// What the setters store is read back through the testing functions, and what the getters return
// is set there. A setter does not notify the registered clients; only
// notifyControllerConfigChanged() does.
class ControllerConfiguration final : public IControllerConfiguration {
public:
    explicit ControllerConfiguration(Client client) : mClient(std::move(client)) {}

    void setProductName(ProductName name) override {
        auto lock = lockFor(*mClient, "IControllerConfiguration::setProductName");
        Configuration& c = configuration();
        c.productName = static_cast<int>(name);
        // The log has the bare number, as in "setProductName(27)", not the text that ToString
        // gives.
        c.writes.push_back("setProductName(" + std::to_string(static_cast<int>(name)) + ")");
    }

    void setConfigType(const std::string& configType) override {
        auto lock = lockFor(*mClient, "IControllerConfiguration::setConfigType");
        Configuration& c = configuration();
        c.configType = configType;
        c.writes.push_back("setConfigType(" + configType + ")");
    }

    void setSerialNumber(const std::string& serialNumber) override {
        auto lock = lockFor(*mClient, "IControllerConfiguration::setSerialNumber");
        Configuration& c = configuration();
        c.serialNumber = serialNumber;
        c.writes.push_back("setSerialNumber(" + serialNumber + ")");
    }

    DdiInfo getDdiInfo() override {
        auto lock = lockFor(*mClient, "IControllerConfiguration::getDdiInfo");
        // Returned by value, so a memory size set later does not reach it.
        return DdiInfo(configuration().memorySize);
    }

    Language getLanguage() override {
        auto lock = lockFor(*mClient, "IControllerConfiguration::getLanguage");
        return configuration().language;
    }

private:
    const Client mClient;
};

class OptionWriter final : public IOptionWriter {
public:
    explicit OptionWriter(Client client) : mClient(std::move(client)) {}

    void setOptionPresent(const std::string& path, bool present) override {
        auto lock = lockFor(*mClient, "IOptionWriter::setOptionPresent");
        // The module writes fixed paths, so a malformed one is a broken contract.
        if (!wellFormedPath(path)) {
            lock.unlock();
            contractFailed("Malformed option path '" + path + "' written by client '" +
                           mClient->name + "'");
        }
        Configuration& c = configuration();
        // Creates the entry or overwrites it. Writing true and then false for one path leaves a
        // single entry with false here, but two lines in the log.
        c.tree[path] = present;
        c.writes.push_back("setOptionPresent(" + path + ", " + boolText(present) + ")");
    }

private:
    const Client mClient;
};

// The client's entry point, from which the other objects are obtained. Destroying it does not
// disconnect: the configuration's list still holds the record, and with it the registered clients,
// until disconnect() or reset().
class SystemConfigClient final : public ISystemConfigClient {
public:
    explicit SystemConfigClient(Client client) : mClient(std::move(client)) {}

    std::shared_ptr<IPrinterConfiguration> getPrinterConfiguration() override {
        auto lock = lockFor(*mClient, "getPrinterConfiguration");
        return std::make_shared<PrinterConfiguration>(mClient);
    }

    std::shared_ptr<IControllerConfiguration> getControllerConfiguration() override {
        auto lock = lockFor(*mClient, "getControllerConfiguration");
        return std::make_shared<ControllerConfiguration>(mClient);
    }

    std::shared_ptr<IOptionWriter> getOptionWriter() override {
        auto lock = lockFor(*mClient, "getOptionWriter");
        return std::make_shared<OptionWriter>(mClient);
    }

    void registerControllerConfigClient(std::shared_ptr<IControllerConfigClient> client) override {
        auto lock = lockFor(*mClient, "registerControllerConfigClient");
        if (!client) {
            lock.unlock();
            contractFailed("Empty controller configuration client registered by '" + mClient->name +
                           "'");
        }
        // Duplicates are not filtered: a client registered twice is called twice per notification
        // and counted twice.
        mClient->controllerClients.push_back(std::move(client));
    }

    void disconnect() override {
        // Declared outside the inner block so that it outlives the lock.
        std::vector<std::shared_ptr<IControllerConfigClient>> released;
        {
            // Disconnecting twice is a broken contract, reported by lockFor.
            auto lock = lockFor(*mClient, "disconnect");
            mClient->connected = false;
            // The swap only exchanges the lists, so no registered client is destroyed while the
            // mutex is held.
            released.swap(mClient->controllerClients);
        }
        // Let go of the registered clients outside the lock: dropping one may end its owner.
    }

private:
    const Client mClient;
};

// Holds nothing itself, so all connections lead to the same configuration and it does not matter
// which one a client came from.
class SystemConfig final : public ISystemConfig {
public:
    std::shared_ptr<ISystemConfigClient> connectClient(const std::string& clientName) override {
        auto record = std::make_shared<ClientRecord>();
        // Set before the record enters the shared list, so that clients() cannot meet a record
        // without its name.
        record->name = clientName;
        {
            Configuration& c = configuration();
            std::lock_guard<std::mutex> lock(c.mutex);
            c.clients.push_back(record);
        }
        return std::make_shared<SystemConfigClient>(record);
    }
};

}  // namespace

std::string ToString(ProductName name) {
    return "ProductName(" + std::to_string(static_cast<int>(name)) + ")";
}

std::ostream& operator<<(std::ostream& out, ProductName name) {
    return out << ToString(name);
}

std::string ToString(Language language) {
    return "Language(" + std::to_string(static_cast<int>(language)) + ")";
}

std::ostream& operator<<(std::ostream& out, Language language) {
    return out << ToString(language);
}

// Prints the bare number, such as 4, where the other two enumerations add their type's name.
std::ostream& operator<<(std::ostream& out, Consumable consumable) {
    return out << static_cast<int>(consumable);
}

std::shared_ptr<ISystemConfig> ISystemConfig::Connect() {
    return std::make_shared<SystemConfig>();
}

namespace testing {

// Returns the configuration to its starting values and empties the client list. Records are taken
// out without being marked disconnected, so an object still held by its user passes lockFor but no
// longer appears in clients() or receives notifications.
void reset() {
    Configuration& c = configuration();
    std::vector<std::shared_ptr<ClientRecord>> released;
    std::unique_lock<std::mutex> lock(c.mutex);
    released.swap(c.clients);
    c.language = kDefaultLanguage;
    c.tree.clear();
    c.writes.clear();
    c.productName.reset();
    c.configType.reset();
    c.serialNumber.reset();
    c.longSheetsSupported.reset();
    c.expandingMediaCapability.reset();
    c.options.clear();
    c.outputTrays.clear();
    c.memorySize = 0;
    c.traySelection = 0;
    std::vector<std::shared_ptr<IControllerConfigClient>> controllerClients;
    // Emptying the list is not enough to release the registered clients, because an object still
    // in use can keep its record alive. They are therefore moved out of each record, and the
    // clear() below destroys only empty pointers under the lock.
    for (const auto& record : released) {
        for (auto& client : record->controllerClients) {
            controllerClients.push_back(std::move(client));
        }
        record->controllerClients.clear();
    }
    lock.unlock();
    // Dropped outside the lock: dropping a client may end its owner.
    controllerClients.clear();
}

void setOptions(const std::vector<std::string>& optionNames) {
    std::vector<OptionSpec> options;
    for (const std::string& name : optionNames) {
        // A name alone becomes an option of kind 1, since 0 stands for the engine itself, with no
        // waste bins and no consumables.
        options.push_back({name, 1, {}, {}});
    }
    // Called without the mutex, which setOptionSpecs takes itself.
    setOptionSpecs(options);
}

void setOptionSpecs(const std::vector<OptionSpec>& options) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Replaces the whole list and does not add to it.
    c.options = options;
}

// Adds the tray or changes its capacity. An empty capacity does not remove the tray; only reset()
// does.
void setOutputTray(const std::string& internalName, std::optional<int> capacity) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.outputTrays[internalName] = capacity;
}

void setMemorySize(int memorySize) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.memorySize = memorySize;
}

void setTraySelection(int value) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.traySelection = value;
}

// Changes the value silently. For clients to hear of it, call notifyControllerConfigChanged()
// afterwards.
void setLanguage(Language language) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.language = language;
}

// Calls controllerConfigChanged() on each registration of the connected clients and returns how
// many there were. Clients with two, one and no registrations give 3. The targets are collected
// under the mutex but called without it, since a callback that reads the configuration would
// otherwise wait for ever.
int notifyControllerConfigChanged() {
    std::vector<std::shared_ptr<IControllerConfigClient>> targets;
    {
        Configuration& c = configuration();
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& record : c.clients) {
            if (record->connected) {
                // Copying the shared pointers keeps the targets alive through the delivery, even
                // if their client disconnects meanwhile.
                targets.insert(targets.end(), record->controllerClients.begin(),
                               record->controllerClients.end());
            }
        }
    }
    // The configuration's own thread, as the real service delivers its notifications.
    std::thread delivery([&targets] {
        // Set before the first callback, so that isNotificationThread() is already true inside it.
        gNotificationThread = std::this_thread::get_id();
        for (const auto& client : targets) {
            client->controllerConfigChanged();
        }
        // Cleared because the system may give an ended thread's id to a new one, which would then
        // pass for the notification thread.
        gNotificationThread = std::thread::id();
    });
    // Waits until the last callback has returned, which also keeps `targets` valid for the lambda
    // that refers to it. The caller must not hold a lock that a callback needs.
    delivery.join();
    return static_cast<int>(targets.size());
}

int controllerConfigClientCount() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::size_t count = 0;
    for (const auto& record : c.clients) {
        // A disconnected client adds 0, because disconnect() has emptied its list.
        count += record->controllerClients.size();
    }
    return static_cast<int>(count);
}

bool isNotificationThread() {
    // While no notification runs, the stored id is the one that stands for no thread, which equals
    // no caller's id, so the result is false.
    return gNotificationThread.load() == std::this_thread::get_id();
}

std::vector<std::string> writes() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The copy is made before the lock is released, so the caller can read it while clients go on
    // writing.
    return c.writes;
}

std::map<std::string, bool> tree() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.tree;
}

// Tells three cases apart: empty when the path was never written since the last reset(), otherwise
// the presence last written, which may be false.
std::optional<bool> optionPresent(const std::string& path) {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.tree.find(path);
    if (found == c.tree.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<int> productName() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.productName;
}

std::optional<std::string> configType() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.configType;
}

std::optional<std::string> serialNumber() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.serialNumber;
}

// Empty means that no client has set it, which a test can tell from an explicit false.
std::optional<bool> longSheetsSupported() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.longSheetsSupported;
}

std::optional<bool> expandingMediaCapability() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.expandingMediaCapability;
}

// Lists clients in the order they connected, with disconnected ones included and marked as such,
// so a test can find a client that was never disconnected.
std::vector<ClientInfo> clients() {
    Configuration& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<ClientInfo> infos;
    for (const auto& record : c.clients) {
        infos.push_back({record->name, record->connected});
    }
    return infos;
}

}  // namespace testing
}  // namespace zyn::iface::systemconfig
