#pragma once
#include <cstdint>

namespace NES {

// Channel timers count up and wrap at their length: counter = (counter + 1) mod length. A
// counter left beyond a length that a register write just shortened continues from its
// remainder.

// `dividend` / `divisor` and the remainder. A run of one output sample's ticks mostly passes a
// timer's period at most once: a comparison or two then stand in for the division, which
// costs many times more cycles.
struct Quotient {
    uint64_t quotient;
    uint64_t remainder;
};
inline Quotient divideSmall(uint64_t dividend, uint32_t divisor) {
    if (dividend < divisor) return {0, dividend};
    if (dividend - divisor < divisor) return {1, dividend - divisor};
    return {dividend / divisor, dividend % divisor};
}

// Runs `steps` steps of a pulse or triangle timer (length = period + 1, 16-bit counter; the
// sequence position moves on whenever the counter wraps to 0) in one go. The counter and
// position come out as `steps` single steps leave them, for one division instead of a
// comparison per step.
inline void runSequencerTimer(uint16_t& counter, uint8_t& position, uint8_t positionMask, uint16_t period,
                              uint64_t steps) {
    if (steps == 0) return;
    const uint32_t length = period + 1u;
    if (counter > period) { // after a shortened period: one step continues from the remainder
        counter = static_cast<uint16_t>(static_cast<uint16_t>(counter + 1) % length);
        if (counter == 0) position = (position + 1) & positionMask;
        --steps;
    }
    const Quotient wraps = divideSmall(counter + steps, length);
    position = static_cast<uint8_t>((position + wraps.quotient) & positionMask);
    counter = static_cast<uint16_t>(wraps.remainder);
}

// The same, step by step through the steps that move the position on: `moved(step, position)`
// hears the index of each such step within the run and the position it reached.
template <typename Moved>
void runSequencerTimer(uint16_t& counter, uint8_t& position, uint8_t positionMask, uint16_t period,
                       uint64_t steps, Moved&& moved) {
    if (steps == 0) return;
    const uint32_t length = period + 1u;
    uint64_t step = 0;
    if (counter > period) { // after a shortened period: one step continues from the remainder
        counter = static_cast<uint16_t>(static_cast<uint16_t>(counter + 1) % length);
        if (counter == 0) {
            position = (position + 1) & positionMask;
            moved(step, position);
        }
        step = 1;
    }
    // From a counter of c, the position moves on in the (length - c)th step and every length
    // steps after it.
    for (uint64_t wrap = step + (length - counter) - 1; wrap < steps; wrap += length) {
        position = (position + 1) & positionMask;
        moved(wrap, position);
    }
    counter = static_cast<uint16_t>(divideSmall(counter + (steps - step), length).remainder);
}

// An 11-bit timer period from its low register byte and the low three bits of its high byte.
constexpr uint16_t periodFrom(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | ((high & 7) << 8));
}

} // namespace NES
