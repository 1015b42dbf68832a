// Boot-ROM console messages: while the engine runs its boot ROM it sends its console output on
// sub-unit 0x5700. This header turns such a message into its console text and classifies
// console lines by message type.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sorni/sorni.h"

namespace zyn::tamsel::sorn {

// Console message types; the names are also the trace texts. There is no value 4.
enum MessageType {
    MessageType_BootromError = 0,
    MessageType_DownloadModeOrange = 1,
    MessageType_DownloadMode = 2,
    MessageType_DownloadShell = 3,
    MessageType_WritingBootrom = 5,
    MessageType_UploadingFile = 6,
    MessageType_UploadingFileFailed = 7,
    MessageType_FileProgress = 8,
    MessageType_Rebooting = 9,
    MessageType_RequestRebootViaResetKey = 10,
    MessageType_RequestRebootViaPowerSwitch = 11,
    MessageType_DeepSleepEnter = 12,
    MessageType_DeepSleepLeave = 13,
    MessageType_Other = 14,
};

// One classified console line.
struct BootromMessage {
    explicit BootromMessage(MessageType messageType) : type(messageType) {}

    std::vector<std::string> submatches;  // capture groups, group 1 first
    MessageType type;
    bool success = false;
    bool failed = false;
};

class Bootrom {
public:
    static constexpr std::uint32_t kSubUnit = 0x5700;

    static bool isBootromMessage(const std::shared_ptr<zyn::iface::sorni::IMessage>& message);

    // The console text of a boot-ROM message, its lines joined without carriage returns and line
    // feeds. Any thread. Another sub-unit, or a payload too short for its byte count, is a
    // protocol violation (fatal); a count beyond the payload yields the bytes that are there.
    static std::string getBootromString(
        const std::shared_ptr<zyn::iface::sorni::IMessage>& message);

    // Every message each line of `text` yields, in the order found; one line may match several
    // patterns. Lines are split at line feeds.
    static std::list<BootromMessage> parse(std::string text);

    // The type's trace name, "UNKNOWN" for a value without one.
    static const char* typeName(MessageType type);
};

}  // namespace zyn::tamsel::sorn
