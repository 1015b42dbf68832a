// The module objects the host drives: a common class and its production and test variants,
// which differ only in the engine-specific parts they add at init.
#pragma once

#include <memory>
#include <string>

#include "frame/pelk_common.h"
#include "hox2/module.h"
#include "module/sorn.h"

namespace zyn::tamsel::pelk_davix {

class SornModule : public hox2::Module, public std::enable_shared_from_this<SornModule> {
public:
    ~SornModule() override;

    // Creates the container and confirms at once.
    void initModule() override;
    // Hand the phase to the container; the container confirms when every part has completed.
    void registerModule() override;
    void connectModule() override;
    void prepareModule() override;
    void stopModule() override;
    void disconnectModule() override;
    // Drops the container and confirms at once.
    void terminateModule() override;

    // The container, empty before init and after terminate.
    std::shared_ptr<Sorn> getContainer() const { return mSorn; }

protected:
    explicit SornModule(const std::string& name);

    std::shared_ptr<Sorn> mSorn;

private:
    // A completion that confirms `confirm` to the host, keeping the module alive until it has run.
    Completion confirmation(void (hox2::Module::*confirm)());
};

// Module names are constant-initialised: the module objects are created by static initialisers
// of another source, in no guaranteed order with dynamic ones.
class SornX740Module : public SornModule {
public:
    static constexpr const char* MODULE_NAME = "Pelk_X740SornWatcher Module";
    SornX740Module();
    void initModule() override;
};

class SornX740TestModule : public SornModule {
public:
    static constexpr const char* MODULE_NAME = "Pelk_X740SornWatcher Test Module";
    SornX740TestModule();
    void initModule() override;
};

}  // namespace zyn::tamsel::pelk_davix
