#pragma once
#include <cstdint>

namespace NES {

// Channel timers count up and wrap at their length: counter = (counter + 1) mod length. A
// counter left beyond a length that a register write just shortened continues from its
// remainder; only that rare case divides.

// The pulse and triangle timers (length = period + 1, 16-bit counter). Returns true when the
// counter wraps to 0, which moves the channel's sequence on.
inline bool stepSequencerTimer(uint16_t& counter, uint16_t period) {
    if (counter < period) [[likely]] {
        ++counter;
        return false;
    }
    counter =
        counter == period ? 0 : static_cast<uint16_t>(static_cast<uint16_t>(counter + 1) % (period + 1u));
    return counter == 0;
}

// The noise and DMC timers, whose length comes from a table.
inline int32_t nextCount(int32_t counter, uint32_t length) {
    const auto next = static_cast<uint32_t>(counter) + 1;
    if (next < length) [[likely]]
        return static_cast<int32_t>(next);
    return static_cast<int32_t>(next == length ? 0 : next % length);
}

// An 11-bit timer period from its low register byte and the low three bits of its high byte.
constexpr uint16_t periodFrom(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | ((high & 7) << 8));
}

} // namespace NES
