// Host-side controls: watch the confirmations that modules send.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zyn::iface::hox2::testing {

enum class Phase { Init, Register, Connect, Prepare, Stop, Disconnect, Terminate };

const char* phaseName(Phase phase);

// Confirmations of `phase` received from the module named `module` since the last reset.
int confirmations(const std::string& module, Phase phase);

// Blocks until `module` has confirmed `phase` at least `count` times; false on time-out.
bool waitForConfirmation(const std::string& module, Phase phase, int count,
                         std::chrono::milliseconds timeout);

// Forgets every confirmation counted so far.
void resetConfirmations();

// Called on the confirming thread for every confirmation; empty removes it.
void setConfirmationListener(std::function<void(const std::string& module, Phase phase)> listener);

}  // namespace zyn::iface::hox2::testing
