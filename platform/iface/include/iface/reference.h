// Base of every interface that the platform libraries and their users hand each other.
#pragma once

namespace zyn::iface {

struct IReference {
    virtual ~IReference() = default;
};

}  // namespace zyn::iface
