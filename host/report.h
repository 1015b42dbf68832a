// What the host prints about the simulated engine and the connector: everything new since the
// last report, in a fixed format (see the top of main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "sorni/engine.h"

namespace sornhost {

// "0x" and lower-case hexadecimal digits, no padding.
std::string hexNumber(std::uint32_t number);
// Two lower-case hexadecimal digits a byte, separated by spaces; "(none)" when empty.
std::string hexBytes(const sim::Bytes& bytes);

// Compares the engine and the connector with what it printed before. Used on the host's main
// thread only, after the platform has settled.
class Reporter {
public:
    // `settings` is the settings store the scenario put into the engine: the reporter follows
    // the store's changes to show what the engine answered from it.
    Reporter(std::ostream& out, const std::vector<Setting>& settings);

    // Prints what changed since the previous call (or since construction).
    void report();

private:
    void reportSessions();
    void reportRequests();
    void reportStartupRequests();
    void reportConnector();
    // The engine's reply to a request it answered from the settings store.
    sim::Bytes settingsReply(const sim::Request& request);

    std::ostream& mOut;
    std::vector<sim::SessionInfo> mSessions;
    std::map<std::uint64_t, sim::RequestState> mRequests;  // by seq: the state printed last
    std::map<std::uint64_t, bool> mStartupRequests;        // by seq: answered, as printed last
    std::size_t mConnectorCalls = 0;
    std::map<sim::Address, sim::Bytes> mSettings;  // the store as the printed requests left it
};

}  // namespace sornhost
