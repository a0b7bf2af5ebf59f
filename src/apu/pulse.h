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
    // The same for a channel heard at `volume` (above 0; audibleVolume), telling
    // `hear(tick, level)` the level from each tick on at which it changes position, for the
    // ticks numbered from `first`.
    template <typename Hear>
    void run(uint64_t ticks, int64_t first, int8_t volume, uint8_t control, Hear&& hear) {
        const uint8_t* duty = dutySequences[control >> 6];
        // A step plays the position it starts from: a position reached in tick t sounds from t + 1.
        runSequencerTimer(counter, position, 7, period, ticks, [&](uint64_t step, uint8_t reached) {
            hear(first + static_cast<int64_t>(step) + 1,
                 duty[reached] ? volume : static_cast<int8_t>(-volume));
        });
    }

    // The level played during the last step: that of the position the step started from (the
    // position moved on in that step if it left the counter at 0).
    int8_t output(uint8_t control, uint8_t sweep) const {
        const uint8_t played = counter == 0 ? (position - 1) & 7 : position;
        return levelAt(played, control, sweep);
    }
    // The level of the next step, unless the timer moves the position in it.
    int8_t nextLevel(uint8_t control, uint8_t sweep) const { return levelAt(position, control, sweep); }

    int8_t audibleVolume(uint8_t control, uint8_t sweep) const {
        if (period < 8 || length == 0 || (sweepMute && (sweep & 0x80))) return 0;
        return static_cast<int8_t>(envelope.volume(control));
    }
    int8_t levelAt(uint8_t step, uint8_t control, uint8_t sweep) const {
        const int8_t volume = audibleVolume(control, sweep);
        return dutySequences[control >> 6][step] ? volume : static_cast<int8_t>(-volume);
    }

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

    // pulse.cpp: half-frame clock of the sweep unit; `negateBias` is what the negate form
    // subtracts beyond the shifted period (0 for pulse 1, 1 for pulse 2).
    void clockSweep(uint8_t sweep, uint16_t negateBias);
};

} // namespace NES
