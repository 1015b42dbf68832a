// Test controls of the engine power control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyn::iface::Zeti::testing {

struct ListenerRecord {
    std::string name;
    bool registered;   // not unregistered
    int acknowledged;  // acknowledge calls so far
};

// Forgets every listener.
void reset();
std::vector<ListenerRecord> listeners();

// Each asks every registered listener on the control's thread and returns once they have been
// told; the number of listeners told.
int requestAcknowledgement();
int firePowerStateChanged(std::uint32_t state, std::uint32_t reason);
int firePowerStateCleared();

}  // namespace zyn::iface::Zeti::testing
