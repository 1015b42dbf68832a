#include "parts/identity/engineinfo.h"

#include <map>
#include <utility>

#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "zynlang_conversion.h"

namespace {

using zyn::iface::systemconfig::ProductName;

// The engine models by the raw product name the engine session reports.
struct ProductNameTable {};
struct ConfigTypeTable {};
using ProductNames = zyn::lang::Converter<ProductNameTable, std::string, ProductName>;
using ConfigTypes = zyn::lang::Converter<ConfigTypeTable, std::string, std::string>;
const std::pair<std::string, ProductName> kProductNamePairs[] = {
    {"QRN L80", static_cast<ProductName>(28)},
    {"QRN L70", static_cast<ProductName>(27)},
    {"QRN L60", static_cast<ProductName>(26)},
};
const std::pair<std::string, std::string> kConfigTypePairs[] = {
    {"QRN L80", "QRNL80"},
    {"QRN L70", "QRNL70"},
    {"QRN L60", "QRNL60"},
};

}  // namespace

template <>
const std::map<std::string, ProductName> ProductNames::mConversion =
    ProductNames::forward(kProductNamePairs);
template <>
const std::map<ProductName, std::string> ProductNames::mRConversion =
    ProductNames::reverse(kProductNamePairs);
template <>
const std::map<std::string, std::string> ConfigTypes::mConversion =
    ConfigTypes::forward(kConfigTypePairs);
template <>
const std::map<std::string, std::string> ConfigTypes::mRConversion =
    ConfigTypes::reverse(kConfigTypePairs);

namespace zyn::tamsel::pelk_davix {

namespace {

// An engine not in the product tables is taken for the 70 pages-per-minute model.
const std::string kFallbackModel = "QRN L70";

// The billing counters; their reply carries the serial number in bytes 6 to 13.
const EngineSettingDescriptor kCounters = {"Counters", false, 2, 1, {0x4, 0, 0, 0}, 156, 0};
// Whether the engine takes long sheets: 1 = yes.
const EngineSettingDescriptor kLongSheets = {"MF-LG-ST", true, 2, 4, {0x1, 0x5, 0x2, 0x3B}, 2, 0};

constexpr std::uint32_t kSerialOffset = 6;
constexpr std::uint32_t kSerialLength = 8;

void sendInquiry(const std::shared_ptr<sorni::ISession>& session,
                 const EngineSettingDescriptor& descriptor,
                 std::shared_ptr<sorni::IMessageResult> result) {
    sorni::Payload payload = makePayload(kSettingInquirySize);
    buildSettingInquiry(descriptor, payload);
    session->sendMessage(kSettingClass, inquiryId(descriptor), kSettingInquirySize, payload,
                         std::move(result));
}

}  // namespace

std::vector<EngineSettingDescriptor> EngineInfo::engineSettings() {
    return {kCounters, kLongSheets};
}

std::vector<std::pair<std::string, systemconfig::ProductName>> EngineInfo::productNames() {
    return {std::begin(kProductNamePairs), std::end(kProductNamePairs)};
}

BillingCounterReply::BillingCounterReply(
    boost::function<void(bool ok, std::string serialNumber)> done)
    : mDone(std::move(done)) {}

void BillingCounterReply::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    const ReplyWords words(*reply);
    // Expected: the engine may refuse the inquiry. A reply too short for its marker is fatal.
    if (words.marker() != YEZ_RETURN_MARKER) {
        messageFailed();
        return;
    }
    // A reply too short for the serial number carries none: never read past its end.
    if (words.sizeBytes() < kSerialOffset + kSerialLength) {
        PELK_TRACE(1, "Counters reply of %u bytes holds no serial number", words.sizeBytes());
        messageFailed();
        return;
    }
    const char* text = reinterpret_cast<const char*>(words.bytes() + kSerialOffset);
    std::string serialNumber(text, kSerialLength);
    serialNumber.resize(serialNumber.find('\0') == std::string::npos ? kSerialLength
                                                                     : serialNumber.find('\0'));
    mDone(true, serialNumber);
}

