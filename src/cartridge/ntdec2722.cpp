#include "cartridge/ntdec2722.h"

namespace NES {

// Bank switching for this board is not built yet.
void NTDEC2722::cpuWrite(MapperContext&, uint16_t, uint8_t&) {}
void NTDEC2722::ppuDot(MapperContext&) {}

} // namespace NES
