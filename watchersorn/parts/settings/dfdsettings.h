// Finisher (DFD) settings: the remote-access side writes them through this part, one engine
// setting update per change, from the connect phase to the disconnect phase.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/iremaccess_dfd.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

class DFDSettings final : public IRemAccessDFDSettingsClient, public SornPart<DFDSettings> {
public:
    static constexpr const std::string& NAME = part_name::DFDSettings;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    explicit DFDSettings(WatcherSornPartContainer* container);
    ~DFDSettings() override;

    // The remote-access side's thread: sends the update on that thread and returns. An entry
    // outside 0 to 45 is fatal ("Invalid entry %d"). With no session open the change is dropped
    // with a level-1 trace.
    void set(int entry, int value) override;

    // The update's reply, on the engine library's thread: the outcome is only traced. A reply
    // without its marker, or with another marker than OK or ERROR, is a protocol violation.
    void replyReceived(std::shared_ptr<sorni::IMessage> reply);

    // Registered with the remote-access side from connect to disconnect.
    void hox2_connect(const Completion& completion) override;
    void hox2_disconnect(const Completion& completion) override;
    void onSessionOpened() override;
    void onSessionClosing() override;

private:
    class SornMessageResult;
};

}  // namespace zyn::tamsel::pelk_davix
