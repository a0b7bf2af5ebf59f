#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "persistence/save_name.h"

namespace NES {

class CPU;

constexpr size_t batteryBytes = 0x2000;
// The battery-backed work RAM, CPU $6000-$7FFF.
std::span<const uint8_t, batteryBytes> batteryRam(const CPU& cpu);

// The battery RAM file "ram" in the cartridge's save folder: the 8192 bytes of CPU $6000-$7FFF.
// Without a usable folder the RAM starts empty and is never written (the store throws
// FileError saying why). A file that exists but cannot be read or is not 8192 bytes long, or
// that cannot be written, throws std::system_error naming it, and the file is left as it is.
void loadBatteryRam(CPU& cpu, const SaveFolder& folder);
void storeBatteryRam(const CPU& cpu, const SaveFolder& folder);

} // namespace NES
