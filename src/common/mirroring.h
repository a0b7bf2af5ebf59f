#pragma once
#include <cstdint>

namespace NES {

// How the four name tables of PPU $2000-$2FFF share the console's 2 KiB of name-table RAM.
// The numbers are those of the save-state file.
enum class Mirroring : int32_t {
    horizontal = 0,    // $2000 = $2400, $2800 = $2C00
    vertical = 1,      // $2000 = $2800, $2400 = $2C00
    fourScreen = 2,    // four tables, the cartridge bringing the other 2 KiB
    singleScreenA = 3, // all four show the first table
    singleScreenB = 4, // all four show the second table
};

} // namespace NES
