// Static settings: engine settings whose values the controller fixes. Each run reads them all
// from the engine, writes back those that differ, reads them all again when anything was
// written, and reports to device management when a setting that needs an engine restart had to
// be written back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "frame/closablesession.h"
#include "frame/enginesetting.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

// The table, in the order a run walks it; each row's value is the one the controller fixes.
constexpr std::size_t kStaticSettingsCount = 54;
extern const EngineSettingDescriptor kStaticSettingsTable[kStaticSettingsCount];

// One run. Not a part: it touches no part data and no active object, only the session it is
// given. Exactly one request is outstanding at any time, and that request's reply handler holds
// the run: the run lives until the last reply has been handled (or the session library has
// dropped the handler), and is never destroyed inside one of its own steps.
//
// The run ends early, silently, once its owner closes the session: nothing more is sent and
// nothing is reported.
class StaticSettings : public std::enable_shared_from_this<StaticSettings> {
public:
    StaticSettings() = default;
    StaticSettings(const StaticSettings&) = delete;
    StaticSettings& operator=(const StaticSettings&) = delete;

    // Starts the run on the caller's thread; returns once the first inquiry is sent.
    void start(std::shared_ptr<ClosableSession> session, bool skipScannerSettings);

    // The steps; each later one runs on the session library's thread.
    void sendInquiry();
    void reply(std::shared_ptr<sorni::IMessage> message);
    void sendUpdate();
    void replyUpdate(std::shared_ptr<sorni::IMessage> message);
    void finalize();

private:
    using Step = void (StaticSettings::*)(std::shared_ptr<sorni::IMessage>);

    void advance();
    void send(std::uint16_t messageId, std::uint32_t size, const sorni::Payload& payload,
              Step step);
    // True (and the run is over) when the owner has closed the session.
    bool endIfClosed();
    void end();
    bool skipped(const EngineSettingDescriptor& row) const;

    const EngineSettingDescriptor* mCurrent = nullptr;
    std::shared_ptr<ClosableSession> mSession;
    bool mWritten = false;
    bool mVerifying = false;
    bool mSkipScannerSettings = false;
    bool mRestartRequired = false;
    std::vector<std::string> mSkipNames;
};

// Makes a new run and starts it. The printer-status hub binds its session here when the session
// opens and calls it at the end of its initialization sequence.
void startStaticSettings(std::shared_ptr<ClosableSession> session, bool skipScannerSettings);

}  // namespace zyn::tamsel::pelk_davix
