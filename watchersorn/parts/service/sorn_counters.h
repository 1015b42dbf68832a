// Stacker counters: the stacker's and the external finisher's usage counters and adjustments,
// read from the engine when the session reports a connection, on every change of the engine
// state and every 30 seconds while the engine is active, and handed to the remote-access side.
// Only an engine whose configuration lists a stacker is asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "active_object.h"
#include "controller/iengine_state_listener.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "sorni/sorni.h"
#include "systemconfig/systemconfig.h"

namespace zyn::tamsel::pelk_davix {

namespace systemconfig = zyn::iface::systemconfig;

struct CounterRow;

class SornCounters final : public IEngineStateListener, public SornPart<SornCounters> {
public:
    static constexpr const std::string& NAME = part_name::SornCounters;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();
    static constexpr std::uint32_t kPeriodMs = 30000;

    explicit SornCounters(WatcherSornPartContainer* container);
    ~SornCounters() override;

    // Session library's thread: posts the reads of a connection report.
    void connected(sorni::ConnectionMode mode) override;
    // Active-object thread. Opened: reads whether a stacker is configured and listens to the
    // engine state. Closing: stops listening and forgets the states.
    void onSessionOpened() override;
    void onSessionClosing() override;

    // The engine-state source's thread: each posts the new state.
    void printerStateChanged(int state) override;
    void scannerStateChanged(int state) override;

    // Active-object thread.
    void engineStateChanged();
    bool isEngineActive();
    void retrieveCounters();
    // Reads and arms the one-shot timer while the engine is active; otherwise stops the cycle.
    // Also the step of every timer expiry.
    void retrieveEngineCountersTimer();
    void requestUsageCounters();
    void requestAdjustments();

    // The value of a counter or adjustment reply, on the engine library's thread; empty when
    // the engine refused the read (traced at level 1) or the reply holds no value. A reply
    // without its marker breaks the protocol (fatal).
    enum class ReplyKind { UsageCounter, Adjustment };
    static std::optional<int> replyValue(const sorni::IMessage& reply, ReplyKind kind,
                                         const std::string& setting);

private:
    struct InnerData {
        std::shared_ptr<systemconfig::ISystemConfigClient>
            mSystemConfig;  // while a session is open
        bool mStackerConfigured = false;
        int mPrinterState = 0;
        int mScannerState = 0;
        bool mTimerArmed = false;
    };

    void setPrinterState(int state);
    void setScannerState(int state);
    void timerFailed();
    template <std::size_t N>
    void requestRows(const CounterRow (&rows)[N], ReplyKind kind);

    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
