#pragma once
#include <cstdint>

#include "apu/timer.h"

namespace NES {

class CPU;
class Serializer;

// The delta-modulation channel: plays 1-bit deltas fetched from CPU memory, each bit moving a
// 7-bit level up or down by 2. Registers: $4010 control (bit 7 IRQ enable, bit 6 loop, bits
// 0-3 rate), $4011 direct load, $4012 sample address, $4013 sample length.
struct DMC {
    // In CPU cycles; the output timer counts APU cycles, half as many.
    static constexpr uint16_t rates[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                           190, 160, 142, 128, 106, 84,  72,  54};

    bool enabled = false;
    uint8_t control = 0;
    int32_t level = 0;
    int32_t directLoad = -1; // -1: none pending
    uint16_t sampleAddress = 0;
    uint16_t sampleLength = 0;
    uint16_t currentAddress = 0;
    int32_t bytesRemaining = 0;
    uint8_t shiftRegister = 0;
    int32_t bitsRemaining = 0;
    bool silence = true;
    bool bufferEmpty = true;
    int32_t counter = 0;

    void step(CPU& cpu) {
        if (fetchDue()) fetch(cpu);
        if (counter == 0) clockOutput();
        counter = nextCount(counter, timerLength());
    }
    bool fetchDue() const { return enabled && bufferEmpty && bytesRemaining != 0; }
    // Ticks per expiry of the output timer.
    uint32_t timerLength() const { return rates[control & 0x0F] / 2u; }
    // An expiry changes nothing: no direct load waits and no bits are played.
    bool idle() const { return directLoad < 0 && silence; }

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

    // dmc.cpp
    void fetch(CPU& cpu);
    void clockOutput();
};

} // namespace NES
