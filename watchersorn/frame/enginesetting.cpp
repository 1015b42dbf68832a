#include "frame/enginesetting.h"

#include "frame/pelk_common.h"

namespace zyn::tamsel::pelk_davix {

const std::uint8_t* EngineSettingDescriptor::valueBytes() const {
    if (size <= 4) {
        return reinterpret_cast<const std::uint8_t*>(&value);  // little-endian host
    }
    return reinterpret_cast<const std::uint8_t*>(value);
}

sorni::Payload makePayload(std::uint32_t bytes) {
    return sorni::Payload((bytes + 3) / 4, 0u);
}

namespace {

std::uint8_t* byteAt(sorni::Payload& payload, std::uint32_t offset, std::uint32_t count) {
    // Builders write only inside the payload they were given.
    if (static_cast<std::size_t>(offset) + count > payload.size() * 4) {
        PELK_FATAL(kFatalCode, "Payload too small: %u bytes needed, %u available", offset + count,
                   static_cast<unsigned>(payload.size() * 4));
    }
    return reinterpret_cast<std::uint8_t*>(payload.data()) + offset;
}

}  // namespace

void putWord(sorni::Payload& payload, std::uint32_t offset, std::uint16_t word) {
    std::uint8_t* p = byteAt(payload, offset, 2);
    p[0] = static_cast<std::uint8_t>(word & 0xFF);
    p[1] = static_cast<std::uint8_t>(word >> 8);
}

void putBytes(sorni::Payload& payload, std::uint32_t offset, const std::uint8_t* bytes,
              std::uint32_t count) {
    if (count == 0) {
        return;
    }
    std::uint8_t* p = byteAt(payload, offset, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        p[i] = bytes[i];
    }
}

void buildSettingRequest(const EngineSettingDescriptor& descriptor, sorni::Payload& payload) {
    // A descriptor addresses its setting with 1 to 4 words.
    if (descriptor.count < 1 || descriptor.count > 4) {
        PELK_FATAL(kFatalCode, "Setting %s has %u address words", descriptor.name,
                   static_cast<unsigned>(descriptor.count));
    }
    putWord(payload, 0, 0xFFFD);
    putWord(payload, 2, static_cast<std::uint16_t>(2 * descriptor.count));
    for (std::uint32_t i = 0; i < 6; ++i) {
        putWord(payload, 4 + 2 * i, i < descriptor.count ? descriptor.address[i] : 0);
    }
}

void buildSettingInquiry(const EngineSettingDescriptor& descriptor, sorni::Payload& payload) {
    buildSettingRequest(descriptor, payload);
    putWord(payload, 16, 0xFFFF);
    putWord(payload, 18, descriptor.size);
}

void buildSettingUpdate(const EngineSettingDescriptor& descriptor, sorni::Payload& payload) {
    buildSettingRequest(descriptor, payload);
    putWord(payload, 16, 0xFFFE);
    putWord(payload, 18, descriptor.size);
    putWord(payload, 20, 0);
    putWord(payload, 22, 0);
    putBytes(payload, kSettingUpdateHeadSize, descriptor.valueBytes(), descriptor.size);
}

ReplyWords::ReplyWords(const sorni::IMessage& message) : mData(message.getData(mSize)) {
    // Never trust the size beyond the elements the message holds.
    if (mSize > mData.size() * 4) {
        mSize = static_cast<std::uint32_t>(mData.size() * 4);
    }
}

std::uint16_t ReplyWords::operator[](std::size_t index) const {
    // Handlers test has() before they read a word.
    if (!has(index)) {
        PELK_FATAL(kFatalCode, "Reply word %u read past the end of a %u-byte reply",
                   static_cast<unsigned>(index), mSize);
    }
    const std::uint8_t* p = bytes() + 2 * index;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

const std::uint8_t* ReplyWords::bytes() const {
    return reinterpret_cast<const std::uint8_t*>(mData.data());
}

std::uint16_t ReplyWords::marker() const {
    if (!has(0)) {
        PELK_FATAL(kFatalCode, "Setting reply too short: %u bytes", mSize);
    }
    return (*this)[0];
}

boost::optional<std::uint16_t> ReplyWords::settingWord() const {
    if (marker() != YEZ_RETURN_MARKER) {
        return boost::none;
    }
    // An accepted reply holds its length word 2 and the value word.
    if (!has(1) || (*this)[1] != 2 || !has(2)) {
        PELK_FATAL(kFatalCode, "incorrect data length");
    }
    return (*this)[2];
}

UpdateOutcome updateOutcome(const ReplyWords& words) {
    const std::uint16_t marker = words.marker();
    switch (marker) {
        case YEZ_RETURN_MARKER:
            return UpdateOutcome::Ok;
        case YEZ_ERROR_MARKER:
            return UpdateOutcome::Failed;
        default:
            PELK_FATAL(kFatalCode, "Unexpected return marker 0x%x", unsigned{marker});
    }
}

int tracedSizeWord(const ReplyWords& words) {
    return words.has(1) ? words[1] : 0;
}

ReplyWords eventWords(const sorni::IMessage& message, std::uint32_t size, const char* sizeText) {
    ReplyWords words(message);
    if (words.sizeBytes() != size) {
        PELK_FATAL(kFatalCode, "%s", sizeText);
    }
    return words;
}

ReplyWords eventWords(const sorni::IMessage& message, std::uint32_t first, std::uint32_t last,
                      std::uint32_t size, const char* name) {
    const std::uint32_t id = message.getId();
    if (id < first || id > last) {
        PELK_FATAL(kFatalCode, "Unexpected SUID 0x%x for %s", static_cast<unsigned>(id), name);
    }
    ReplyWords words(message);
    if (words.sizeBytes() != size) {
        PELK_FATAL(kFatalCode, "Invalid size for %s", name);
    }
    return words;
}

}  // namespace zyn::tamsel::pelk_davix
