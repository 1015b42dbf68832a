// Test controls of the logging service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zyn::iface::wexi::testing {

struct ClientRecord {
    std::string name;
    bool registered;    // a logging client is registered
    bool disconnected;  // disconnect was called
};

// Forgets every client and request.
void reset();
std::vector<ClientRecord> clients();

// A logging-to-disk request to every registered logging client of a connected client, each with
// a reply handler of its own, on the service's thread; returns once they have been told. The ids
// of the requests made, in order (none without a client).
std::vector<std::uint64_t> requestLoggingToDisk();
// How often request `id` was answered with done.
int doneCount(std::uint64_t id);
// Request ids in the order their done arrived.
std::vector<std::uint64_t> doneOrder();

}  // namespace zyn::iface::wexi::testing
