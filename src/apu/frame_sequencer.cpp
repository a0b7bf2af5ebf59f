#include <algorithm>

#include "apu/apu.h"
#include "cpu/cpu.h"

namespace NES {

namespace {

// Sequencer phases, in APU cycles from the start of a sequence.
constexpr int64_t fourStepLength = 14916;
constexpr int64_t fiveStepLength = 18640;
constexpr int64_t firstQuarter = 3729;
constexpr int64_t firstHalf = 7458;
constexpr int64_t thirdQuarter = 11187;

// The phase within a sequence; also well defined before the origin (after a CPU reset rewinds
// the cycle count). The divisors are constants, so this costs multiplications, not a division.
int64_t phaseOf(int64_t elapsed, bool fiveStep) {
    const int64_t phase = fiveStep ? elapsed % fiveStepLength : elapsed % fourStepLength;
    return phase < 0 ? phase + (fiveStep ? fiveStepLength : fourStepLength) : phase;
}

// Ticks from `phase` to the next phase that clocks anything (0 when `phase` itself does).
int64_t ticksToEvent(int64_t phase, bool fiveStep) {
    for (const int64_t event : {int64_t{0}, firstQuarter, firstHalf, thirdQuarter})
        if (phase <= event) return event - phase;
    return (fiveStep ? fiveStepLength : fourStepLength) - phase;
}

void clockLength(bool enabled, uint8_t& length, bool halt) {
    if (!enabled)
        length = 0;
    else if (length != 0 && !halt)
        --length;
}

} // namespace

// The DMC is the only channel stepped every tick, since its fetches and interrupt reach the
// CPU; the other timers run lazily (runTimers) and the levels are worked out when a sample is
// mixed, which gives the same samples for a fraction of the work.
void APU::tick() {
    const uint8_t* registers = cpu->memory.data() + 0x4000;
    clockFrameSequencer(registers[0x17]);
    // The noise timer reads $400E every tick: a new byte, also one written straight into the
    // image, takes effect from this tick on.
    if (registers[0x0E] != noiseMode) [[unlikely]] {
        runTimers();
        noiseMode = registers[0x0E];
    }
    ++ticksRun;
    dmc.step(*cpu);
    outputSample();
    ++apuCycles;
}

void APU::runUntil(int64_t cycles) {
    const int64_t target = (cycles + 1) >> 1; // the least tick count with 2 x count >= cycles
    while (apuCycles < target) {
        tick();
        const int64_t quiet = std::min(target - apuCycles, quietTicks());
        if (quiet > 0) countOff(quiet);
    }
}

// Right after a tick the sequencer has taken the mode byte, which stays as it is until the next
// register write, and sequencerElapsed is the elapsed count of the next tick.
int64_t APU::quietTicks() {
    if (samplesProduced != scheduledSample) scheduleSample();
    int64_t quiet = std::min(nextEventElapsed - sequencerElapsed, nextSampleTick - apuCycles);
    if (dmc.fetchDue()) return 0;
    const auto counter = static_cast<uint32_t>(dmc.counter);
    const uint32_t length = dmc.timerLength();
    if (counter >= length) return 0; // after a rate change: one step continues from the remainder
    if (!dmc.idle()) quiet = std::min<int64_t>(quiet, counter == 0 ? 0 : length - counter);
    return quiet;
}

void APU::countOff(int64_t ticks) {
    apuCycles += ticks;
    ticksRun += ticks;
    sequencerElapsed += ticks;
    const uint32_t length = dmc.timerLength();
    dmc.counter =
        static_cast<int32_t>((static_cast<uint64_t>(dmc.counter) + static_cast<uint64_t>(ticks)) % length);
}

int64_t APU::noticeableTick() const {
    if (!dmc.enabled || dmc.bytesRemaining == 0) return std::numeric_limits<int64_t>::max();
    if (dmc.bufferEmpty) return apuCycles;
    // The buffer empties only at an expiry of the output timer; the fetch comes a tick later.
    const auto counter = static_cast<uint32_t>(dmc.counter);
    const uint32_t length = dmc.timerLength();
    if (counter >= length) return apuCycles;
    return apuCycles + (counter == 0 ? 0 : length - counter) + 1;
}

void APU::runTimers() {
    const auto ticks = static_cast<uint64_t>(ticksRun - timersRun);
    timersRun = ticksRun;
    pulse[0].run(ticks);
    pulse[1].run(ticks);
    triangle.run(ticks);
    noise.run(ticks, noiseMode);
}

void APU::runSequencer(int64_t elapsed, uint8_t mode) {
    const bool fiveStep = mode & 0x80;
    sequencerElapsed = elapsed + 1;
    sequencerFiveStep = fiveStep;
    const int64_t phase = phaseOf(elapsed, fiveStep);
    const int64_t wait = ticksToEvent(phase, fiveStep);
    nextEventElapsed = elapsed + wait;
    if (wait != 0) return;

    nextEventElapsed = elapsed + 1 + ticksToEvent(phaseOf(elapsed + 1, fiveStep), fiveStep);
    clockEnvelopes();
    clockLinearCounter();
    if (phase == firstQuarter || phase == thirdQuarter) return;
    clockLengthCounters();
    clockSweeps();
    // The flag is only polled through $4015: it raises no interrupt in this model.
    if (phase == 0 && !(mode & 0xC0)) frameIrqFlag = true;
}

void APU::clockEnvelopes() {
    pulse[0].envelope.clock(cpu->memory[0x4000]);
    pulse[1].envelope.clock(cpu->memory[0x4004]);
    noise.envelope.clock(cpu->memory[0x400C]);
}

// A disabled channel is held silent here even if a length was loaded while it was off.
void APU::clockLengthCounters() {
    clockLength(pulse[0].enabled, pulse[0].length, cpu->memory[0x4000] & 0x20);
    clockLength(pulse[1].enabled, pulse[1].length, cpu->memory[0x4004] & 0x20);
    clockLength(triangle.enabled, triangle.length, cpu->memory[0x4008] & 0x80);
    clockLength(noise.enabled, noise.length, cpu->memory[0x400C] & 0x20);
}

} // namespace NES
