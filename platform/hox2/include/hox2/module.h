// Module host library: module registration by name, lookup, and the phase confirmations.
#pragma once

#include <string>

namespace zyn::iface::hox2 {

// What the host drives. The operations are in the host's order.
class IModule {
public:
    virtual ~IModule() = default;
    virtual void initModule() = 0;
    virtual void infraRegisterModule() = 0;
    virtual void registerModule() = 0;
    virtual void connectModule() = 0;
    virtual void recoverInternalModule() = 0;
    virtual void recoverSynchronizeModule() = 0;
    virtual void recoverCleanupModule() = 0;
    virtual void startupExternalModule() = 0;
    virtual void prepareModule() = 0;
    virtual void startModule() = 0;
    virtual void stopModule() = 0;
    virtual void infraStopModule() = 0;
    virtual void disconnectModule() = 0;
    virtual void terminateModule() = 0;
    virtual const std::string& getModuleName() const = 0;
};

// Module base: the constructor registers the module under its name; the destructor removes it.
// The host's own phases (infra, recover, startup, start) do nothing here; the seven phases a
// module implements confirm to the host through the confirm calls.
class Module : public IModule {
public:
    explicit Module(const std::string& name);
    ~Module() override;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The module registered under `name`, or null when none is.
    static IModule* GetModule(const std::string& name);

    void initModule() override;
    void infraRegisterModule() override {}
    void registerModule() override;
    void connectModule() override;
    void recoverInternalModule() override {}
    void recoverSynchronizeModule() override {}
    void recoverCleanupModule() override {}
    void startupExternalModule() override {}
    void prepareModule() override;
    void startModule() override {}
    void stopModule() override;
    void infraStopModule() override {}
    void disconnectModule() override;
    void terminateModule() override;
    const std::string& getModuleName() const override { return mName; }

    // Tell the host that the phase is complete; any thread.
    void confirmInitModule();
    void confirmRegisterModule();
    void confirmConnectModule();
    void confirmPrepareModule();
    void confirmStopModule();
    void confirmDisconnectModule();
    void confirmTerminateModule();

private:
    const std::string mName;
};

}  // namespace zyn::iface::hox2
