#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

#include "apu/dmc.h"
#include "apu/noise.h"
#include "apu/pulse.h"
#include "apu/triangle.h"

namespace NES {

class CPU;
class Serializer;

// The audio unit: two pulse channels, triangle, noise, DMC, the frame sequencer, and the
// blocks of mixed samples handed to Python. Channel settings are not decoded into copies: the
// units read their register bytes from the CPU memory image whenever they use them.
class APU {
  public:
    static constexpr int blockSamples = 1024;

    // Length-counter loads, indexed by bits 3-7 of the written value. Odd indices hold
    // index - 1 (index 1: 254); even ones are note lengths at two tempos, 10 shifted left by
    // (index / 2) mod 8 for the low nine of each sixteen, and two irregular triples above.
    static constexpr std::array<uint8_t, 32> lengthTable = [] {
        std::array<uint8_t, 32> table{};
        constexpr uint8_t irregular[2][3] = {{60, 14, 26}, {72, 16, 32}};
        for (int i = 0; i < 32; ++i) {
            if (i == 1)
                table[i] = 254;
            else if (i & 1)
                table[i] = static_cast<uint8_t>(i - 1);
            else if ((i & 0x0F) <= 8)
                table[i] = static_cast<uint8_t>(10 << ((i >> 1) & 7));
            else
                table[i] = irregular[i >> 4][((i & 0x0F) - 10) / 2];
        }
        return table;
    }();

    // state.cpp: every field a snapshot carries, the channels' and the sample blocks' too.
    void serialize(Serializer& serializer);

    // frame_sequencer.cpp: one APU cycle (two CPU cycles) and the units the sequencer clocks.
    void tick();
    // Runs the ticks due by the CPU cycle count `cycles` (while 2 x apuCycles is below it).
    // Between the ticks that act, stretches of ticks that only count are counted off at once.
    void runUntil(int64_t cycles);
    // Lazy catch-up, as for the PPU (PPU::owedDot): while the frame scheduler steps lazily,
    // the CPU cycle count the APU should have caught up with; the APU may stay behind it as
    // long as no tick in between is noticeable. Register writes, the $4015 read and a board's
    // register write (which may switch the bytes the DMC fetches) call catchUp first. The
    // lowest count otherwise: nothing is owed.
    int64_t owedCycles = std::numeric_limits<int64_t>::min();
    void catchUp() {
        if (owedCycles > 2 * apuCycles) [[unlikely]]
            runUntil(owedCycles);
    }
    // The apuCycles of the next tick that the CPU could notice without asking the APU: one on
    // which the DMC may fetch, since a fetch can raise the IRQ. The largest count when the DMC
    // cannot fetch before a register write.
    int64_t noticeableTick() const;
    // `mode` is $4017: bit 7 selects the five-step sequence, bit 6 inhibits the frame flag.
    // The phase is worked out only when the sequence has moved (a $4017 write, a CPU reset, a
    // mode byte written straight into the image) or an event is due; any other tick only
    // compares its count with the next event's, which spares it a 64-bit modulo.
    void clockFrameSequencer(uint8_t mode) {
        const int64_t elapsed = apuCycles - frameOrigin;
        if (elapsed == sequencerElapsed && bool(mode & 0x80) == sequencerFiveStep &&
            elapsed != nextEventElapsed) [[likely]] {
            sequencerElapsed = elapsed + 1;
            return;
        }
        runSequencer(elapsed, mode);
    }
    void clockEnvelopes();
    void clockLengthCounters();
    // Brings the pulse, triangle and noise timers through the ticks run so far. They run
    // lazily, many ticks in one go, whenever their length is about to change or a sample is
    // mixed: nothing else depends on them, so the samples are those of one step per tick.
    void runTimers();
    // triangle.cpp
    void clockLinearCounter();
    // pulse.cpp
    void clockSweeps();

    // registers.cpp: $4000-$4017 writes with side effects (the bus stores the byte afterwards,
    // so the image still holds the previous value here) and the $4015 status read.
    void writeRegister(uint16_t address, uint8_t value);
    uint8_t readStatus();

    // mixer.cpp: the sample the channels give now, and the mixing rule itself (pulse 1 + 2,
    // triangle, noise, DMC level x 2 - 128).
    int16_t mix();
    static int16_t mixLevels(int8_t pulses, float triangle, int32_t noise, int32_t delta);
    // Hands `fillBuffer` over as the newest block, replacing one not yet taken.
    void publishBlock();
    // Takes the published block if there is one: copies it to `out` and returns true.
    bool takeBlock(std::array<int16_t, blockSamples>& out);

    CPU* cpu = nullptr;
    Pulse pulse[2];
    Triangle triangle;
    Noise noise;
    DMC dmc;
    int64_t frameOrigin = 0;
    bool frameIrqFlag = false;
    int64_t apuCycles = 0;

    int32_t sampleRate = 44100;
    int32_t halfClock = 894886;
    int64_t samplesProduced = 0;
    std::array<int16_t, blockSamples> fillBuffer{};
    std::array<int16_t, blockSamples> readyBuffer{};
    std::atomic<bool> audioReady{false};

  private:
    // Ticks run since construction (unlike apuCycles, never rewound), how many of them the
    // lazy timers have been run through, and the noise mode byte they were run with.
    int64_t ticksRun = 0;
    int64_t timersRun = 0;
    uint8_t noiseMode = 0;

    // frame_sequencer.cpp. The elapsed count (apuCycles - frameOrigin) and the sequence length
    // the next tick is expected to continue from, and the elapsed count of the next phase that
    // clocks anything; a tick that does not match them has the phase worked out again.
    void runSequencer(int64_t elapsed, uint8_t mode);
    // After a tick: how many of the following ticks only count (the sequencer reaches no phase
    // that clocks, no sample falls due, the DMC neither fetches nor acts on an expiry of its
    // output timer); countOff runs that many at once.
    int64_t quietTicks();
    void countOff(int64_t ticks);
    int64_t sequencerElapsed = std::numeric_limits<int64_t>::min();
    bool sequencerFiveStep = false;
    int64_t nextEventElapsed = 0;

    // mixer.cpp. The producer decides whether a sample is due by comparing the tick count
    // with the tick at which the next sample falls due, worked out once per sample.
    void outputSample() {
        if (samplesProduced != scheduledSample) scheduleSample();
        if (apuCycles >= nextSampleTick) produceSample();
    }
    void scheduleSample();
    void produceSample();
    int64_t scheduledSample = std::numeric_limits<int64_t>::min(); // nextSampleTick is for this sample
    int64_t nextSampleTick = 0;
    // Held by the producer while it publishes and by takeBlock while it copies out, each time
    // for one 2 KiB copy only, so neither side can see half of the other's work.
    std::mutex blockLock;
};

} // namespace NES
