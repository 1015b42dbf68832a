// The engine-protocol library's plain value types: what a session reports of its connection and
// where an error came from. Controller-facing interfaces use them without the session library.
#pragma once

#include <ostream>

namespace zyn::iface::sorni {

enum class ConnectionMode { Normal = 0, Service = 1, Download = 2 };
enum class ConnectionStatus { Searching = 0, Connecting = 1, Synchronizing = 2 };
enum class ErrorOrigin { Engine = 0, Controller = 1, Protocol = 2 };

std::ostream& operator<<(std::ostream& out, ConnectionMode mode);
std::ostream& operator<<(std::ostream& out, ConnectionStatus status);
std::ostream& operator<<(std::ostream& out, ErrorOrigin origin);

}  // namespace zyn::iface::sorni
