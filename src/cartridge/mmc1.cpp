#include "cartridge/mmc1.h"

namespace NES {

// Bank switching for this board is not built yet.
void MMC1::cpuWrite(MapperContext&, uint16_t, uint8_t&) {}

} // namespace NES