void BillingCounterReply::messageFailed() {
    PELK_TRACE(2, "Failed to get engine serial number");
    mDone(false, std::string());
}

void EngineInfo_Sorn::setSession(std::shared_ptr<sorni::ISession> session) {
    mSession = std::move(session);
}

std::string EngineInfo_Sorn::getProductName() {
    return mSession->getProductName();
}

sorni::SpeedInfo EngineInfo_Sorn::getSpeedInfo() {
    return mSession->getSpeedInfo();
}

void EngineInfo_Sorn::getSerialNumber(
    boost::function<void(bool ok, std::string serialNumber)> done) {
    sendInquiry(mSession, kCounters, std::make_shared<BillingCounterReply>(std::move(done)));
}

void EngineInfo_Sorn::getLongSheetsSupported(boost::function<void(bool ok, bool supported)> done) {
    // Passes (ok, supported) to its function, on the session library's thread.
    class ResultHandler : public sorni::IMessageResult {
    public:
        explicit ResultHandler(boost::function<void(bool ok, bool supported)> done)
            : mDone(std::move(done)) {}

        void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
            // A reply too short for its marker is fatal, as is an accepted one without its
            // value; another marker is a failed inquiry.
            const boost::optional<std::uint16_t> value = ReplyWords(*reply).settingWord();
            if (!value) {
                PELK_TRACE(2, "FAILED");
            }
            mDone(static_cast<bool>(value), value && *value == 1);
        }

        void messageFailed() override { mDone(false, false); }

    private:
        boost::function<void(bool ok, bool supported)> mDone;
    };
    sendInquiry(mSession, kLongSheets, std::make_shared<ResultHandler>(std::move(done)));
}

EngineInfo::EngineInfo(WatcherSornPartContainer* container)
    : SornPart(container, part_name::EngineInfo), mInner(getActiveObject()) {}

EngineInfo::~EngineInfo() = default;

void EngineInfo::syncEngineInfo(SyncCallback callback) {
    // A sync reports to its caller: an empty callback is a broken contract.
    if (!callback) {
        PELK_FATAL(kFatalCode, "empty sync callback");
    }
    // A cancel that runs while the start job is still queued covers it too.
    const std::uint64_t ticket = ++mStartTickets;
    getActiveObject()->post(
        [part = self(), callback, ticket] { part->startSync(callback, ticket); });
}

void EngineInfo::startSync(const SyncCallback& callback, std::uint64_t ticket) {
    InnerData& data = mInner.get();
    // Expected after a reset or a lost session: the sync was cancelled before it started.
    if (ticket <= data.mCancelledTickets) {
        PELK_TRACE(1, "Sync cancelled before it started");
        return;
    }
    // One sync at a time: a new one starts only after the last one called back or was
    // cancelled.
    if (data.mSyncCallback) {
        PELK_FATAL(kFatalCode, "callback already set");
    }
    // Expected: the session may have closed between the request and this job.
    if (!data.mConfigClient) {
        PELK_TRACE(1, "No engine session: sync not started");
        return;
    }
    data.mSyncCallback = callback;
    ++data.mSyncGeneration;
    doSync();
}

void EngineInfo::cancelSync() {
    InnerData& data = mInner.get();
    PELK_TRACE(2, "");
    data.mSyncCallback.clear();
    ++data.mSyncGeneration;
    data.mCancelledTickets = mStartTickets.load();
}

