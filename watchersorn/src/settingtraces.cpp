#include "settingtraces.h"

#include "enginesetting.h"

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

}  // namespace zyn::tamsel::pelk_davix
