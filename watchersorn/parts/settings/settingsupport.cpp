#include "parts/settings/settingsupport.h"

#include <sstream>

#include "frame/pelk_common.h"

namespace zyn::tamsel::pelk_davix {

void appendHexDump(std::ostream& out, const unsigned char* data, int length) {
    static const char kDigits[] = "0123456789ABCDEF";
    out << " (" << length << " bytes)";
    for (int i = 0; i < length; ++i) {
        if (i % 4 == 0) {
            out << ' ';
        }
        out << kDigits[data[i] >> 4] << kDigits[data[i] & 0xF];
    }
}

namespace {

struct ServiceStatusText {
    std::uint16_t status;
    const char* text;
};

const ServiceStatusText kServiceStatusTexts[] = {
    {kServiceStartOk, "START OK"},
    {kServiceAbnormalStart, "Abnormal start"},
    {kServiceCompleted, "Normal execution completed"},
};

}  // namespace

const char* serviceStatusText(std::uint16_t status) {
    for (const ServiceStatusText& entry : kServiceStatusTexts) {
        if (entry.status == status) {
            return entry.text;
        }
    }
    return nullptr;
}

void checkKnownMarker(std::uint16_t marker) {
    if (marker != YEZ_RETURN_MARKER && marker != YEZ_ERROR_MARKER && marker != YEZ_SERVICE_MARKER) {
        PELK_FATAL(kFatalCode, "Unexpected return marker 0x%x", unsigned{marker});
    }
}

bool holdsWordAfterMarker(const ReplyWords& words) {
    const std::uint16_t marker = words.marker();
    if (marker == YEZ_ERROR_MARKER || words.has(1)) {
        return true;
    }
    PELK_TRACE(1, "Reply of %u bytes is too short for its marker 0x%x", words.sizeBytes(),
               unsigned{marker});
    return false;
}

UpdateOutcome tracedUpdateOutcome(const ReplyWords& words) {
    const UpdateOutcome outcome = updateOutcome(words);
    if (outcome == UpdateOutcome::Ok) {
        PELK_TRACE(2, "Set result: Marker=0x%x size=%d: OK", unsigned{words[0]},
                   tracedSizeWord(words));
    } else {
        PELK_TRACE(1, "Set result: Marker=0x%x size=%d: FAILED", unsigned{words[0]},
                   tracedSizeWord(words));
    }
    return outcome;
}

void traceInquiryReply(const ReplyWords& words, const char* name) {
    const std::uint16_t marker = words.marker();
    checkKnownMarker(marker);
    if (marker == YEZ_ERROR_MARKER) {
        PELK_TRACE(1, "Inquiry '%s' (ERROR)", name);
        return;
    }
    if (!holdsWordAfterMarker(words)) {
        return;
    }
    if (marker == YEZ_SERVICE_MARKER) {
        if (const char* text = serviceStatusText(words[1])) {
            PELK_TRACE(2, "%s", text);
        }
        return;
    }
    // The value follows the two words; never dump past the reply's end.
    if (words.sizeBytes() < 4u + words[1]) {
        PELK_TRACE(1, "Reply of %u bytes is too short for its %u value bytes", words.sizeBytes(),
                   static_cast<unsigned>(words[1]));
        return;
    }
    std::ostringstream text;
    text << " received: ";
    appendHexDump(text, words.bytes() + 4, words[1]);
    PELK_TRACE(2, "Inquiry '%s' result: %s", name, text.str().c_str());
}

}  // namespace zyn::tamsel::pelk_davix
