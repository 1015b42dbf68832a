// Boot-ROM console messages: the text of one engine message and the classifier of console lines.
#include "bootrom.h"

#include <algorithm>
#include <array>
#include <boost/current_function.hpp>
#include <boost/regex.hpp>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kel/trace.h"

// The text operation traces as the module does; the classifier under a component of its own.
#define BOOTROM_TRACE(component, ...)                                          \
    do {                                                                       \
        if (trace_enabled(2)) {                                                \
            kel_trc_log(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, component, \
                        kel_trc_msg(__VA_ARGS__));                             \
        }                                                                      \
    } while (0)

// Logs and then aborts, so code after a failed check is not reached and may rely on the checked
// condition. The do-while makes the macro a single statement, usable in an unbraced `if`.
#define BOOTROM_FATAL(...)                                                    \
    do {                                                                      \
        kel_sds_log(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, "PELK_DAVIX", \
                    kel_sds_fatal(1, 11504, __VA_ARGS__));                    \
        std::abort();                                                         \
    } while (0)

namespace zyn::tamsel::sorn {
namespace {

struct PatternRow {
    MessageType type;
    const char* pattern;
};

// Every type with a pattern, in type order; a line is matched against each row in turn.
const std::array<PatternRow, 13> kPatterns = {{
    {MessageType_BootromError, "ECODE,E([[:digit:]]+),([[:digit:]]+).*"},
    {MessageType_DownloadModeOrange, "(?:DLM|EXT),-{3,} Download Mode -{3,}.*"},
    {MessageType_DownloadMode, "(?:DLM|EXT),Download Mode Version.*"},
    {MessageType_DownloadShell, "(?:DLM|EXT),<{10,} download-shell >{10,}.*"},
    {MessageType_WritingBootrom, R"((?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*)"},
    {MessageType_UploadingFile, R"((?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*)"},
    {MessageType_UploadingFileFailed, R"((?:DLM|EXT),\[(.*) /Upload\] (NG)!.*)"},
    {MessageType_FileProgress, R"((?:DLM|EXT),\[([^/]*)\] (.*))"},
    {MessageType_Rebooting, R"((?:DLM|EXT),\+{3,} REBOOT \+{3,}.*)"},
    {MessageType_RequestRebootViaResetKey,
     "(?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*"},
    {MessageType_RequestRebootViaPowerSwitch,
     R"((?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*)"},
    {MessageType_DeepSleepEnter, "(?:DLM|EXT),DEEPSLEEP IN"},
    {MessageType_DeepSleepLeave, "(?:DLM|EXT),DEEPSLEEP OUT"},
}};

struct NameRow {
    MessageType type;
    const char* name;
};

// Unlike kPatterns this has a row for MessageType_Other, which no pattern produces. A type added
// to the patterns needs a row here too, or its name comes out as "UNKNOWN".
const std::array<NameRow, 14> kNames = {{
    {MessageType_BootromError, "MessageType_BootromError"},
    {MessageType_DownloadModeOrange, "MessageType_DownloadModeOrange"},
    {MessageType_DownloadMode, "MessageType_DownloadMode"},
    {MessageType_DownloadShell, "MessageType_DownloadShell"},
    {MessageType_WritingBootrom, "MessageType_WritingBootrom"},
    {MessageType_UploadingFile, "MessageType_UploadingFile"},
    {MessageType_UploadingFileFailed, "MessageType_UploadingFileFailed"},
    {MessageType_FileProgress, "MessageType_FileProgress"},
    {MessageType_Rebooting, "MessageType_Rebooting"},
    {MessageType_RequestRebootViaResetKey, "MessageType_RequestRebootViaResetKey"},
    {MessageType_RequestRebootViaPowerSwitch, "MessageType_RequestRebootViaPowerSwitch"},
    {MessageType_DeepSleepEnter, "MessageType_DeepSleepEnter"},
    {MessageType_DeepSleepLeave, "MessageType_DeepSleepLeave"},
    {MessageType_Other, "MessageType_Other"},
}};

// The patterns compiled once, in the order of kPatterns; only read afterwards.
const std::array<boost::regex, kPatterns.size()>& compiledPatterns() {
    // Initialisation of a local static is thread-safe, so concurrent first calls compile the
    // patterns once. Index i here belongs to row i of kPatterns, which the classifier relies on. A
    // malformed pattern throws out of the first call.
    static const std::array<boost::regex, kPatterns.size()> compiled = [] {
        std::array<boost::regex, kPatterns.size()> result;
        for (std::size_t i = 0; i < kPatterns.size(); ++i) {
            result[i] = boost::regex(kPatterns[i].pattern);
        }
        return result;
    }();
    return compiled;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A message with a file name and a status decides its outcome from the status text.
void decideOutcome(BootromMessage& message) {
    // Three patterns have two groups: the error code, the failed upload and the file progress. For
    // an error code the second group is digits, so "ECODE,E123,45" tests "45" and leaves both
    // flags false.
    if (message.submatches.size() != 2) {
        return;
    }
    const std::string& status = message.submatches[1];
    // The failure has to be decided first, because "NOK" also contains "OK" and must not count as
    // success. "Upgrading complete" succeeds regardless, so "NG after Upgrading complete" sets
    // both flags. The comparison is case-sensitive.
    message.failed = contains(status, "NG") || contains(status, "NOK") || contains(status, "error");
    message.success =
        contains(status, "Upgrading complete") || (!message.failed && contains(status, "OK"));
}

void classifyLine(const std::string& line, std::list<BootromMessage>& result) {
    const auto& compiled = compiledPatterns();
    for (std::size_t row = 0; row < kPatterns.size(); ++row) {
        boost::smatch match;
        // The pattern has to cover the whole line, not just a part of it. The loop goes on after a
        // match, so one line can add several messages, in row order; a line without a match adds
        // none.
        if (!boost::regex_match(line, match, compiled[row])) {
            continue;
        }
        BootromMessage message(kPatterns[row].type);
        BOOTROM_TRACE("DAVIX", "[MessageType=%s]", Bootrom::typeName(message.type));
        // Group 0 is the whole line, so the captures start at 1: "ECODE,E7,8" gives "7" and "8".
        for (std::size_t group = 1; group < match.size(); ++group) {
            const std::string text = match[group].str();
            BOOTROM_TRACE("DAVIX", "[Submatch[%d]=%s]", static_cast<int>(group), text.c_str());
            message.submatches.push_back(text);
        }
        decideOutcome(message);
        result.push_back(std::move(message));
    }
}

}  // namespace

bool Bootrom::isBootromMessage(const std::shared_ptr<zyn::iface::sorni::IMessage>& message) {
    return message->getId() == kSubUnit;
}

// The payload is a four-byte count, low byte first, followed by the text. A message of another
// sub-unit or one too short for the count ends the process instead of returning an error.
std::string Bootrom::getBootromString(const std::shared_ptr<zyn::iface::sorni::IMessage>& message) {
    if (!isBootromMessage(message)) {
        BOOTROM_FATAL("Not a bootrom message");
    }
    std::uint32_t size = 0;
    const zyn::iface::sorni::Payload& data = message->getData(size);
    // The bytes the message really holds: never more than its payload vector.
    const std::size_t available = std::min<std::size_t>(size, data.size() * 4);
    // The byte count heads every boot-ROM message; a payload without it breaks the protocol.
    if (available < 4) {
        BOOTROM_FATAL("Invalid size for bootrom message: %u", static_cast<unsigned>(available));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 as a signed
    // int would not fit. The bytes 12, 0, 0, 0 give 12.
    const std::uint32_t count =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    // The check above guarantees at least 4 available bytes, so the subtraction cannot wrap. With
    // a count of 200 and 10 available bytes, the end is 4 + 6 = 10.
    const std::size_t end = 4 + std::min<std::size_t>(count, available - 4);
    std::string text;
    for (std::size_t i = 4; i < end; ++i) {
        // Line breaks are counted by the sender but dropped here: a count of 12 over
        // "DLM,REBOOT\r\n" returns 10 characters. Text of several lines comes back joined.
        if (bytes[i] != '\r' && bytes[i] != '\n') {
            text.push_back(static_cast<char>(bytes[i]));
        }
    }
    BOOTROM_TRACE("PELK_DAVIX", "[getBootromString=%s]", text.c_str());
    return text;
}

std::list<BootromMessage> Bootrom::parse(std::string text) {
    BOOTROM_TRACE("DAVIX", "[message=%s]", text.c_str());
    std::list<BootromMessage> result;
    if (text.empty()) {
        return result;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        // For "AB\nCD" this takes 2 characters from 0, then everything from 3. After a trailing
        // line feed `start` equals the length, which `substr` accepts; the resulting empty line
        // matches no pattern.
        classifyLine(
            text.substr(start, feed == std::string::npos ? std::string::npos : feed - start),
            result);
        if (feed == std::string::npos) {
            break;
        }
        start = feed + 1;
    }
    return result;
}

// Returns a string literal in every case and never null, so the result can go straight to a "%s"
// and needs no release.
const char* Bootrom::typeName(MessageType type) {
    for (const NameRow& row : kNames) {
        if (row.type == type) {
            return row.name;
        }
    }
    return "UNKNOWN";
}

}  // namespace zyn::tamsel::sorn
