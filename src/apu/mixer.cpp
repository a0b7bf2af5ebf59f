#include <algorithm>
#include <cmath>
#include <cstdint>

#include "apu/apu.h"
#include "cpu/cpu.h"

namespace NES {

// Sample k (counting from 0) is due on the first tick c with
// sampleRate * c / halfClock (truncated toward zero) > k, i.e. >= k + 1. Solving that once per
// sample spares every tick a 64-bit division and gives exactly the same ticks; in order, each
// sample's solution follows from the last one's without dividing again.
void APU::scheduleSample() {
    scheduledSample = samplesProduced;
    const int64_t wanted = samplesProduced + 1;
    const auto ceilDiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; }; // a >= 0, b > 0
    if (wanted <= 0) {
        // Only reachable when the count was set below zero; truncation toward zero makes the
        // due count already reach `wanted` somewhat before tick 0.
        samplesPerTick = static_cast<double>(sampleRate) / halfClock;
        nextSampleTick = 1 - ceilDiv((1 - wanted) * halfClock, sampleRate);
        due.wanted = 0;
        return;
    }
    if (wanted == due.wanted + 1 && due.wanted > 0 && due.rate == sampleRate && due.clock == halfClock) {
        due.quotient += due.stepQuotient;
        due.remainder += due.stepRemainder;
        if (due.remainder >= sampleRate) {
            due.remainder -= sampleRate;
            ++due.quotient;
        }
    } else {
        samplesPerTick = static_cast<double>(sampleRate) / halfClock;
        const int64_t numerator = wanted * halfClock;
        due = {0,
               numerator / sampleRate,
               numerator % sampleRate,
               halfClock / sampleRate,
               halfClock % sampleRate,
               sampleRate,
               halfClock};
    }
    due.wanted = wanted;
    nextSampleTick = due.quotient + (due.remainder != 0 ? 1 : 0);
}

// The boundary test comes before the store, so the first publication hands out the zero block
// the buffer starts with, and each later one the 1024 samples just completed.
void APU::produceSample() {
    const auto index = static_cast<size_t>(samplesProduced & (blockSamples - 1));
    if (index == 0) publishBlock();
    // The cartridge's channels join the console's before the console's output filters.
    const float extra = expansion ? expansion->levelAt(2 * apuCycles) : 0.0f;
    fillBuffer[index] = audioFiltering
                            ? filteredSample(extra)
                            : static_cast<int16_t>(std::clamp<float>(mix() + extra, INT16_MIN, INT16_MAX));
    ++samplesProduced;
}

// The synthesis has heard every level change up to this tick once the timers have run.
int16_t APU::filteredSample(float expansionLevel) {
    runHeardTimers();
    const long value = std::lrint(outputFilter.apply(synth.nextSample() + expansionLevel));
    return static_cast<int16_t>(std::clamp<long>(value, INT16_MIN, INT16_MAX));
}

std::array<float, 5> APU::nextLevels() const {
    const uint8_t* registers = cpu->memory.data() + 0x4000;
    const auto pulseLevel = [&](int channel) {
        const Pulse& unit = pulse[channel];
        return unit.enabled ? unit.nextLevel(registers[4 * channel], registers[4 * channel + 1]) * pulseGain
                            : 0.0;
    };
    return {static_cast<float>(pulseLevel(0)), static_cast<float>(pulseLevel(1)),
            static_cast<float>(triangle.enabled ? triangle.nextLevel() * triangleGain : 0.0),
            static_cast<float>(noise.enabled ? noise.output(registers[0x0C]) * noiseGain : 0.0),
            static_cast<float>(dmc.enabled ? (dmc.level * 2 - 128) * deltaGain : 0.0)};
}

void APU::refreshLevels() {
    levelsStale = false;
    runTimers();
    const std::array<float, 5> levels = nextLevels();
    for (const Channel channel : {pulse1Channel, pulse2Channel, triangleChannel, noiseChannel, deltaChannel})
        hear(channel, levels[channel], static_cast<double>(apuCycles));
}

void APU::setAudioFiltering(bool enabled) {
    runTimers(); // the ticks so far, as they were heard
    audioFiltering = enabled;
    levelsStale = false;
    if (!enabled) return;
    heardLevels = nextLevels();
    double sum = 0.0;
    for (const float level : heardLevels) sum += level;
    synth.reset(sum);
    outputFilter.reset(static_cast<float>(sum));
}

// The producer never waits for Python: takeBlock holds the lock only while it copies the
// block out, never while it builds Python objects. An untaken block is simply replaced.
void APU::publishBlock() {
    std::lock_guard lock(blockLock);
    readyBuffer = fillBuffer;
    audioReady.store(true, std::memory_order_release);
}

bool APU::takeBlock(std::array<int16_t, blockSamples>& out) {
    if (!audioReady.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(blockLock);
    // Tested again under the lock: the flag and the block it announces change together.
    if (!audioReady.exchange(false, std::memory_order_acq_rel)) return false;
    out = readyBuffer;
    return true;
}

int16_t APU::mix() {
    runTimers();
    const uint8_t* registers = cpu->memory.data() + 0x4000;
    const auto pulses =
        static_cast<int8_t>((pulse[0].enabled ? pulse[0].output(registers[0x00], registers[0x01]) : 0) +
                            (pulse[1].enabled ? pulse[1].output(registers[0x04], registers[0x05]) : 0));
    return mixLevels(pulses, triangle.enabled ? triangle.output() : 0.0f,
                     noise.enabled ? noise.output(registers[0x0C]) : 0,
                     dmc.enabled ? dmc.level * 2 - 128 : 0);
}

// Linear weights; the sums are made in double precision and rounded to single precision at
// two fixed points. Each product is its own statement so that no compiler fuses a product
// into a sum (which would round once less and change samples).
int16_t APU::mixLevels(int8_t pulses, float triangle, int32_t noise, int32_t delta) {
    const double noiseTerm = noise * noiseWeight;
    const double triangleTerm = triangle * triangleWeight;
    const double deltaTerm = delta * deltaWeight;
    const auto x = static_cast<float>(noiseTerm + triangleTerm + deltaTerm);
    const double pulseTerm = pulses * pulseWeight;
    const auto y = static_cast<float>(x + pulseTerm);
    return static_cast<int16_t>(static_cast<int32_t>(y * 32767.0f));
}

} // namespace NES
