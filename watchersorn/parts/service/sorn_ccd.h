// The credit-card reader: tells the status clients whether a card is in the engine's card
// reader, from the engine's card event, each change once.
#pragma once

#include <memory>
#include <string>

#include "active_object.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "pelki/values.h"

namespace zyn::tamsel::pelk_davix {

class SornCcd final : public SornPart<SornCcd> {
public:
    static constexpr const std::string& NAME = part_name::SornCcd;

    explicit SornCcd(WatcherSornPartContainer* container);
    ~SornCcd();

    // YS_CTRLCARD, on any thread (re-posts itself). Another sub-unit or a payload of another
    // size than 4 bytes is a protocol violation (fatal).
    void eventCcd(Message message);

    // Subscribes the card event and reports the state as unknown until the engine tells.
    void onSessionOpened() override;
    void onSessionClosing() override;

private:
    struct InnerData {
        // The state last reported to the hub. Set to unknown at each session open, so that a
        // card still present after a reconnection is reported again.
        pelki::CreditDeviceStatus mCreditDeviceStatus = pelki::CreditDeviceStatus::Unknown;
    };

    void reportStatus(pelki::CreditDeviceStatus status);

    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
