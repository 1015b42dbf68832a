// Test controls of the system configuration: set up what it lists, read back what was written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "systemconfig/systemconfig.h"

namespace zyn::iface::systemconfig::testing {

// Forgets everything: the tree, the writes, the options, clients; defaults restored (memory
// size 0, tray selection 0, no options).
void reset();

// What the configuration offers. Options given by name only are of kind 1 and carry nothing.
struct OptionSpec {
    std::string name;
    int kind = 1;
    std::vector<std::string> wasteBins;
    std::vector<int> consumables;
};
void setOptions(const std::vector<std::string>& optionNames);
void setOptionSpecs(const std::vector<OptionSpec>& options);
// Output trays by internal name; a tray without a capacity leaves it unfilled.
void setOutputTray(const std::string& internalName, std::optional<int> capacity);
void setMemorySize(int memorySize);
void setTraySelection(int value);
// The controller language getLanguage answers (3 after reset).
void setLanguage(Language language);

// Tells every controller-configuration client registered by a connected client that the
// controller configuration changed (controllerConfigChanged), on the configuration's own thread;
// returns when every client has been told. The number of clients told.
int notifyControllerConfigChanged();
// Controller-configuration clients the configuration holds now.
int controllerConfigClientCount();
// True on the thread that delivers the notifications.
bool isNotificationThread();

// Every write, in order, from any client, as text: "setOptionPresent(/printer, true)",
// "setProductName(27)", "setConfigType(QRNL70)", "setSerialNumber(AB12)",
// "setLongSheetsSupported(false)", "setExpandingMediaCapability(true)".
std::vector<std::string> writes();

// The configuration tree: option path -> presence, as last written.
std::map<std::string, bool> tree();
std::optional<bool> optionPresent(const std::string& path);

// The controller configuration as last written (empty when never written).
std::optional<int> productName();
std::optional<std::string> configType();
std::optional<std::string> serialNumber();
std::optional<bool> longSheetsSupported();
std::optional<bool> expandingMediaCapability();

// Clients by name, in the order connected, with whether they have disconnected.
struct ClientInfo {
    std::string name;
    bool connected;
};
std::vector<ClientInfo> clients();

}  // namespace zyn::iface::systemconfig::testing
