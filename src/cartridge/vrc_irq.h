#pragma once
#include <cstdint>

#include "cartridge/mapper.h"

namespace NES {

// The interrupt counter of the Konami VRC4, VRC6 and VRC7: an 8-bit counter clocked either once
// per CPU cycle or, through a prescaler that takes 3 from 341 each CPU cycle, once per 113 2/3
// cycles (a scanline's worth). On overflow past $FF it reloads from the latch and interrupts.
// Its boards feed it PPU dots (ppuDot): three dots are one CPU cycle.
class VrcIrq {
  public:
    void writeLatchLow(uint8_t value) { latch = static_cast<uint8_t>((latch & 0xF0) | (value & 0x0F)); }
    void writeLatchHigh(uint8_t value) { latch = static_cast<uint8_t>((latch & 0x0F) | (value << 4)); }
    void writeLatch(uint8_t value) { latch = value; }
    // Bit 0: enable again after an acknowledgement; bit 1: enable; bit 2: count CPU cycles.
    void writeControl(MapperContext& context, uint8_t value);
    void acknowledge(MapperContext& context);
    void dot(MapperContext& context) {
        if (++dotPhase == 3) {
            dotPhase = 0;
            if (control & enabled) cpuCycle(context);
        }
    }
    void serialize(Serializer& serializer);
    // Six bytes of a state block from `at` on.
    void store(uint8_t* at) const;
    void load(const uint8_t* at);
    static constexpr uint8_t stateBytes = 6;

    uint8_t latch = 0;
    uint8_t control = 0;
    uint8_t counter = 0;
    int16_t prescaler = 341;
    uint8_t dotPhase = 0;

  private:
    static constexpr uint8_t enabledAfterAcknowledge = 1, enabled = 2, cycleMode = 4;
    void cpuCycle(MapperContext& context);
    void clock(MapperContext& context);
};

} // namespace NES
