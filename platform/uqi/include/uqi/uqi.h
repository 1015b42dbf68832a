// Access service: transforms the secrets the module passes on to the engine.
#pragma once

#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::uqi {

struct IPasswordTransformer : IReference {
    // The form of `password` that the engine is given. Deterministic; callable from any thread.
    virtual std::string transform(const std::string& password) = 0;
};

// One named client of the access service.
struct IUQClient : IReference {
    virtual std::shared_ptr<IPasswordTransformer> getPasswordTransformer() = 0;
    // Ends the client. A second call does nothing.
    virtual void disconnect() = 0;
};

struct IUQService : IReference {
    // A connection to the access service; one on every call, never empty.
    static std::shared_ptr<IUQService> Connect();
    virtual std::shared_ptr<IUQClient> connectClient(const std::string& name) = 0;
};

}  // namespace zyn::iface::uqi
