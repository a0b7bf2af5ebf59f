#pragma once
#include <functional>

namespace NES {

class CPU;
class PPU;
struct ROM;

// Clears the CPU image, attaches the cartridge, lets the console load battery RAM
// (`loadBatteryRam`, called only for a cartridge with a battery) and copies the power-on PRG
// windows of the board's row. The battery RAM comes before the windows: a board may cover it.
void mapCartridge(CPU& cpu, ROM& rom, const std::function<void()>& loadBatteryRam);
// Attaches the cartridge to the PPU and copies the current 8 KiB CHR window.
void loadChr(PPU& ppu, ROM& rom);

} // namespace NES
