#include "parts/settings/staticsettings.h"

#include <boost/bind/bind.hpp>
#include <cstring>
#include <sstream>

#include "frame/pelk_common.h"
#include "frame/sornresulthelpers.h"
#include "parts/settings/settingsupport.h"
#include "pelki/pelki.h"

namespace zyn::tamsel::pelk_davix {
namespace {

// Values longer than four bytes, pointed to by their rows.
const std::uint8_t kZeroTimer[6] = {};

// 36 characters of application id, 4 zero bytes, "scanner" from byte 40, zeros up to 130.
struct DefaultApplicationValue {
    std::uint8_t bytes[130] = {};
    DefaultApplicationValue() {
        std::memcpy(bytes, "222eb000-ec0c-11dc-95ff-0800200c9a66", 36);
        std::memcpy(bytes + 40, "scanner", 7);
    }
};
const DefaultApplicationValue kDefaultApplication;

std::uintptr_t pointing(const std::uint8_t* bytes) {
    return reinterpret_cast<std::uintptr_t>(bytes);
}

// Kind 1: writing the setting back needs an engine restart.
constexpr std::int32_t kRestartKind = 1;

const char* const kStaticSettingsSource = "StaticSettings";
const char* const kRestartErrorCode = "11526";
const char* const kControllerLocation = "/controller";
constexpr int kConfigurationErrorType = 2;

}  // namespace

const EngineSettingDescriptor kStaticSettingsTable[kStaticSettingsCount] = {
    {"Timer sun", false, 0, 3, {0x2, 0x7, 0x1, 0}, 6, pointing(kZeroTimer)},
    {"Timer mon", false, 0, 3, {0x2, 0x7, 0x2, 0}, 6, pointing(kZeroTimer)},
    {"Timer tue", false, 0, 3, {0x2, 0x7, 0x3, 0}, 6, pointing(kZeroTimer)},
    {"Timer wed", false, 0, 3, {0x2, 0x7, 0x4, 0}, 6, pointing(kZeroTimer)},
    {"Timer thu", false, 0, 3, {0x2, 0x7, 0x5, 0}, 6, pointing(kZeroTimer)},
    {"Timer fri", false, 0, 3, {0x2, 0x7, 0x6, 0}, 6, pointing(kZeroTimer)},
    {"Timer sat", false, 0, 3, {0x2, 0x7, 0x7, 0}, 6, pointing(kZeroTimer)},
    {"Auto-shutdown-time", false, 0, 2, {0x2, 0xE, 0, 0}, 2, 0},
    {"ACS on/off", false, 0, 3, {0x1, 0x4, 0x3, 0}, 2, 0xFFFF},
    {"ACS papert", false, 0, 3, {0x1, 0x4, 0x5, 0}, 2, 1},
    {"Job timeo", false, 0, 3, {0x1, 0x44, 0x1, 0}, 2, 0},
    {"Job shift", false, 0, 2, {0x1, 0x27, 0, 0}, 2, 0},
    {"Job sep", false, 0, 3, {0x1, 0x29, 0x1, 0}, 2, 0},
    {"Copy pap", false, 0, 3, {0x1, 0x34, 0x1, 0}, 2, 0},
    {"Tray mix", false, 0, 2, {0x1, 0x2B, 0, 0}, 2, 1},
    {"Tab dischg", false, 0, 2, {0x1, 0x45, 0, 0}, 2, 0},
    {"Gamma", false, 0, 2, {0x1, 0x2D, 0, 0}, 2, 4},
    {"ADS Lift", false, 0, 2, {0x1, 0x49, 0, 0}, 2, 0},
    {"Auto on", false, 0, 2, {0xC01, 0x18, 0, 0}, 2, 1},
    {"Auto off", false, 0, 2, {0xC01, 0xD, 0, 0}, 2, 0},
    {"InitScreen", false, 2, 3, {0x1, 0x17, 0x2, 0}, 2, 7},
    {"DefaultScreen", false, 2, 3, {0x1, 0x17, 0x1, 0}, 2, 1},
    {"DefaultApplication",
     false,
     2,
     3,
     {0x1, 0x17, 0x5, 0},
     130,
     pointing(kDefaultApplication.bytes)},
    {"IMG-CONT", true, 1, 4, {0x1, 0x5, 0x5, 0x9}, 2, 3},
    {"TabLink", true, 1, 4, {0x1, 0x5, 0x2, 0x56}, 2, 1},
    {"EraseShow", true, 1, 4, {0x1, 0x5, 0x2, 0x9F}, 2, 1},
    {"NCONF_SW", true, 1, 4, {0x1, 0x5, 0x1, 0x281}, 2, 0},
    {"D1-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1001}, 2, 0},
    {"D2-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1002}, 2, 0},
    {"D3-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1003}, 2, 0},
    {"D5-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1005}, 2, 1},
    {"D6-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1006}, 2, 0},
    {"D7-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1007}, 2, 0},
    {"D8-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1008}, 2, 0},
    {"D9-ASIZE", true, 0, 4, {0x1, 0x5, 0x3, 0x1009}, 2, 0},
    {"MODEL_SZ", true, 0, 4, {0x1, 0x5, 0x1, 0x13}, 2, 3},
    {"KSIZE_SW", true, 0, 4, {0x1, 0x5, 0x1, 0x19E}, 2, 0},
    {"DCURL_TRY1", false, 0, 3, {0x3, 0x1E, 0x1, 0}, 4, 0},
    {"DCURL_TRY2", false, 0, 3, {0x3, 0x1E, 0x2, 0}, 4, 0},
    {"DCURL_TRY3", false, 0, 3, {0x3, 0x1E, 0x3, 0}, 4, 0},
    {"DCURL_TRY4", false, 0, 3, {0x3, 0x1E, 0x4, 0}, 4, 0},
    {"DCURL_TRY5", false, 0, 3, {0x3, 0x1E, 0x5, 0}, 4, 0},
    {"DCURL_TRY6", false, 0, 3, {0x3, 0x1E, 0x6, 0}, 4, 0},
    {"DCURL_TRY7", false, 0, 3, {0x3, 0x1E, 0x7, 0}, 4, 0},
    {"DCURL_TRY8", false, 0, 3, {0x3, 0x1E, 0x8, 0}, 4, 0},
    {"DCURL_TRY9", false, 0, 3, {0x3, 0x1E, 0x9, 0}, 4, 0},
    {"DCURL_TRY10", false, 0, 3, {0x3, 0x1E, 0xA, 0}, 4, 0},
    {"DCURL_TRY11", false, 0, 3, {0x3, 0x1E, 0xB, 0}, 4, 0},
    {"SSFOLD", false, 0, 2, {0x3, 0x1F, 0, 0}, 2, 0},
    {"SFOLD1", false, 2, 3, {0x3, 0x15, 0x3, 0}, 2, 0},
    {"SFOLD2", false, 2, 3, {0x3, 0x15, 0x2, 0}, 2, 0},
    {"SFOLD3", false, 2, 3, {0x3, 0x15, 0x1, 0}, 2, 0},
    {"SFOLD4", false, 2, 3, {0x3, 0x15, 0x4, 0}, 2, 0},
    {"OPEMNT_SCREEN_TIMEOUT", false, 2, 3, {0x2301, 0x1, 0x2, 0}, 2, 0},
};

namespace {

// Traces an error or service reply.
void traceRefusal(const ReplyWords& words) {
    if (words[0] == YEZ_ERROR_MARKER) {
        PELK_TRACE(2, "(ERROR)");
        return;
    }
    if (const char* text = serviceStatusText(words[1])) {
        PELK_TRACE(2, "%s", text);
    }
}

std::string hexDump(const std::uint8_t* data, int length) {
    std::ostringstream out;
    appendHexDump(out, data, length);
    return out.str();
}

}  // namespace

void StaticSettings::start(std::shared_ptr<ClosableSession> session, bool skipScannerSettings) {
    PELK_TRACE(2, "");
    mSession = std::move(session);
    mSkipScannerSettings = skipScannerSettings;
    mCurrent = kStaticSettingsTable;
    mWritten = false;
    mVerifying = false;
    mRestartRequired = false;
    mSkipNames = {"DSE_STREAK_DIRT_REMOVAL", "DSE_EXPOSURE_RECALIBRATION_WHEN_SCANNING_LEFT",
                  "DSE_EXPOSURE_RECALIBRATION_WHEN_SCANNING_RIGHT"};
    sendInquiry();
}

bool StaticSettings::skipped(const EngineSettingDescriptor& row) const {
    if (!mSkipScannerSettings) {
        return false;
    }
    for (const std::string& name : mSkipNames) {
        if (name == row.name) {
            return true;
        }
    }
    return false;
}

void StaticSettings::sendInquiry() {
    const EngineSettingDescriptor* const end = kStaticSettingsTable + kStaticSettingsCount;
    for (;;) {
        if (mCurrent == end) {
            if (!mWritten || mVerifying) {
                finalize();
                return;
            }
            mCurrent = kStaticSettingsTable;
            mWritten = false;
            mVerifying = true;
        }
        if (!skipped(*mCurrent)) {
            break;
        }
        ++mCurrent;
    }
    PELK_TRACE(2, "Sending inquiry (%s)", mCurrent->name);
    sorni::Payload payload = makePayload(kSettingInquirySize);
    buildSettingInquiry(*mCurrent, payload);
    send(inquiryId(*mCurrent), kSettingInquirySize, payload, &StaticSettings::reply);
}

void StaticSettings::reply(std::shared_ptr<sorni::IMessage> message) {
    if (endIfClosed()) {
        return;
    }
    const EngineSettingDescriptor& row = *mCurrent;
    if (!message) {
        PELK_TRACE(2, "Transmission failure, unable to retrieve setting");
        advance();
        return;
    }
    const ReplyWords words(*message);
    // The result is traced first, so that a fatal on the marker still names the setting.
    const std::uint16_t marker = words.marker();
    PELK_TRACE(2, "Inquiry '%s' result: Marker=%x size=%d: ", row.name, unsigned{marker},
               tracedSizeWord(words));
    checkKnownMarker(marker);
    if (!holdsWordAfterMarker(words)) {
        advance();
        return;
    }
    if (marker != YEZ_RETURN_MARKER) {
        traceRefusal(words);
        advance();
        return;
    }
    if (words[1] != row.size) {
        PELK_TRACE(2, "Data sizes differ, got %d, expected %d", words[1], row.size);
        sendUpdate();
        return;
    }
    // The engine's value follows the two words; never compare past the reply's end.
    if (words.sizeBytes() < 4u + row.size) {
        PELK_TRACE(1, "Reply of %u bytes is too short for its %u value bytes", words.sizeBytes(),
                   static_cast<unsigned>(row.size));
        advance();
        return;
    }
    const std::uint8_t* received = words.bytes() + 4;
    if (std::memcmp(row.valueBytes(), received, row.size) == 0) {
        PELK_TRACE(2, "Data is equal, no further action");
        advance();
        return;
    }
    PELK_TRACE(2, "%s",
               ("Data differs, expected: " + hexDump(row.valueBytes(), row.size) +
                " received: " + hexDump(received, row.size))
                   .c_str());
    if (mVerifying) {
        advance();
    } else {
        sendUpdate();
    }
}

void StaticSettings::sendUpdate() {
    PELK_TRACE(2, "Sending update (%s)", mCurrent->name);
    sorni::Payload payload = makePayload(mCurrent->size + kSettingUpdateHeadSize);
    buildSettingUpdate(*mCurrent, payload);
    mWritten = true;
    send(updateId(*mCurrent), mCurrent->size + kSettingUpdateHeadSize, payload,
         &StaticSettings::replyUpdate);
}

void StaticSettings::replyUpdate(std::shared_ptr<sorni::IMessage> message) {
    if (endIfClosed()) {
        return;
    }
    if (!message) {
        PELK_TRACE(2, "Transmission failure, unable to change setting");
        advance();
        return;
    }
    const ReplyWords words(*message);
    const std::uint16_t marker = words.marker();
    PELK_TRACE(2, "Set result: Marker=%x size=%d: ", unsigned{marker}, tracedSizeWord(words));
    checkKnownMarker(marker);
    if (holdsWordAfterMarker(words)) {
        if (marker != YEZ_RETURN_MARKER) {
            traceRefusal(words);
        } else {
            PELK_TRACE(2, "(OK)");
            if (mCurrent->kind == kRestartKind) {
                PELK_TRACE(2,
                           "Error: Engine setting \"%s\" was changed by operator: restart required",
                           mCurrent->name);
                mRestartRequired = true;
            }
        }
    }
    advance();
}

void StaticSettings::finalize() {
    PELK_TRACE(2, "Static settings done.");
    if (mRestartRequired && mSession->isOpen()) {
        pelki::Error error;
        error.setType(kConfigurationErrorType);
        error.setMri(kControllerLocation);
        error.setCode(kRestartErrorCode);
        pelki::IPelki::Connect()->getErrorReporter(kStaticSettingsSource)->reportError(error);
    }
    mSession.reset();
}

void StaticSettings::advance() {
    ++mCurrent;
    sendInquiry();
}

// The request's handler holds the run: the reply and the failure both lead to `step`, the
// failure with an empty message.
void StaticSettings::send(std::uint16_t messageId, std::uint32_t size,
                          const sorni::Payload& payload, Step step) {
    using boost::placeholders::_1;
    auto self = shared_from_this();
    auto result = std::make_shared<SornMessageResultHelper>(
        boost::bind(step, self, _1), boost::bind(step, self, std::shared_ptr<sorni::IMessage>()));
    if (!mSession->sendMessage(kSettingClass, messageId, size, payload, std::move(result))) {
        end();
    }
}

bool StaticSettings::endIfClosed() {
    if (mSession->isOpen()) {
        return false;
    }
    end();
    return true;
}

void StaticSettings::end() {
    PELK_TRACE(2, "Static settings stopped: the session was closed");
    mSession.reset();
}

void startStaticSettings(std::shared_ptr<ClosableSession> session, bool skipScannerSettings) {
    std::make_shared<StaticSettings>()->start(std::move(session), skipScannerSettings);
}

}  // namespace zyn::tamsel::pelk_davix
