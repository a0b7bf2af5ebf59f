#pragma once
#include <cstdint>

#include "cartridge/mapper.h"

namespace NES {

// Mapper 73, the Konami VRC3: a 16 KiB PRG bank at $8000 (the last fixed at $C000), CHR-RAM, and
// a 16-bit interrupt counter clocked every CPU cycle that counts up from a latch loaded four
// bits at a time ($8000, $9000, $A000, $B000) and interrupts as it passes $FFFF (or, in 8-bit
// mode, as its low byte passes $FF, reloading that byte alone).
class VRC3 final : public Mapper {
  public:
    VRC3() : Mapper(73) {
        firstWatchedWrite = 0x8000;
        watchesDots = true;
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuDot(MapperContext& context) override {
        if (++dotPhase == 3) {
            dotPhase = 0;
            if (control & enabled) cpuCycle(context);
        }
    }
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prgBank = 0;
    uint16_t latch = 0;
    uint16_t counter = 0;
    uint8_t control = 0;  // bit 0 enable after acknowledge, bit 1 enable, bit 2 8-bit mode
    uint8_t dotPhase = 0; // three PPU dots make a CPU cycle

  private:
    static constexpr uint8_t enabled = 2, eightBit = 4;
    void cpuCycle(MapperContext& context);
};

} // namespace NES
