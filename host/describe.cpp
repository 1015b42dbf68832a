/*
 * Turns the raw bytes of requests and replies into readable lines, using the catalogue entry found
 * by message class and id. settingRequest decodes the setting layout or returns nothing;
 * describeRequest builds on it and falls back to the message name or the plain numbers, while
 * describeReply goes by the marker word at the start of the reply. The last two functions work on
 * finished lines of text instead of bytes. Nothing is kept between calls apart from one constant
 * regular expression.
 */
#include "describe.h"

#include <cctype>
#include <regex>

#include "report.h"

namespace sornhost {
namespace {

constexpr std::uint16_t kSettingHeadMarker = 0xFFFD;
constexpr std::uint16_t kInquiryMarker = 0xFFFF;
constexpr std::uint16_t kUpdateMarker = 0xFFFE;
// Sizes are in bytes, while word() counts 16-bit words. The 16-byte head is words 0 to 7: marker,
// address length, six address words. The second marker is then word 8 and the size word is word 9,
// which ends an inquiry at 20 bytes; an update's value starts at byte 24.
constexpr std::size_t kHeadSize = 16;
constexpr std::size_t kInquirySize = 20;
constexpr std::size_t kUpdateHeadSize = 24;
constexpr std::size_t kMaxAddressWords = 6;  // the head's room; the tables use 4 at most

const char* kConfidential = "<confidential>";

std::uint16_t word(const sim::Bytes& bytes, std::size_t index) {
    return sim::wordAt(bytes, index);
}

// An offset at or past the end gives an empty result instead of an iterator beyond the buffer.
sim::Bytes bytesFrom(const sim::Bytes& bytes, std::size_t offset) {
    return offset < bytes.size()
               ? sim::Bytes(bytes.begin() + static_cast<long>(offset), bytes.end())
               : sim::Bytes{};
}

// Bytes for a reader: a long run of zero bytes at the end is counted, not listed (the bytes
// themselves are what --bytes prints).
std::string shortBytes(const sim::Bytes& bytes) {
    constexpr std::size_t kLongestListedZeros = 8;
    std::size_t zeros = 0;
    // The bound is tested first, so the index cannot wrap below zero when the bytes are empty or
    // all zero.
    while (zeros < bytes.size() && bytes[bytes.size() - 1 - zeros] == 0) {
        ++zeros;
    }
    // Also takes the empty case. One byte 01 with 8 zeros after it is listed in full; with 27
    // zeros it becomes "01, then 27 zero bytes".
    if (zeros <= kLongestListedZeros) {
        return hexBytes(bytes);
    }
    // Without this case a run of only zeros would print as an empty list followed by ", then".
    if (zeros == bytes.size()) {
        return std::to_string(zeros) + " zero bytes";
    }
    const sim::Bytes head(bytes.begin(), bytes.end() - static_cast<long>(zeros));
    return hexBytes(head) + ", then " + std::to_string(zeros) + " zero bytes";
}

std::string addressText(const std::vector<std::uint16_t>& address) {
    std::string text;
    for (std::uint16_t w : address) {
        text += (text.empty() ? "" : " ") + hexNumber(w);
    }
    return "(" + text + ")";
}

// Accepts null, so a message the catalogue does not know simply counts as no setting.
bool isSettingLayout(const catalogue::Message* message) {
    return message != nullptr && message->layout != catalogue::Layout::Other;
}

}  // namespace

// Each check guards the reads after it, and the first mismatch gives nullopt, so callers can fall
// back to the undecoded form. In a returned result, message is never null.
std::optional<SettingRequest> settingRequest(const sim::Request& request) {
    const catalogue::Message* message =
        catalogue::findMessage(request.messageClass, request.messageId);
    const sim::Bytes& bytes = request.bytes;
    if (!isSettingLayout(message) || bytes.size() < kHeadSize ||
        word(bytes, 0) != kSettingHeadMarker) {
        return std::nullopt;
    }
    const std::uint16_t length = word(bytes, 1);
    // The length is in bytes: 8 means four address words, at words 2 to 5. A length of 14 would
    // mean seven and reach into word 8, so it is refused; up to 12 the reads stay inside the head
    // checked above.
    if (length == 0 || length % 2 != 0 || length / 2 > kMaxAddressWords) {
        return std::nullopt;
    }
    SettingRequest setting{message, {}, nullptr, 0, {}};
    for (std::size_t i = 0; i < length / 2u; ++i) {
        setting.address.push_back(word(bytes, 2 + i));
    }
    const bool update = message->layout == catalogue::Layout::SettingUpdate;
    // The size test comes first, so words 8 and 9 are known to exist when they are read here and
    // below.
    if (bytes.size() < (update ? kUpdateHeadSize : kInquirySize) ||
        word(bytes, 8) != (update ? kUpdateMarker : kInquiryMarker)) {
        return std::nullopt;
    }
    setting.sizeWord = word(bytes, 9);
    if (update) {
        setting.value = bytesFrom(bytes, kUpdateHeadSize);
        // Bytes beyond the stated size are cut off. A value shorter than stated stays short, so
        // sizeWord can exceed value.size().
        if (setting.value.size() > setting.sizeWord) {
            setting.value.resize(setting.sizeWord);
        }
    }
    // The session is part of the lookup, so the same address can have a name for one sender and
    // none for another.
    setting.name = catalogue::settingName(request.session, setting.address);
    return setting;
}

std::string describeRequest(const sim::Request& request) {
    if (const std::optional<SettingRequest> setting = settingRequest(request)) {
        std::string text = std::string(setting->message->what) + " " +
                           (setting->name != nullptr ? std::string(setting->name) + " " : "") +
                           addressText(setting->address);
        if (setting->message->layout == catalogue::Layout::SettingUpdate) {
            // Only the value is withheld for a confidential request; the setting's name and
            // address are still printed.
            return text + " = " +
                   (request.confidential ? kConfidential : shortBytes(setting->value));
        }
        return setting->sizeWord == 0 ? text : text + ", size " + std::to_string(setting->sizeWord);
    }
    const catalogue::Message* message =
        catalogue::findMessage(request.messageClass, request.messageId);
    // Chosen once for both forms below, so a confidential payload is hidden whether or not the
    // message is known.
    const std::string payload = request.confidential ? kConfidential : hexBytes(request.bytes);
    if (message != nullptr) {
        return request.size == 0 ? message->name : std::string(message->name) + ": " + payload;
    }
    return "class " + hexNumber(request.messageClass) + " id " + hexNumber(request.messageId) +
           ", size " + std::to_string(request.size) + ": " + payload;
}

std::string describeReply(const sim::Request& request) {
    const sim::Bytes& reply = request.reply;
    // Only the message's layout is asked for, so the reply is read by its marker even if the
    // request's own bytes did not decode as a setting. Under two bytes there is no marker word to
    // read.
    if (!isSettingLayout(catalogue::findMessage(request.messageClass, request.messageId)) ||
        reply.size() < 2) {
        return hexBytes(reply);
    }
    const std::uint16_t marker = word(reply, 0);
    const char* name = catalogue::nameOf(catalogue::replyMarkers(), marker);
    if (name == nullptr) {
        return "no known marker: " + hexBytes(reply);
    }
    // Copied into a string so that the comparisons below compare text, not pointers.
    const std::string text = name;
    if (text == "error") {
        const std::string more = reply.size() > 2 ? ": " + hexBytes(bytesFrom(reply, 2)) : "";
        // The settings store refuses an inquiry only of a setting it does not hold.
        const bool unknown =
            request.autoAnswered &&
            catalogue::findMessage(request.messageClass, request.messageId)->layout ==
                catalogue::Layout::SettingInquiry;
        return text + more + (unknown ? " (the simulated engine holds no such setting)" : "");
    }
    // Word 1 is read next and needs four bytes.
    if (reply.size() < 4) {
        return text + " (nothing after the marker)";
    }
    // For "ok" this word is compared with the number of data bytes; for "service" it is the status
    // number.
    const std::uint16_t second = word(reply, 1);
    const sim::Bytes rest = bytesFrom(reply, 4);
    const std::string restText = rest.empty() ? "" : ": " + shortBytes(rest);
    if (text == "ok") {
        // A matching size is left out as redundant: size 2 with 01 00 prints "ok: 01 00", but size
        // 4 with the same data prints "ok, size word 4: 01 00".
        if (second == rest.size()) {
            return text + restText;
        }
        return text + ", size word " + std::to_string(second) + (rest.empty() ? "" : restText);
    }
    if (text == "service") {
        // A status without a name in the catalogue is shown by number alone.
        const char* status = catalogue::nameOf(catalogue::serviceStatuses(), second);
        return text + " " + std::to_string(second) +
               (status != nullptr ? " \"" + std::string(status) + "\"" : "") + restText;
    }
    return text + restText;
}

std::string requestBytes(const sim::Request& request) {
    return "class " + hexNumber(request.messageClass) + " id " + hexNumber(request.messageId) +
           " size " + std::to_string(request.size) + ": " +
           (request.confidential ? kConfidential : hexBytes(request.bytes));
}

std::string withValueNames(const std::string& write) {
    // Static, so the pattern is compiled once. It must match the whole line; any other write, or a
    // number without a name, is returned unchanged.
    static const std::regex productName(R"(^setProductName\((\d+)\)$)");
    std::smatch match;
    if (std::regex_match(write, match, productName)) {
        const char* name = catalogue::nameOf(catalogue::productNames(),
                                             static_cast<std::uint32_t>(std::stoul(match[1])));
        if (name != nullptr) {
            return "setProductName(" + match[1].str() + " \"" + name + "\")";
        }
    }
    return write;
}

// Scans forward, growing a run from each start as far as it goes. Lines ending in (3), (4), (5)
// after the same call name fold into one line; (3), (4), (6) stay three lines.
std::vector<std::string> foldCountingRuns(const std::vector<std::string>& lines) {
    // A line's last number, with the text around it.
    struct Split {
        bool number = false;
        std::string before, after;
        long long value = 0;
    };
    const auto split = [](const std::string& line) {
        Split s;
        const std::size_t end = line.find_last_of("0123456789");
        if (end == std::string::npos) {
            return s;
        }
        std::size_t begin = end;
        // The cast matters because isdigit is undefined for negative char values.
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) {
            --begin;
        }
        // Numbers of 14 digits or more are not treated as counters, which keeps stoll below well
        // within long long.
        if (end - begin > 12) {
            return s;
        }
        s.before = line.substr(0, begin);
        s.after = line.substr(end + 1);
        // Only a call whose one argument is the number: "setPartCount(3)".
        s.number = !s.before.empty() && s.before.back() == '(' && s.after == ")";
        s.value = std::stoll(line.substr(begin, end - begin + 1));
        return s;
    };
    constexpr std::size_t kShortestRun = 3;
    std::vector<std::string> folded;
    // No step in the loop header: the body moves on by one line or by a whole run.
    for (std::size_t i = 0; i < lines.size();) {
        const Split first = split(lines[i]);
        std::size_t j = i + 1;
        while (first.number && j < lines.size()) {
            const Split next = split(lines[j]);
            // Comparing with the first value plus the distance makes a repeated, skipped or
            // falling number end the run.
            if (!next.number || next.before != first.before || next.after != first.after ||
                next.value != first.value + static_cast<long long>(j - i)) {
                break;
            }
            ++j;
        }
        if (j - i >= kShortestRun) {
            folded.push_back(lines[i] + " to " + lines[j - 1] + ": " + std::to_string(j - i) +
                             " calls counting up");
            // Continues at the line that ended the run, which may itself start another.
            i = j;
        } else {
            folded.push_back(lines[i]);
            ++i;
        }
    }
    return folded;
}

}  // namespace sornhost
