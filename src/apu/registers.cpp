#include "apu/apu.h"
#include "cpu/cpu.h"

namespace NES {

void APU::writeRegister(uint16_t address, uint8_t value) {
    catchUp(); // the ticks owed so far ran with the old register bytes
    const uint8_t* registers = cpu->memory.data() + 0x4000;
    // The lazy timers are brought up to now first: the ticks so far ran at the old period.
    const auto setPeriod = [this](uint16_t& period, uint16_t newPeriod) {
        runTimers();
        period = newPeriod;
    };
    switch (address) {
    case 0x4001: // pulse 1 sweep
    case 0x4005: // pulse 2 sweep
        pulse[(address >> 2) & 1].sweepReload = true;
        break;
    case 0x4002: // pulse 1 period low
    case 0x4006: // pulse 2 period low
        setPeriod(pulse[(address >> 2) & 1].period, periodFrom(value, registers[(address & 0x1F) + 1]));
        break;
    case 0x4003: // pulse 1 length, period high
    case 0x4007: // pulse 2 length, period high
    {
        Pulse& channel = pulse[(address >> 2) & 1];
        channel.length = lengthTable[value >> 3];
        setPeriod(channel.period, periodFrom(registers[(address & 0x1F) - 1], value));
        channel.envelope.start = true;
        break;
    }
    case 0x400A: // triangle period low
        setPeriod(triangle.period, periodFrom(value, registers[0x0B]));
        break;
    case 0x400B: // triangle length, period high
        setPeriod(triangle.period, periodFrom(registers[0x0A], value));
        triangle.length = lengthTable[value >> 3];
        triangle.linearReload = true;
        break;
    case 0x400F: // noise length
        noise.length = lengthTable[value >> 3];
        noise.envelope.start = true;
        break;
    case 0x4010: // DMC control: clearing the IRQ enable acknowledges the IRQ
        dmc.control = value;
        if (!(value & 0x80)) cpu->acknowledgeIrq(CPU::dmcIrq);
        break;
    // The DAC has seven bits: a larger value keeps its low seven.
    case 0x4011: dmc.directLoad = value & 0x7F; break;
    case 0x4012: dmc.sampleAddress = static_cast<uint16_t>(0xC000 + value * 64); break;
    case 0x4013: dmc.sampleLength = static_cast<uint16_t>(value * 16 + 1); break;
    case 0x4015: // channel enables; the write acknowledges the DMC IRQ
    {
        cpu->acknowledgeIrq(CPU::dmcIrq);
        const auto enable = [value](bool& enabled, uint8_t& length, uint8_t bit) {
            enabled = value & bit;
            if (!enabled) length = 0;
        };
        enable(pulse[0].enabled, pulse[0].length, 0x01);
        enable(pulse[1].enabled, pulse[1].length, 0x02);
        enable(triangle.enabled, triangle.length, 0x04);
        enable(noise.enabled, noise.length, 0x08);
        dmc.enabled = value & 0x10;
        if (!dmc.enabled) {
            dmc.bytesRemaining = 0;
        } else if (dmc.bytesRemaining == 0) { // a finished sample restarts, a playing one goes on
            dmc.currentAddress = dmc.sampleAddress;
            dmc.bytesRemaining = dmc.sampleLength;
        }
        break;
    }
    case 0x4017: // frame sequencer mode
        // The next tick is phase 1 of a new sequence.
        frameOrigin = apuCycles - 1;
        if (value & 0x80) {
            clockEnvelopes();
            clockLengthCounters();
            clockLinearCounter();
            clockSweeps();
        }
        break;
    default: break; // $4000, $4004, $4008, $4009, $400C-$400E: read from the image when used
    }
}

// Only pulse 1's length status is reported; the frame flag is cleared by being read.
uint8_t APU::readStatus() {
    catchUp();
    const uint8_t status = (frameIrqFlag ? 0x40 : 0) | (pulse[0].length != 0 ? 0x01 : 0);
    frameIrqFlag = false;
    return status;
}

} // namespace NES