void EngineInfo::doSync() {
    InnerData& data = mInner.get();
    auto controller = data.mConfigClient->getControllerConfiguration();
    const std::string raw = data.mSorn.getProductName();

    if (ProductNames::mConversion.count(raw) == 0) {
        PELK_TRACE(2, "Unsupported engine (no speed license?): %s. Overriding to X740 70 ppm",
                   raw.c_str());
        controller->setProductName(ProductNames::convert(kFallbackModel));
        controller->setConfigType(ConfigTypes::convert(kFallbackModel));
        finishSync(true, false);
        return;
    }

    PELK_TRACE(2, "Engine Product Name (raw): %s", raw.c_str());
    const systemconfig::ProductName product = ProductNames::convert(raw);
    PELK_TRACE(2, "Engine Product Name: %s", systemconfig::ToString(product).c_str());
    controller->setProductName(product);
    const std::string configType = ConfigTypes::convert(raw);
    PELK_TRACE(2, "Engine Config Type: %s", configType.c_str());
    controller->setConfigType(configType);

    const sorni::SpeedInfo speeds = data.mSorn.getSpeedInfo();
    PELK_TRACE(2, "Engine Speeds: simplex_bw=%d, duplex_bw=%d, simplex_color=%d, duplex_color=%d",
               speeds.getSimplexBW(), speeds.getDuplexBW(), speeds.getSimplexColor(),
               speeds.getDuplexColor());

    // The reply arrives on the session library's thread; the sync goes on in a job that holds
    // the part and the generation of this sync.
    auto part = self();
    auto activeObject = getActiveObject();
    const std::uint64_t generation = data.mSyncGeneration;
    data.mSorn.getSerialNumber([part, activeObject, generation](bool ok, std::string serial) {
        activeObject->post(
            [part, generation, ok, serial] { part->serialNumberReceived(generation, ok, serial); });
    });
}

void EngineInfo::serialNumberReceived(std::uint64_t generation, bool ok,
                                      const std::string& serialNumber) {
    if (!isCurrentSync(generation, "Serial number")) {
        return;
    }
    PELK_TRACE(2, "Engine serial number: %s", serialNumber.c_str());
    if (!ok) {
        finishSync(false, false);
        return;
    }
    InnerData& data = mInner.get();
    data.mConfigClient->getControllerConfiguration()->setSerialNumber(serialNumber);

    auto part = self();
    auto activeObject = getActiveObject();
    data.mSorn.getLongSheetsSupported(
        [part, activeObject, generation](bool replyOk, bool supported) {
            activeObject->post([part, generation, replyOk, supported] {
                part->longSheetsReceived(generation, replyOk, supported);
            });
        });
}

void EngineInfo::longSheetsReceived(std::uint64_t generation, bool ok, bool supported) {
    if (!isCurrentSync(generation, "Long-sheet support")) {
        return;
    }
    PELK_TRACE(2, "Long sheets supported: %s", supported ? "yes" : "no");
    if (ok) {
        mInner.get().mConfigClient->getPrinterConfiguration()->setLongSheetsSupported(supported);
        IPelkDavixConnector::getConnector()->getRemAccess()->setLongSheetsSupported(supported);
    }
    finishSync(ok, supported);
}

// A result goes on with its sync only while the session that asked for it is open and that
// sync is still the current one. Results that arrive after the session closed, after the sync
// was cancelled, or for an earlier sync are expected and dropped: they never touch a released
// client or session, and never reach a later sync's callback.
bool EngineInfo::isCurrentSync(std::uint64_t generation, const char* result) {
    const InnerData& data = mInner.get();
    if (!data.mConfigClient) {
        PELK_TRACE(1, "%s after the engine session closed: dropped", result);
        return false;
    }
    if (generation != data.mSyncGeneration || !data.mSyncCallback) {
        PELK_TRACE(1, "%s of a sync no longer running: dropped", result);
        return false;
    }
    return true;
}

void EngineInfo::finishSync(bool ok, bool longSheets) {
    SyncCallback callback;
    callback.swap(mInner.get().mSyncCallback);
    callback(ok, longSheets);
}

void EngineInfo::onSessionOpened() {
    InnerData& data = mInner.get();
    data.mConfigClient = systemconfig::ISystemConfig::Connect()->connectClient(getPartName());
    data.mSorn.setSession(getSession());
}

void EngineInfo::onSessionClosing() {
    InnerData& data = mInner.get();
    data.mConfigClient->disconnect();
    data.mConfigClient.reset();
    data.mSorn.setSession(nullptr);
    // Results of requests of this session never go on with a sync, even when a new session
    // opens before they arrive.
    ++data.mSyncGeneration;
}

}  // namespace zyn::tamsel::pelk_davix
