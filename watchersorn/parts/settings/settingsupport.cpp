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

bool replyHoldsItsWords(const ReplyWords& words) {
    if (!words.has(0)) {
        PELK_TRACE(1, "Reply of %u bytes holds no return marker", words.sizeBytes());
        return false;
    }
    switch (words[0]) {
        case YEZ_ERROR_MARKER:
            return true;
        case YEZ_RETURN_MARKER:
        case YEZ_SERVICE_MARKER:
            if (!words.has(1)) {
                PELK_TRACE(1, "Reply of %u bytes is too short for its marker 0x%x",
                           words.sizeBytes(), words[0]);
                return false;
            }
            return true;
        default:
            PELK_FATAL(kFatalCode, "Unexpected return marker 0x%x", words[0]);
    }
}

UpdateOutcome updateOutcome(const ReplyWords& words) {
    if (!replyHoldsItsWords(words)) {
        return UpdateOutcome::Malformed;
    }
    switch (words[0]) {
        case YEZ_RETURN_MARKER:
            return UpdateOutcome::Ok;
        case YEZ_ERROR_MARKER:
            return UpdateOutcome::Failed;
        default:
            PELK_FATAL(kFatalCode, "Unexpected return marker 0x%x", words[0]);
    }
}

void traceInquiryReply(const ReplyWords& words, const char* name) {
    if (!replyHoldsItsWords(words)) {
        return;
    }
    if (words[0] == YEZ_ERROR_MARKER) {
        PELK_TRACE(1, "Inquiry '%s' (ERROR)", name);
        return;
    }
    if (words[0] == YEZ_SERVICE_MARKER) {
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

int tracedSizeWord(const ReplyWords& words) {
    return words.has(1) ? words[1] : 0;
}

}  // namespace zyn::tamsel::pelk_davix
