#include "apu/frame_sequencer.h"

#include <algorithm>
#include <span>

namespace NES {

namespace {

// Ticks from phase 0 of a sequence to each of its clocks.
constexpr int64_t firstQuarter = 3728;
constexpr int64_t firstHalf = 7456;
constexpr int64_t thirdQuarter = 11185;
constexpr int64_t fourStepLast = FrameSequencer::fourStepLength - 1;
constexpr int64_t fiveStepLast = FrameSequencer::fiveStepLength - 1;

uint8_t clocksAt(int64_t phase, bool fiveStep) {
    constexpr uint8_t both = FrameSequencer::quarterFrame | FrameSequencer::halfFrame;
    if (phase == firstQuarter || phase == thirdQuarter) return FrameSequencer::quarterFrame;
    if (phase == firstHalf || phase == (fiveStep ? fiveStepLast : fourStepLast)) return both;
    if (!fiveStep && phase == FrameSequencer::interruptPhase) return FrameSequencer::frameInterrupt;
    return 0;
}

// The phase of the first clock after `phase`, counted on into the next sequence.
int64_t nextClockPhase(int64_t phase, bool fiveStep) {
    static constexpr int64_t fourStep[] = {firstQuarter, firstHalf, thirdQuarter,
                                           FrameSequencer::interruptPhase, fourStepLast};
    static constexpr int64_t fiveStepClocks[] = {firstQuarter, firstHalf, thirdQuarter, fiveStepLast};
    const auto clocks =
        fiveStep ? std::span<const int64_t>(fiveStepClocks) : std::span<const int64_t>(fourStep);
    for (const int64_t clock : clocks)
        if (phase < clock) return clock;
    return (fiveStep ? FrameSequencer::fiveStepLength : FrameSequencer::fourStepLength) + firstQuarter;
}

} // namespace

void FrameSequencer::write(uint8_t value, int64_t cycle) {
    // The effect comes at the odd cycle three or four cycles on; the sequence starts with the
    // tick after it.
    restartTick = (cycle + 5) >> 1;
    restartMode = value;
    nextEventTick = std::min(nextEventTick, restartTick);
    interruptTick = std::min(interruptTick, restartTick);
}

uint8_t FrameSequencer::work(int64_t tick) {
    uint8_t clocks = 0;
    // A restart lies at most two ticks after its write; one further away was written before
    // the tick count was rewound by a CPU reset, and is due now.
    if (restartTick != noTick && (tick >= restartTick || restartTick - tick > 2)) {
        origin = tick;
        fiveStep = restartMode & 0x80;
        restartTick = noTick;
        // The five-step mode clocks every unit at once.
        if (fiveStep) clocks = quarterFrame | halfFrame;
    }
    const int64_t length = fiveStep ? fiveStepLength : fourStepLength;
    int64_t phase = (tick - origin) % length;
    if (phase < 0) phase += length; // before the origin, after a CPU reset rewound the count
    clocks |= clocksAt(phase, fiveStep);

    expectedTick = tick + 1;
    nextEventTick = std::min(tick + nextClockPhase(phase, fiveStep) - phase, restartTick);
    interruptTick = fiveStep                 ? noTick
                    : phase < interruptPhase ? tick + interruptPhase - phase
                                             : tick + length - phase + interruptPhase;
    interruptTick = std::min(interruptTick, restartTick);
    return clocks;
}

} // namespace NES
