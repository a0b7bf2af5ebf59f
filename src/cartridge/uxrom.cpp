#include "cartridge/uxrom.h"

namespace NES {

// Bank switching for this board is not built yet.
void UxROM::cpuWrite(MapperContext&, uint16_t, uint8_t&) {}
void UxROM::writeState(MapperContext&, uint8_t*) {}
void UxROM::readState(MapperContext&, const uint8_t*) {}

} // namespace NES
