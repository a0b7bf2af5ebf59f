#pragma once
#include <cstdint>

#include "apu/envelope.h"
#include "apu/timer.h"

namespace NES {

class Serializer;

// A square-wave channel. Its four register bytes: control ($4000/$4004: duty in bits 6-7,
// halt, envelope), sweep ($4001/$4005), period low and length/period high.
struct Pulse {
    static constexpr uint8_t dutySequences[4][8] = {
        {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 1, 1, 0, 0, 0, 0, 0},
        {0, 1, 1, 1, 1, 0, 0, 0},
        {1, 0, 0, 1, 1, 1, 1, 1},
    };

    bool enabled = false;
    uint8_t length = 0;
    Envelope envelope;
    uint16_t period = 0;
    uint16_t counter = 0;
    uint8_t position = 0;
    uint8_t sweepDivider = 0;
    bool sweepReload = false;
    bool sweepMute = false;

    // `ticks` APU cycles of the timer, one step each.
    void run(uint64_t ticks) { runSequencerTimer(counter, position, 7, period, ticks); }

    // The level played during the last step: that of the position the step started from (the
    // position moved on in that step if it left the counter at 0).
    int8_t output(uint8_t control, uint8_t sweep) const {
        if (period < 8 || length == 0 || (sweepMute && (sweep & 0x80))) return 0;
        const auto volume = static_cast<int8_t>(envelope.volume(control));
        const uint8_t played = counter == 0 ? (position - 1) & 7 : position;
        return dutySequences[control >> 6][played] ? volume : static_cast<int8_t>(-volume);
    }

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

    // pulse.cpp: half-frame clock of the sweep unit; `negateBias` is what the negate form
    // subtracts beyond the shifted period (0 for pulse 1, 1 for pulse 2).
    void clockSweep(uint8_t sweep, uint16_t negateBias);
};

} // namespace NES
