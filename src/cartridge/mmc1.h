#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 1: registers loaded one bit at a time through a serial port at $8000-$FFFF.
class MMC1 final : public Mapper {
  public:
    MMC1() : Mapper(1) { firstWatchedWrite = 0x8000; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void serialize(Serializer& serializer) override;

    uint8_t prgMode = 3;  // control bits 2-3
    uint8_t chrMode = 0;  // control bit 4: 0 one 8 KiB bank, 1 two 4 KiB banks
    uint8_t shift = 0x10; // the marker bit reaches bit 0 after four writes
    uint8_t latch = 0;    // the last completed five-bit value

  private:
    void applyControl(MapperContext& context, uint8_t control);
    void selectPrg(MapperContext& context, uint8_t value);
};

} // namespace NES
