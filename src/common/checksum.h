#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NES {

// A 64-bit checksum, for telling damaged snapshots and other cartridges apart (not for
// defending against anyone). Eight lanes of 64-bit words each keep a running sum and a sum of
// the running sums: any change to one word changes its lane's sum, and moving words around
// changes the second sums. The lanes are independent, so the loop runs at the speed of memory;
// words are read little-endian, so every host agrees. Bytes may come in pieces of any size
// (the serializer feeds it as it writes, while the bytes are still in the nearest cache).
class Checksum {
  public:
    void update(const uint8_t* data, size_t size) {
        if (size == 0) return; // an empty piece may come with no pointer at all
        total += size;
        if (pendingBytes != 0) {
            const size_t taken = std::min(size, blockBytes - pendingBytes);
            std::memcpy(pending.data() + pendingBytes, data, taken);
            pendingBytes += taken;
            data += taken;
            size -= taken;
            if (pendingBytes < blockBytes) return;
            addBlocks(pending.data(), 1);
            pendingBytes = 0;
        }
        const size_t blocks = size / blockBytes;
        addBlocks(data, blocks);
        pendingBytes = size - blocks * blockBytes;
        std::memcpy(pending.data(), data + blocks * blockBytes, pendingBytes);
    }

    // Each lane's two sums, the bytes left over and the length folded through a 64-bit
    // finaliser (multiply-xorshift), so that every input bit reaches every output bit.
    uint64_t value() const {
        uint64_t result = mix(total);
        for (size_t lane = 0; lane < lanes; ++lane) result = mix(mix(result ^ sums[lane]) ^ sumsOfSums[lane]);
        for (size_t at = 0; at < pendingBytes; ++at) result = mix(result ^ pending[at]);
        return result;
    }

    static uint64_t mix(uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    }

    static constexpr size_t lanes = 8;
    static constexpr size_t blockBytes = lanes * 8;

  private:
    // checksum.cpp
    void addBlocks(const uint8_t* data, size_t blocks);

    uint64_t sums[lanes] = {};
    uint64_t sumsOfSums[lanes] = {};
    std::array<uint8_t, blockBytes> pending{};
    size_t pendingBytes = 0;
    uint64_t total = 0;
};

inline uint64_t checksum(const uint8_t* data, size_t size) {
    Checksum sum;
    sum.update(data, size);
    return sum.value();
}

} // namespace NES
