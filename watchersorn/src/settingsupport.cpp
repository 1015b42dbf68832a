#include "settingsupport.h"

#include "pelk_common.h"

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

int tracedSizeWord(const ReplyWords& words) {
    return words.has(1) ? words[1] : 0;
}

}  // namespace zyn::tamsel::pelk_davix
