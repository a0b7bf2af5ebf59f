#include "cartridge/board_registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "cartridge/cnrom.h"
#include "cartridge/mmc1.h"
#include "cartridge/mmc3.h"
#include "cartridge/nrom.h"
#include "cartridge/ntdec2722.h"
#include "cartridge/uxrom.h"

namespace NES {

namespace {

constexpr uint16_t whole = PrgWindow::wholeProgram;

// number, name, describes, create, power-on PRG windows (address, first unit, KiB), folds PRG,
// state bytes
// clang-format off
const BoardRow builtInBoards[] = {
    {0,  "NROM",       nullptr, createBoard<NROM>,      {{{0x8000, 0, whole}}},                   true,  0},
    {1,  "MMC1",       nullptr, createBoard<MMC1>,      {{{0x8000, 0, 16}, {0xC000, -16, 16}}},   false, 0},
    {2,  "UxROM",      nullptr, createBoard<UxROM>,     {{{0x8000, 0, 16}, {0xC000, -16, 16}}},   false, 4},
    {3,  "CNROM",      nullptr, createBoard<CNROM>,     {{{0x8000, 0, whole}}},                   true,  4},
    {4,  "MMC3",       nullptr, createBoard<MMC3>,      {{{0xC000, -16, 16}}},                    false, 14},
    {40, "NTDEC 2722", nullptr, createBoard<NTDEC2722>,
     {{{0x6000, 48, 8}, {0x8000, 32, 8}, {0xA000, 40, 8}, {0xE000, 56, 8}}},                          false, 0},
};
// clang-format on

std::vector<BoardRow>& rows() {
    static std::vector<BoardRow> table(std::begin(builtInBoards), std::end(builtInBoards));
    return table;
}

} // namespace

const BoardRow* findBoard(const InesHeader& header) {
    for (const BoardRow& row : rows())
        if (row.number == header.mapperNumber && (row.describes == nullptr || row.describes(header)))
            return &row;
    return nullptr;
}

std::span<const BoardRow> boardRows() {
    return rows();
}

void registerBoard(const BoardRow& row) {
    std::vector<BoardRow>& table = rows();
    std::erase_if(table, [&](const BoardRow& old) {
        return old.number == row.number && std::strcmp(old.name, row.name) == 0;
    });
    table.insert(table.begin(), row);
}

} // namespace NES
