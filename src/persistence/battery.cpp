#include "persistence/battery.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/console_output.h"
#include "cpu/cpu.h"

namespace NES {

namespace {

constexpr size_t batteryBytes = 0x2000;
constexpr uint16_t batteryStart = 0x6000;

// An empty folder means the current directory, never the file-system root.
std::string batteryPath(const std::string& batteryDir) {
    return batteryDir.empty() ? std::string("ram") : batteryDir + "/ram";
}

} // namespace

void loadBatteryRam(CPU& cpu, const std::string& batteryDir) {
    const std::string path = batteryPath(batteryDir);
    say("load RAM file: %s\n", path.c_str());
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error) throw std::system_error(error, path);
    say("RAM file exists: %i\n", exists ? 1 : 0);
    if (!exists) return;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fread(cpu.memory.data() + batteryStart, 1, batteryBytes, file);
        std::fclose(file);
    }
}

void storeBatteryRam(const CPU& cpu, const std::string& batteryDir) {
    const std::string path = batteryPath(batteryDir);
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(cpu.memory.data() + batteryStart, 1, batteryBytes, file);
        std::fclose(file);
    }
}

} // namespace NES
