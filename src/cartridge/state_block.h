#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace NES {

// Register values in a mapper's save-state block are little-endian, whatever the host.
template <typename T> void storeLittleEndian(uint8_t* at, T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <typename T> T loadLittleEndian(const uint8_t* at) {
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(at[i]) << (8 * i);
    return static_cast<T>(bits);
}

} // namespace NES
