// An engine event or reply made by a test, a fuzz target or a benchmark: the bytes in 32-bit
// elements as the library delivers them, and the size in bytes the message claims. The claimed
// size is the bytes' count unless given; a larger one tests a reader that must not trust it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sorni/sorni.h"

namespace zyn::iface::sorni::sim {

class TestMessage : public IMessage {
public:
    TestMessage(std::uint32_t id, const std::uint8_t* bytes, std::size_t count,
                std::uint32_t claimedSize)
        : mId(id), mSize(claimedSize), mData((count + 3) / 4) {
        if (count > 0) {
            std::memcpy(mData.data(), bytes, count);
        }
    }
    TestMessage(std::uint32_t id, const std::vector<std::uint8_t>& bytes)
        : TestMessage(id, bytes.data(), bytes.size(), static_cast<std::uint32_t>(bytes.size())) {}

    std::uint32_t getId() const override { return mId; }
    const Payload& getData(std::uint32_t& size) const override {
        size = mSize;
        return mData;
    }

private:
    std::uint32_t mId;
    std::uint32_t mSize;
    Payload mData;
};

}  // namespace zyn::iface::sorni::sim
