#include "cartridge/mmc3.h"

namespace NES {

// Bank switching for this board is not built yet.
void MMC3::cpuWrite(MapperContext&, uint16_t, uint8_t&) {}
void MMC3::ppuDot(MapperContext&) {}
void MMC3::writeState(MapperContext&, uint8_t*) {}
void MMC3::readState(MapperContext&, const uint8_t*) {}

} // namespace NES
