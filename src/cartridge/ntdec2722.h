#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 40: a switchable 8 KiB PRG bank at $C000 and an IRQ every 12288 PPU dots.
class NTDEC2722 final : public Mapper {
  public:
    static constexpr uint16_t irqPeriod = 0x3000; // PPU dots: 4096 CPU cycles

    NTDEC2722() : Mapper(40) {
        firstWatchedWrite = 0x8000;
        watchesDots = true;
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuDot(MapperContext& context) override;
    void serialize(Serializer& serializer) override;

    uint16_t irqCounter = irqPeriod; // PPU dots left until the next IRQ
    bool irqEnabled = true;
};

} // namespace NES
