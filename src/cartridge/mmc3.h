#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 4: 8 KiB PRG and 1/2 KiB CHR banks, mirroring, PRG-RAM protection, scanline IRQ.
class MMC3 final : public Mapper {
  public:
    MMC3() : Mapper(4) {
        firstWatchedWrite = 0x6000; // PRG-RAM protection needs to see $6000-$7FFF
        watchesDots = true;
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuDot(MapperContext& context) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;

    uint8_t bankSelect = 0;
    uint8_t bankMode = 0;
    uint8_t prgRamProtect = 0;
    uint8_t prgRamEnable = 1;
    uint8_t irqEnabled = 1;
    uint16_t reserved16 = 0;
    int32_t irqCounter = 255;
    uint8_t irqLatch = 255;
    uint8_t reserved8[2] = {0, 0};
};

} // namespace NES
