#include "cartridge/cnrom.h"

namespace NES {

// Bank switching for this board is not built yet.
void CNROM::cpuWrite(MapperContext&, uint16_t, uint8_t&) {}
void CNROM::writeState(MapperContext&, uint8_t*) {}
void CNROM::readState(MapperContext&, const uint8_t*) {}

} // namespace NES
