#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "cartridge/ines_header.h"
#include "cartridge/mapper.h"

namespace NES {

// One PRG window a board shows at power-on: `kib` KiB from 1 KiB unit `unit` of the PRG data
// (counted back from the end of the data when negative) copied to CPU `address`.
struct PrgWindow {
    // `kib` of a window that takes the whole program, as much of it as fits from `address` on
    // (no copy repeats a short program: the bus folds $C000-$FFFF onto a 16 KiB one instead).
    static constexpr uint16_t wholeProgram = 0;

    uint16_t address = 0;
    int16_t unit = 0;
    uint16_t kib = 0;
};

// One row of the board table: everything the loader, the mapping, the bus, `lumetra info` and
// the fuzzer know of a board. README.md in this folder says how to add one.
struct BoardRow {
    int32_t number = 0;         // iNES mapper number
    const char* name = nullptr; // as `lumetra info` shows it
    // For a number that several boards share: whether this row's board is the one the header
    // describes (NES 2.0 submapper, CHR size). Rows without it take every cartridge of the number.
    bool (*describes)(const InesHeader&) = nullptr;
    std::unique_ptr<Mapper> (*create)(const InesHeader&) = nullptr;
    std::array<PrgWindow, 4> layout{}; // power-on PRG windows; unused ones have address 0
    bool foldsPrg = false;             // a 16 KiB program is seen again at $C000-$FFFF
    uint8_t stateBytes = 0;            // bytes of the 256-byte state block the board writes
};

// Creates board `Board` with its default constructor: the `create` of most rows.
template <typename Board> std::unique_ptr<Mapper> createBoard(const InesHeader&) {
    return std::make_unique<Board>();
}

// The board a header describes: the first row of its number that describes it, or nullptr for
// a number no board serves.
const BoardRow* findBoard(const InesHeader& header);
// Every row, in the order findBoard tries them.
std::span<const BoardRow> boardRows();
// Puts `row` ahead of the others (replacing an earlier row of the same number and name): a
// board added from outside the table, as the tests do. Not for use while consoles are built.
void registerBoard(const BoardRow& row);

} // namespace NES
