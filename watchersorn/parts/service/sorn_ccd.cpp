#include "parts/service/sorn_ccd.h"

#include "frame/enginesetting.h"
#include "hub/printerstatus.h"

namespace zyn::tamsel::pelk_davix {

namespace {

constexpr std::uint32_t kCardEvent = 0x601;
constexpr std::uint32_t kCardEventSize = 4;

const SornCcd::EventRange kSubscriptions[] = {
    {&SornCcd::eventCcd, kCardEvent, kCardEvent},
};

}  // namespace

SornCcd::SornCcd(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()) {}

SornCcd::~SornCcd() = default;

void SornCcd::onSessionOpened() {
    subscribeEvents(kSubscriptions);
    mInner.get().mCreditDeviceStatus = pelki::CreditDeviceStatus::Unknown;
    reportStatus(pelki::CreditDeviceStatus::Unknown);
}

void SornCcd::onSessionClosing() {}

void SornCcd::eventCcd(Message message) {
    if (!onActiveObject(&SornCcd::eventCcd, message)) {
        return;
    }
    PELK_TRACE(2, "");
    auto& inner = mInner.get();
    // The engine sends the card event on its sub-unit and in its size only.
    if (message->getId() != kCardEvent) {
        PELK_FATAL(kFatalCode, "Invalid SUID");
    }
    const ReplyWords words = eventWords(*message, kCardEventSize, "Invalid size for YS_CTRLCARD");
    const pelki::CreditDeviceStatus status =
        words[0] != 0 ? pelki::CreditDeviceStatus::CardPresent : pelki::CreditDeviceStatus::NoCard;
    PELK_TRACE(2, "YS_CTRLCARD: Card present: %s", pelki::ToString(status).c_str());
    if (status == inner.mCreditDeviceStatus) {
        return;
    }
    inner.mCreditDeviceStatus = status;
    reportStatus(status);
}

void SornCcd::reportStatus(pelki::CreditDeviceStatus status) {
    if (auto hub = getPart<PrinterStatus>()) {
        hub->ccdStatusChanged(status);
    }
}

}  // namespace zyn::tamsel::pelk_davix
