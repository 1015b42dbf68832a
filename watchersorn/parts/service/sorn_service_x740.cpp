// The engine service, X740 bodies: the system-configuration client, the fixing-information and
// cover events, the toner bottle eject, and the base's unsupported operations.
#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "parts/service/sorn_service.h"

namespace zyn::tamsel::pelk_davix {
namespace {

constexpr std::uint32_t YS_COVER = 0x250;
constexpr std::uint32_t YS_FIXINF_1 = 0x2D0;
constexpr std::uint32_t kCoverEventSize = 8;
constexpr std::uint32_t kFixInfMinimumSize = 16;
constexpr std::uint8_t kCoverOpenBit = 0x40;

const wchar_t* const kCleanFixingPressureBelt = L"CleanFixingPressureBelt";

// The colour bit of the toner bottle eject, by colour value.
struct TonerColourBit {
    int colour;
    std::uint16_t bit;
};
const TonerColourBit kTonerColourBits[] = {{0, 0x02}, {1, 0x04}, {2, 0x08}, {3, 0x01}};

[[noreturn]] void notSupported() {
    PELK_FATAL(kFatalCode, "not supported");
}

// The eject's reply handler: the engine reports a failure in the word at byte 10.
class EjectTonerResult : public sorni::IMessageResult {
public:
    explicit EjectTonerResult(boost::function<void(bool)> done) : mDone(std::move(done)) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        mDone(commandReplySucceeded(*reply));
    }
    void messageFailed() override { mDone(false); }

private:
    boost::function<void(bool)> mDone;
};

}  // namespace

bool EngineSpecificServiceImpl::supportsTonerBottleCover() {
    return false;
}

void EngineSpecificServiceImpl::subscribeToCoverEvents() {
    notSupported();
}

void EngineSpecificServiceImpl::eventCover(std::shared_ptr<sorni::IMessage>) {
    notSupported();
}

void EngineSpecificServiceImpl::ejectTonerBottle(pelki::Cmyk, boost::function<void(bool)>) {
    notSupported();
}

void EngineSpecificServiceImpl::setFixingUnitName(std::uint32_t, std::uint32_t) {
    notSupported();
}

void EngineSpecificServiceImpl::getFixingUnitInformation(std::uint32_t) {
    notSupported();
}

EngineSpecificServiceImplX740::EngineSpecificServiceImplX740(SornService* owner)
    : EngineSpecificServiceImpl(owner) {}

EngineSpecificServiceImplX740::~EngineSpecificServiceImplX740() = default;

bool EngineSpecificServiceImplX740::supportsTonerBottleCover() {
    return true;
}

void EngineSpecificServiceImplX740::subscribeToCoverEvents() {
    // Through the owner, so that a late delivery to a part that is gone is dropped.
    static const SornService::EventRange kCoverEvents[] = {
        {&SornService::eventCover, YS_COVER, YS_COVER}};
    owner().subscribeEvents(kCoverEvents);
}

void EngineSpecificServiceImplX740::eventCover(std::shared_ptr<sorni::IMessage> message) {
    if (message->getId() != YS_COVER) {
        PELK_FATAL(kFatalCode, "Invalid SUID");
    }
    const ReplyWords words = eventWords(*message, kCoverEventSize, "Invalid size for YS_COVER");
    owner().coverStateChanged((words.bytes()[0] & kCoverOpenBit) != 0);
}

void EngineSpecificServiceImplX740::ejectTonerBottle(pelki::Cmyk colour,
                                                     boost::function<void(bool)> done) {
    sorni::Payload payload(1, 0u);
    const TonerColourBit* found = nullptr;
    for (const TonerColourBit& row : kTonerColourBits) {
        if (row.colour == static_cast<int>(colour)) {
            found = &row;
        }
    }
    if (found == nullptr) {
        PELK_FATAL(kFatalCode, "undefined toner color");
    }
    putWord(payload, 0, found->bit);
    owner().sendRequest(kTonerBottleEject, 4, payload,
                        std::make_shared<EjectTonerResult>(std::move(done)), "toner bottle eject");
}

void SornService::eventCover(Message message) {
    mEngineSpecificService->eventCover(message);
}

void SornService::connectSystemConfig(const Completion& done) {
    InnerData& inner = mInner.get();
    inner.mSystemConfig = systemconfig::ISystemConfig::Connect();
    inner.mSystemConfigClient = inner.mSystemConfig->connectClient("Watcher_SORN_Service");
    inner.mSystemConfigClient->registerControllerConfigClient(
        std::make_shared<SytemConfigControllerConfigClient>(self()));
    // The language at connect is the engine's starting point: it is not sent, and a later
    // change is compared with it.
    inner.mLanguage = inner.mSystemConfigClient->getControllerConfiguration()->getLanguage();
    inner.mLastLanguageSeen = inner.mLanguage;
    done();
}

void SornService::disconnectSystemConfig(const Completion& done) {
    InnerData& inner = mInner.get();
    if (inner.mSystemConfigClient) {
        inner.mSystemConfigClient->disconnect();
    }
    inner.mSystemConfigClient.reset();
    inner.mSystemConfig.reset();
    done();
}

void SornService::onSetData(Message) {}

void SornService::subscribeEngineSpecificEvents() {
    static const EventRange kFixingEvents[] = {
        {&SornService::eventFixInf, YS_FIXINF_1, YS_FIXINF_1}};
    subscribeEvents(kFixingEvents);
}

void SornService::eventFixInf(Message message) {
    const ReplyWords words(*message);
    if (words.sizeBytes() < kFixInfMinimumSize) {
        PELK_FATAL(kFatalCode, "Invalid size for YS_FIXINF_1");
    }
    const bool cleaningNeeded = words[7] != 0;  // the word at byte 14
    std::lock_guard<std::mutex> lock(mMaintenanceMutex);
    setMaintenanceLocked(static_cast<int>(message->getId()), cleaningNeeded ? 2 : 1);
    IPelkDavixConnector::getConnector()->getRemAccess()->setMaintenanceItemState(
        kCleanFixingPressureBelt, cleaningNeeded ? 2 : 0);
}

// Nothing to ask on this engine; the trace shows that the request arrived.
void SornService::requestFixingUnitInformation() {
    PELK_TRACE(3, "Fixing unit information: nothing to ask on this engine");
}

void SornService::forceTremoLogout() {
    PELK_FATAL(kFatalCode, "Not implemented for this type of engine");
}

void SornService::setTremoPassword(std::uint32_t) {
    PELK_FATAL(kFatalCode, "Not implemented for this type of engine");
}

void SornService::setPartState(std::uint32_t, std::uint32_t) {
    PELK_FATAL(kFatalCode, "Not implemented for this type of engine");
}

}  // namespace zyn::tamsel::pelk_davix
