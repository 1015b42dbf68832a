// Test controls of the access service: its clients and what its transformer does.
#pragma once

#include <string>
#include <vector>

#include "uqi/uqi.h"

namespace zyn::iface::uqi::testing {

struct ClientInfo {
    std::string name;
    bool connected;  // false once disconnected
};

// Clients in the order connected, disconnected ones included.
std::vector<ClientInfo> clients();

// What every password transformer returns for `password`: the text reversed, each letter
// rotated by 13 places and each digit d replaced by 9 - d. The same on every call, and for a
// password of letters and digits different in every character from the text it came from.
std::string expectedTransform(const std::string& password);

// Passwords transformed so far (a count only: the service keeps no secret).
int transformCount();

// Forgets clients and the count; clients the module still holds behave as disconnected.
void reset();

}  // namespace zyn::iface::uqi::testing
