#pragma once
#include <cstdint>

namespace NES {

// Every channel timer counts up and wraps at its length. A counter left beyond a length that
// a register write just shortened continues from its remainder; the division only runs then,
// so the common case costs one comparison.
constexpr uint32_t wrapTimer(uint32_t next, uint32_t length) {
    if (next < length) return next;
    return next == length ? 0 : next % length;
}

// An 11-bit timer period from its low register byte and the low three bits of its high byte.
constexpr uint16_t periodFrom(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | ((high & 7) << 8));
}

} // namespace NES
