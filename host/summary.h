// The summary at the end of a run: what the controller now knows, in a few lines.
#pragma once

#include <ostream>

#include "clients.h"

namespace sornhost {

// What the end of a run reports about its initialization.
enum class InitializationOutcome { NotAsked, Completed, NotCompleted };

// Prints the summary: the engine's identity in the system configuration, the option paths
// found, consumables, waste containers and output locations as the host's status client last
// heard them, the maintenance items and counters the remote-access side was given, the
// settings the module wrote to the engine, and the initialization's outcome. Reads the platform's
// records; call it on the host's main thread once the platform has settled (or from the fatal
// report, which holds the output).
void printSummary(std::ostream& out, const StatusKnowledge& status,
                  InitializationOutcome initialization);

}  // namespace sornhost
