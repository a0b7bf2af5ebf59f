#include "persistence/battery.h"

#include <algorithm>
#include <span>

#include "common/diagnostics.h"
#include "cpu/cpu.h"
#include "persistence/files.h"

namespace NES {

namespace {

constexpr size_t batteryBytes = 0x2000;
constexpr uint16_t batteryStart = 0x6000;

} // namespace

void loadBatteryRam(CPU& cpu, const std::string& batteryDir) {
    const std::string path = joinPath(batteryDir, "ram");
    say("load RAM file: %s\n", path.c_str());
    const bool exists = pathExists(path);
    say("RAM file exists: %i\n", exists ? 1 : 0);
    if (!exists) return;
    // A file that exists but cannot be read is an error rather than empty RAM: the next stop
    // would otherwise overwrite the saved game with zeros.
    const std::vector<uint8_t> saved = readFile(path, batteryBytes);
    std::copy(saved.begin(), saved.end(), cpu.memory.begin() + batteryStart);
}

void storeBatteryRam(const CPU& cpu, const std::string& batteryDir) {
    replaceFile(joinPath(batteryDir, "ram"), std::span(cpu.memory).subspan(batteryStart, batteryBytes));
}

} // namespace NES
