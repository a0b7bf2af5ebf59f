#pragma once
#include <string>

namespace NES {

class CPU;

// The battery RAM file "ram" in `batteryDir`: the 8192 bytes of CPU $6000-$7FFF. A file that
// exists but cannot be read, or cannot be written, throws std::system_error naming the path.
void loadBatteryRam(CPU& cpu, const std::string& batteryDir);
void storeBatteryRam(const CPU& cpu, const std::string& batteryDir);

} // namespace NES
