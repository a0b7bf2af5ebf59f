#include "persistence/battery.h"

#include <algorithm>
#include <span>

#include "common/diagnostics.h"
#include "cpu/cpu.h"
#include "persistence/files.h"

namespace NES {

namespace {

constexpr uint16_t batteryStart = 0x6000;
const std::string batteryFile = "ram";

} // namespace

void loadBatteryRam(CPU& cpu, const SaveFolder& folder) {
    if (!folder.usable()) return;
    const std::string path = joinPath(folder.path, batteryFile);
    say("load RAM file: %s\n", path.c_str());
    const bool exists = pathExists(path);
    say("RAM file exists: %i\n", exists ? 1 : 0);
    if (!exists) return;
    // A file that exists but cannot be taken whole is an error rather than empty or partial
    // RAM: the next stop would otherwise overwrite the saved game. One byte more than the RAM
    // tells a longer file from a whole one.
    const std::vector<uint8_t> saved = readFile(path, batteryBytes + 1);
    if (saved.size() != batteryBytes)
        throw FileError(std::make_error_code(std::errc::invalid_argument), path,
                        "the battery file is " +
                            std::string(saved.size() > batteryBytes ? "longer" : "shorter") +
                            " than the 8192 bytes of battery RAM; lumetra leaves it as it is");
    std::copy(saved.begin(), saved.end(), cpu.memory.begin() + batteryStart);
}

std::span<const uint8_t, batteryBytes> batteryRam(const CPU& cpu) {
    return std::span(cpu.memory).subspan<batteryStart, batteryBytes>();
}

void storeBatteryRam(const CPU& cpu, const SaveFolder& folder) {
    folder.make();
    replaceFile(folder.path, batteryFile, batteryRam(cpu));
}

} // namespace NES
