#pragma once
#include <cstdint>

#include "apu/envelope.h"
#include "apu/timer.h"

namespace NES {

class Serializer;

// The noise channel: a 15-bit linear-feedback shift register. Register bytes: $400C control
// (halt, envelope), $400E mode (bit 7) and period index (bits 0-3), $400F length.
struct Noise {
    // In CPU cycles; the timer counts APU cycles, half as many.
    static constexpr uint16_t periods[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                             202, 254, 380, 508, 762, 1016, 2034, 4068};

    bool enabled = false;
    uint8_t length = 0;
    Envelope envelope;
    uint16_t shiftRegister = 1;
    int32_t counter = 0;

    // `ticks` APU cycles with the mode byte $400E: a tick that finds the counter at 0 steps the
    // shift register, then the counter moves on. The ticks that find it at 0 are counted, not
    // visited: the shift register steps that many times in a row.
    void run(uint64_t ticks, uint8_t mode) {
        runShifts(ticks, mode, [](uint64_t) {});
    }
    // The same, telling `hear(tick, level)` each new level and its tick, numbered from `first`.
    template <typename Hear>
    void run(uint64_t ticks, uint8_t mode, int64_t first, uint8_t control, Hear&& hear) {
        const int8_t volume = length != 0 ? static_cast<int8_t>(envelope.volume(control)) : 0;
        if (volume == 0) return run(ticks, mode);
        runShifts(ticks, mode, [&](uint64_t tick) {
            hear(first + static_cast<int64_t>(tick), (shiftRegister & 1) ? int8_t{0} : volume);
        });
    }

    // Never negative: the noise plays its volume while bit 0 is clear, silence otherwise.
    int8_t output(uint8_t control) const {
        return (length != 0 && !(shiftRegister & 1)) ? static_cast<int8_t>(envelope.volume(control)) : 0;
    }

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

  private:
    // `shifted(tick)` hears the index within the run of each tick that steps the register.
    template <typename Shifted> void runShifts(uint64_t ticks, uint8_t mode, Shifted&& shifted) {
        if (ticks == 0) return;
        const uint32_t length = periods[mode & 0x0F] / 2u;
        auto count = static_cast<uint32_t>(counter);
        uint64_t tick = 0;
        if (count >= length) { // after a shortened period: one tick continues from the remainder
            count = (count + 1) % length;
            tick = 1;
        }
        // Mode 1 taps bit 6 instead of bit 1, giving the short 93-step metallic sequence.
        const unsigned tap = (mode & 0x80) ? 6 : 1;
        // Tick `tick` + t finds the counter at (count + t) mod length.
        for (uint64_t atZero = tick + (count == 0 ? 0 : length - count); atZero < ticks; atZero += length) {
            const unsigned feedback = (shiftRegister ^ (shiftRegister >> tap)) & 1;
            shiftRegister = static_cast<uint16_t>(((shiftRegister & 0x7FFF) | (feedback << 15)) >> 1);
            shifted(atZero);
        }
        counter = static_cast<int32_t>((count + (ticks - tick)) % length);
    }
};

} // namespace NES
