// System configuration: the controller's configuration tree, its printer and controller
// configuration, and the options the printer has.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zyn::iface::systemconfig {

// Engine models, as the controller configuration names them. Only the numbers are fixed here.
enum class ProductName : int {};

// The model's text, e.g. "ProductName(27)".
std::string ToString(ProductName name);
std::ostream& operator<<(std::ostream& out, ProductName name);

// Consumables as the configuration lists them for an option. Only the numbers are fixed here.
enum class Consumable : int {};
std::ostream& operator<<(std::ostream& out, Consumable consumable);

// The controller's user-interface language. Only the numbers are fixed here.
enum class Language : int {};

// The language's text, e.g. "Language(5)".
std::string ToString(Language language);
std::ostream& operator<<(std::ostream& out, Language language);

// Controller memory and similar facts.
class DdiInfo {
public:
    DdiInfo() = default;
    explicit DdiInfo(int memorySize) : mMemorySize(memorySize) {}
    int getMemorySize() const { return mMemorySize; }
    bool operator==(const DdiInfo& o) const { return mMemorySize == o.mMemorySize; }

private:
    int mMemorySize = 0;
};

// A waste bin an option has.
class IWasteBin {
public:
    virtual ~IWasteBin() = default;
    virtual std::string getName() const = 0;
};

// One option the printer configuration lists, with what it carries.
class IOption {
public:
    virtual ~IOption() = default;
    virtual std::string getName() const = 0;
    // 0 for the engine itself.
    virtual int getKind() const = 0;
    virtual std::vector<std::shared_ptr<IWasteBin>> getWasteBins() const = 0;
    virtual std::vector<Consumable> getConsumables() const = 0;
};

// Names an output tray; the internal name is the output location's name.
class TrayNamesOptional {
public:
    void setInternalName(const std::string& name) { mInternalName = name; }
    const std::string& getInternalName() const { return mInternalName; }

private:
    std::string mInternalName;
};

// One output tray of the printer.
class IOutputTray {
public:
    virtual ~IOutputTray() = default;
    // Fills in the tray's capacity (sheets) for `unit` 0; leaves `capacity` as it is when the
    // tray has none.
    virtual void getCapacity(int unit, int& capacity) const = 0;
};

class ITraySelection {
public:
    virtual ~ITraySelection() = default;
    virtual int getValue() const = 0;
};

class IOutputSettings {
public:
    virtual ~IOutputSettings() = default;
    virtual std::shared_ptr<ITraySelection> getTraySelection() = 0;
};

class IPrinterConfiguration {
public:
    virtual ~IPrinterConfiguration() = default;
    // Options in the order the configuration lists them.
    virtual std::vector<std::shared_ptr<IOption>> getOptions() = 0;
    virtual std::shared_ptr<IOutputSettings> getOutputSettings() = 0;
    // The output tray with the given internal name, or empty when the printer has none.
    virtual std::shared_ptr<IOutputTray> getOutputTray(const TrayNamesOptional& names) = 0;
    virtual void setLongSheetsSupported(bool supported) = 0;
    virtual void setExpandingMediaCapability(bool capable) = 0;
};

class IControllerConfiguration {
public:
    virtual ~IControllerConfiguration() = default;
    virtual void setProductName(ProductName name) = 0;
    virtual void setConfigType(const std::string& configType) = 0;
    virtual void setSerialNumber(const std::string& serialNumber) = 0;
    virtual DdiInfo getDdiInfo() = 0;
    virtual Language getLanguage() = 0;
};

// Told of changes to the controller configuration, on the system configuration's own thread.
class IControllerConfigClient {
public:
    virtual void controllerConfigChanged() = 0;
    virtual void controllerConfigCleared() = 0;
    virtual void controllerConfigItemChanged(int item) = 0;
    virtual ~IControllerConfigClient() = default;
};

// Writes the presence of an option path ("/printer/paperOutput/...") into the tree.
class IOptionWriter {
public:
    virtual ~IOptionWriter() = default;
    virtual void setOptionPresent(const std::string& path, bool present) = 0;
};

// One named client's view of the configuration. After disconnect() the client must not be used.
class ISystemConfigClient {
public:
    virtual ~ISystemConfigClient() = default;
    virtual std::shared_ptr<IPrinterConfiguration> getPrinterConfiguration() = 0;
    virtual std::shared_ptr<IControllerConfiguration> getControllerConfiguration() = 0;
    virtual std::shared_ptr<IOptionWriter> getOptionWriter() = 0;
    // The configuration holds `client` and tells it of controller-configuration changes until
    // this client disconnects; then it lets go of it. An empty client is a broken contract.
    virtual void registerControllerConfigClient(
        std::shared_ptr<IControllerConfigClient> client) = 0;
    virtual void disconnect() = 0;
};

class ISystemConfig {
public:
    virtual ~ISystemConfig() = default;
    // The connection to the system configuration; one on every call.
    static std::shared_ptr<ISystemConfig> Connect();
    virtual std::shared_ptr<ISystemConfigClient> connectClient(const std::string& clientName) = 0;
};

}  // namespace zyn::iface::systemconfig
