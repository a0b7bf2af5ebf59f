/*
 * Catches the three channels up to a CPU cycle before each sample in levelAt and before each
 * register write. It steps every channel's period counter by the cycles gone by and sums their
 * outputs, scaled by stepGain. A write first runs the channels to its own cycle, so the change
 * counts only from there on. store and load keep seven bytes per channel, then the frequency
 * control and the 64-bit cycle.
 */
#include "cartridge/vrc6_sound.h"

#include "cartridge/state_block.h"
#include "common/serializer.h"

namespace NES {

namespace {
constexpr int sawtoothChannel = 2;
constexpr uint8_t enabled = 0x80; // bit 7 of a channel's third register
} // namespace

float Vrc6Sound::levelAt(int64_t cpuCycle) {
    // While halted the channels do not run, but cycle still moves on, so the halted stretch is
    // never run later when the halt lifts.
    if (cpuCycle > cycle) {
        if (!(frequencyControl & 1))
            for (int index = 0; index < 3; ++index)
                run(channels[index], index == sawtoothChannel, cpuCycle - cycle);
        cycle = cpuCycle;
    }
    return static_cast<float>(output(channels[0], false) + output(channels[1], false) +
                              output(channels[2], true)) *
           stepGain;
}

void Vrc6Sound::write(int64_t cpuCycle, int channel, int index, uint8_t value) {
    levelAt(cpuCycle);
    if (index == 3) {
        frequencyControl = value & 7;
        return;
    }
    Channel& unit = channels[channel];
    unit.registers[index] = value;
    if (index == 2 && !(value & enabled)) { // disabling restarts the duty cycle and the ramp
        unit.step = channel == sawtoothChannel ? 0 : 15;
        unit.accumulator = 0;
    }
}

uint16_t Vrc6Sound::period(const Channel& channel) const {
    // Bits 0-3 of register 2, placed above register 1, make the 12-bit period. Bit 2 of the
    // control keeps only its top four bits and bit 1 its top eight, and bit 2 wins when both are
    // set.
    const auto full = static_cast<uint16_t>(channel.registers[1] | (channel.registers[2] & 0x0F) << 8);
    if (frequencyControl & 4) return full >> 8;
    if (frequencyControl & 2) return full >> 4;
    return full;
}

// A step comes on the cycle after the counter reaches 0, which reloads it with the period.
void Vrc6Sound::run(Channel& channel, bool sawtooth, int64_t cycles) {
    if (!(channel.registers[2] & enabled)) return;
    // Take counter 2, a period of 3 and 5 cycles: 3 cycles reach the step and reload 3, and the 2
    // left leave the counter at 1. A disabled channel's counter stands still.
    while (cycles > channel.counter) {
        cycles -= channel.counter + 1;
        channel.counter = period(channel);
        clock(channel, sawtooth);
    }
    channel.counter = static_cast<uint16_t>(channel.counter - cycles);
}

void Vrc6Sound::clock(Channel& channel, bool sawtooth) {
    if (!sawtooth) {
        channel.step = static_cast<uint8_t>((channel.step - 1) & 15);
        return;
    }
    // Of the fourteen steps, steps 2, 4 and so on up to 12 add the 6-bit rate, six adds in all,
    // before step 0 clears the accumulator.
    channel.step = static_cast<uint8_t>((channel.step + 1) % 14);
    if (channel.step == 0)
        channel.accumulator = 0;
    else if (channel.step % 2 == 0)
        channel.accumulator = static_cast<uint8_t>(channel.accumulator + (channel.registers[0] & 0x3F));
}

// A pulse gives its volume while the step is at or below its duty (or always, in constant
// mode); the sawtooth the top five bits of its accumulator.
int Vrc6Sound::output(const Channel& channel, bool sawtooth) {
    if (!(channel.registers[2] & enabled)) return 0;
    if (sawtooth) return channel.accumulator >> 3;
    const uint8_t control = channel.registers[0];
    // Bit 7 is the constant mode and bits 4-6 the duty. With duty 7 the pulse is high for steps 7
    // down to 0, half of the sixteen steps.
    const bool high = (control & 0x80) || channel.step <= ((control >> 4) & 7);
    return high ? control & 0x0F : 0;
}

void Vrc6Sound::serialize(Serializer& s) {
    for (Channel& channel : channels) {
        s.field(channel.registers);
        s.field(channel.counter);
        s.field(channel.step, uint8_t{0}, uint8_t{15});
        s.field(channel.accumulator);
    }
    s.field(frequencyControl);
    s.field(cycle);
}

void Vrc6Sound::store(uint8_t* at) const {
    for (const Channel& channel : channels) {
        at[0] = channel.registers[0];
        at[1] = channel.registers[1];
        at[2] = channel.registers[2];
        storeLittleEndian(at + 3, channel.counter);
        at[5] = channel.step;
        at[6] = channel.accumulator;
        at += 7;
    }
    at[0] = frequencyControl;
    storeLittleEndian(at + 1, cycle);
}

void Vrc6Sound::load(const uint8_t* at) {
    for (Channel& channel : channels) {
        channel.registers[0] = at[0];
        channel.registers[1] = at[1];
        channel.registers[2] = at[2];
        // Loaded fields are cut to their ranges: the counter to twelve bits, the step to 0-15 and
        // the frequency control to three bits.
        channel.counter = loadLittleEndian<uint16_t>(at + 3) & 0xFFF;
        channel.step = at[5] & 15;
        channel.accumulator = at[6];
        at += 7;
    }
    frequencyControl = at[0] & 7;
    cycle = loadLittleEndian<int64_t>(at + 1);
}

} // namespace NES
