// Dynamic device settings: engine settings an operator changes from the remote-access side while
// the module runs. Each change is converted to the engine's encoding and written with one
// setting update; once the engine has answered, the setting is read back for the trace. The part
// is registered with the remote-access side from the connect phase to the disconnect phase.
#pragma once

#include <boost/function.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controller/iremaccess_devicesettings.h"
#include "frame/closablesession.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

class DeviceSettings final : public IRemAccessDynamicDeviceSettingsClient,
                             public SornPart<DeviceSettings> {
public:
    static constexpr const std::string& NAME = part_name::DeviceSettings;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();
    static constexpr int kEntryCount = 64;

    explicit DeviceSettings(WatcherSornPartContainer* container);
    ~DeviceSettings() override;

    // The remote-access side's thread: converts `remValue`, sends the update on that thread and
    // returns. An entry outside 0 to 63, or a value the entry's conversion does not list, is
    // fatal. An entry this engine does not support is traced and ignored. With no session open
    // the change is dropped with a level-1 trace.
    void set(int entry, int remValue) override;
    // Type 0 switches the adjustment off (entries 37 and 38 both 0); 1 to 3 switch it on with
    // that frequency. Any other type is fatal.
    void setGradationAdjustDuringPrinting(int type) override;

    // The read-back inquiry of `entry` on the part's session, as the update replies send it.
    void get(int entry);

    // Registered with the remote-access side from connect to disconnect.
    void hox2_connect(const Completion& completion) override;
    void hox2_disconnect(const Completion& completion) override;
    // Keep and close the session the updates and their read-backs go out on.
    void onSessionOpened() override;
    void onSessionClosing() override;

private:
    class SettingsMessageResultHelper;
    class SettingsInquiryResultHelper;

    // Any thread: the session as it is now, empty when none is open.
    std::shared_ptr<ClosableSession> currentSession() const;
    // The inquiry of `entry` on `session`; a closed session sends nothing.
    void getOn(const std::shared_ptr<ClosableSession>& session, int entry);
    // The update's reply, on the engine library's thread: traced, then the read-back.
    void setReply(const std::shared_ptr<ClosableSession>& session, int entry,
                  const sorni::IMessage& reply);

    // Entry → the conversion from the remote-access value to the engine value; constant.
    std::vector<std::pair<int, boost::function<int(int)>>> mConverters;
    mutable std::mutex mSessionMutex;
    std::shared_ptr<ClosableSession> mSession;  // written on the active object, under the mutex
};

}  // namespace zyn::tamsel::pelk_davix
