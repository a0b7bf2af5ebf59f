#include "apu/dmc.h"

#include "cpu/cpu.h"

namespace NES {

// The fetch reads through the bus without telling the mapper: the sample read is invisible to
// boards that watch the CPU's reads, and it steals no CPU cycles in this model.
void DMC::fetch(CPU& cpu) {
    const uint8_t byte = cpu.read(currentAddress, false);
    currentAddress = currentAddress == 0xFFFF ? 0x8000 : static_cast<uint16_t>(currentAddress + 1);
    if (--bytesRemaining == 0 && (control & 0x40)) {
        currentAddress = sampleAddress;
        bytesRemaining = sampleLength;
    }
    if (bytesRemaining == 0 && (control & 0x80)) cpu.assertIrq(CPU::dmcIrq);
    shiftRegister = byte;
    bitsRemaining = 8;
    silence = false;
    bufferEmpty = false;
}

// One expiry of the output timer.
void DMC::clockOutput() {
    if (directLoad >= 0) {
        level = directLoad;
        directLoad = -1;
        return;
    }
    if (silence) return;
    if (shiftRegister & 1) {
        if (level + 2 <= 127) level += 2;
    } else if (level - 2 >= 0) {
        level -= 2;
    }
    shiftRegister >>= 1;
    if (--bitsRemaining != 0) return;
    bitsRemaining = 8;
    if (!bufferEmpty) {
        bufferEmpty = true; // the next tick fetches
    } else {
        // No byte arrived during the last eight bits: the sample has ended.
        silence = true;
        level = 64;
    }
}

} // namespace NES
