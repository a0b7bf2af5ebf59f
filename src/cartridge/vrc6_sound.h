#pragma once
#include <cstdint>

#include "apu/apu.h"

namespace NES {

class Serializer;

// The VRC6's three sound channels: two pulses with sixteen-step duty cycles and 4-bit volume,
// and a sawtooth whose accumulator adds its rate every other step and clears after fourteen.
// Each has a 12-bit period: its sequencer steps once every period + 1 CPU cycles. They run
// lazily: up to each sample, and up to each register write before it takes effect.
class Vrc6Sound final : public ExpansionSound {
  public:
    float levelAt(int64_t cpuCycle) override;
    // A write to register `index` (0-2) of channel `channel` (0, 1 pulses, 2 sawtooth), or with
    // channel 0 and index 3 the frequency control, at CPU cycle `cpuCycle`.
    void write(int64_t cpuCycle, int channel, int index, uint8_t value);
    void serialize(Serializer& serializer);
    // 30 bytes of a state block from `at` on.
    void store(uint8_t* at) const;
    void load(const uint8_t* at);
    static constexpr uint8_t stateBytes = 30;

    struct Channel {
        uint8_t registers[3] = {0, 0, 0};
        uint16_t counter = 0; // CPU cycles before the next step
        uint8_t step = 0;     // pulse: 15 down to 0; sawtooth: 0 up to 13
        uint8_t accumulator = 0;
    };
    Channel channels[3];
    uint8_t frequencyControl = 0; // bit 0 halts every channel, bits 1-2 shift the periods right
    int64_t cycle = 0;            // the CPU cycle the channels have run to

    // The output level of one step of a channel: that of a console pulse channel's step.
    static constexpr float stepGain = static_cast<float>(APU::pulseWeight * 32767.0);

  private:
    uint16_t period(const Channel& channel) const;
    void run(Channel& channel, bool sawtooth, int64_t cycles);
    static void clock(Channel& channel, bool sawtooth);
    static int output(const Channel& channel, bool sawtooth);
};

} // namespace NES
