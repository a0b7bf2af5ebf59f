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

void clockLength(bool enabled, uint8_t& length, bool halt) {
    if (!enabled)
        length = 0;
    else if (length != 0 && !halt)
        --length;
}

} // namespace

void APU::tick() {
    const uint8_t* registers = cpu->memory.data() + 0x4000;
    clockFrameSequencer();
    pulse[0].step(registers[0x00], registers[0x01]);
    pulse[1].step(registers[0x04], registers[0x05]);
    triangle.step();
    triangle.step();
    noise.step(registers[0x0C], registers[0x0E]);
    dmc.step(*cpu);
    outputSample();
    ++apuCycles;
}

// $4017 bit 7 selects the five-step sequence, bit 6 inhibits the frame flag.
void APU::clockFrameSequencer() {
    const uint8_t mode = cpu->memory[0x4017];
    switch (phaseOf(apuCycles - frameOrigin, mode & 0x80)) {
    case firstQuarter:
    case thirdQuarter:
        clockEnvelopes();
        clockLinearCounter();
        break;
    case firstHalf:
        clockEnvelopes();
        clockLinearCounter();
        clockLengthCounters();
        clockSweeps();
        break;
    case 0:
        clockEnvelopes();
        clockLinearCounter();
        clockLengthCounters();
        clockSweeps();
        // The flag is only polled through $4015: it raises no interrupt in this model.
        if (!(mode & 0xC0)) frameIrqFlag = true;
        break;
    default: break;
    }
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
