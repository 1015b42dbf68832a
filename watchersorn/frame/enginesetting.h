// Engine settings as the engine protocol addresses them: the constant descriptor of a setting,
// the request payloads built from it, the message classes and ids, and the reply words.
#pragma once

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/pelk_common.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

struct EngineSettingDescriptor {
    const char* name;     // as traces show it
    bool flag;            // the inquiry or update id is the base id + 1
    std::int32_t kind;    // 0, 1 or 2; read by the static settings only
    std::uint16_t count;  // address words in use, 1 to 4
    std::uint16_t address[4];
    std::uint16_t size;  // value size in bytes
    // The value itself (its first `size` bytes, little-endian) when `size` is at most 4,
    // otherwise the address of `size` bytes of value.
    std::uintptr_t value;

    // The value's bytes: inline or pointed to.
    const std::uint8_t* valueBytes() const;
};

// Message classes and ids.
constexpr std::uint16_t kSettingClass = 0x100;
constexpr std::uint16_t kServiceConcClass = 0x1B0;
constexpr std::uint16_t YZ_SETTING_INQUIRY = 0x2F0;
constexpr std::uint16_t YZ_SETTING_UPDATE = 0x3F0;
constexpr std::uint16_t YZ_SETTING_INIT = 0xC0F1;
constexpr std::uint16_t YZ_SERVICE_START = 0xF0;
constexpr std::uint16_t kTonerBottleEject = 3;
constexpr std::uint16_t YZ_TXUSER_CONC_START = 0x50;
constexpr std::uint16_t YZ_TXUSER_CONC_END = 0x51;
constexpr std::uint16_t YZ_TXUSER_CONC_PRINT1_E = 0x55;
constexpr std::uint16_t YZ_TXUSER_CONC_SAVE = 0x5C;

// Request layouts, in bytes.
constexpr std::uint32_t kSettingRequestHeadSize = 16;
constexpr std::uint32_t kSettingInquirySize = 20;
constexpr std::uint32_t kSettingUpdateHeadSize = 24;

// Reply return markers (word 0 of a reply).
constexpr std::uint16_t YEZ_RETURN_MARKER = 0xFFFF;
constexpr std::uint16_t YEZ_ERROR_MARKER = 0xFFF0;
constexpr std::uint16_t YEZ_SERVICE_MARKER = 0xFFF1;

// Service status (word 1 after the service marker).
constexpr std::uint16_t kServiceStartOk = 1;
constexpr std::uint16_t kServiceAbnormalStart = 2;
constexpr std::uint16_t kServiceCompleted = 3;

// A zero-filled payload of the fewest 32-bit elements that hold `bytes` bytes.
sorni::Payload makePayload(std::uint32_t bytes);

// Little-endian 16-bit word access to a payload's bytes. Writing outside the payload is a
// broken contract (fatal).
void putWord(sorni::Payload& payload, std::uint32_t offset, std::uint16_t word);
void putBytes(sorni::Payload& payload, std::uint32_t offset, const std::uint8_t* bytes,
              std::uint32_t count);

// Request builders: fill the first bytes of a zero-filled payload from one descriptor; none
// allocates. The payload must hold the layout (fatal otherwise).
void buildSettingRequest(const EngineSettingDescriptor& descriptor, sorni::Payload& payload);
void buildSettingInquiry(const EngineSettingDescriptor& descriptor, sorni::Payload& payload);
void buildSettingUpdate(const EngineSettingDescriptor& descriptor, sorni::Payload& payload);

// Message ids of an inquiry or update of the descriptor.
inline std::uint16_t inquiryId(const EngineSettingDescriptor& d) {
    return static_cast<std::uint16_t>(YZ_SETTING_INQUIRY + (d.flag ? 1 : 0));
}
inline std::uint16_t updateId(const EngineSettingDescriptor& d) {
    return static_cast<std::uint16_t>(YZ_SETTING_UPDATE + (d.flag ? 1 : 0));
}

// Reads a reply's payload as little-endian 16-bit words, within its size only.
class ReplyWords {
public:
    explicit ReplyWords(const sorni::IMessage& message);
    std::uint32_t sizeBytes() const { return mSize; }
    // Whole words the reply holds.
    std::size_t count() const { return mSize / 2; }
    bool has(std::size_t index) const { return index < count(); }
    // Word `index`; reading past the end is a broken contract (fatal): test has() first.
    std::uint16_t operator[](std::size_t index) const;
    // The reply's bytes from `offset`, as far as it holds them.
    const std::uint8_t* bytes() const;

    // Word 0, the return marker of a setting reply. Every reply starts with its marker: one too
    // short to hold it (under 2 bytes) is a protocol violation (fatal "Setting reply too short").
    std::uint16_t marker() const;

    // The value word of a reply to a one-word setting inquiry (marker, length word 2, value).
    // None when the engine did not accept the inquiry (another marker). A reply without a
    // marker is a protocol violation (fatal), and so is an accepted one with another length
    // word or without its value (fatal "incorrect data length").
    boost::optional<std::uint16_t> settingWord() const;

private:
    const sorni::Payload& mData;
    std::uint32_t mSize;
};

// What the reply to a setting update says, by its marker alone: the engine wrote the value (the
// return marker) or refused it (the error marker). A reply too short for its marker, or with
// any other marker, is a protocol violation (fatal "Setting reply too short", "Unexpected return
// marker 0x%x"). The size word after the marker is only traced.
enum class UpdateOutcome { Ok, Failed };
UpdateOutcome updateOutcome(const ReplyWords& words);

// Word 1 of a reply as its traces show it: 0 for a reply that ends after its marker.
int tracedSizeWord(const ReplyWords& words);

// An engine event's payload words, once its size is the one its kind has: another size is a
// protocol violation (fatal with `sizeText`, which names the message).
ReplyWords eventWords(const sorni::IMessage& message, std::uint32_t size, const char* sizeText);
// The same for an event whose handler serves only the sub-units `first` to `last`: another
// sub-unit is checked first and is a protocol violation too (fatal "Unexpected SUID 0x%x for
// <name>"); the size text is "Invalid size for <name>".
ReplyWords eventWords(const sorni::IMessage& message, std::uint32_t first, std::uint32_t last,
                      std::uint32_t size, const char* name);

}  // namespace zyn::tamsel::pelk_davix
