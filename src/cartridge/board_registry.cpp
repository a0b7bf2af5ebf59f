#include "cartridge/board_registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "cartridge/axrom.h"
#include "cartridge/bnrom.h"
#include "cartridge/camerica.h"
#include "cartridge/cnrom.h"
#include "cartridge/color_dreams.h"
#include "cartridge/gxrom.h"
#include "cartridge/mmc1.h"
#include "cartridge/mmc2.h"
#include "cartridge/mmc3.h"
#include "cartridge/mmc4.h"
#include "cartridge/nina001.h"
#include "cartridge/nrom.h"
#include "cartridge/ntdec2722.h"
#include "cartridge/uxrom.h"

namespace NES {

namespace {

// Mapper 7: bus conflicts on AMROM and AN1ROM only, which NES 2.0 marks as submapper 2.
std::unique_ptr<Mapper> createAxROM(const InesHeader& header) {
    return std::make_unique<AxROM>(header.submapper == 2);
}

// Mapper 34 is two boards: NINA-001 (NES 2.0 submapper 1) and BNROM (submapper 2). Without a
// submapper, CHR ROM beyond one 8 KiB bank tells NINA-001, as is customary.
bool describesNina001(const InesHeader& header) {
    return header.submapper == 1 || (header.submapper == 0 && header.chrSize > 0x2000);
}

// Mapper 71: the BF9097 of Fire Hawk is NES 2.0 submapper 1.
bool describesFireHawk(const InesHeader& header) {
    return header.submapper == 1;
}

// Mapper 4: the MMC6 (NES 2.0 submapper 1) and the MMC3A (submapper 4) count as the earlier
// MMC3 revision does.
std::unique_ptr<Mapper> createMMC3(const InesHeader& header) {
    const bool earlier = header.submapper == 1 || header.submapper == 4;
    return std::make_unique<MMC3>(earlier ? MMC3::Counter::earlier : MMC3::Counter::later);
}

template <bool MirroringControl> std::unique_ptr<Mapper> createCamerica(const InesHeader&) {
    return std::make_unique<Camerica>(MirroringControl);
}

// Power-on PRG windows: (CPU address, first 1 KiB unit, KiB), units counted back from the end
// when negative.
using Layout = std::array<PrgWindow, 4>;
constexpr Layout wholeProgram = {{{0x8000, 0, PrgWindow::wholeProgram}}};
constexpr Layout first32k = {{{0x8000, 0, 32}}};
constexpr Layout first16kLast16k = {{{0x8000, 0, 16}, {0xC000, -16, 16}}};
constexpr Layout last16k = {{{0xC000, -16, 16}}};
constexpr Layout first8kLast24k = {{{0x8000, 0, 8}, {0xA000, -24, 24}}};
constexpr Layout ntdec2722 = {{{0x6000, 48, 8}, {0x8000, 32, 8}, {0xA000, 40, 8}, {0xE000, 56, 8}}};

// clang-format off
const BoardRow builtInBoards[] = {
//   number name                           describes          create                     layout           folds  state
    {0,  "NROM",                          nullptr,           createBoard<NROM>,         wholeProgram,    true,  0},
    {1,  "MMC1",                          nullptr,           createBoard<MMC1>,         first16kLast16k, false, 0},
    {2,  "UxROM",                         nullptr,           createBoard<UxROM>,        first16kLast16k, false, 4},
    {3,  "CNROM",                         nullptr,           createBoard<CNROM>,        wholeProgram,    true,  4},
    {4,  "MMC3",                          nullptr,           createMMC3,                last16k,         false, 14},
    {7,  "AxROM",                         nullptr,           createAxROM,               first32k,        false, 1},
    {9,  "MMC2",                          nullptr,           createBoard<MMC2>,         first8kLast24k,  false, 8},
    {10, "MMC4",                          nullptr,           createBoard<MMC4>,         first16kLast16k, false, 8},
    {11, "Color Dreams",                  nullptr,           createBoard<ColorDreams>,  first32k,        false, 1},
    {34, "NINA-001",                      describesNina001,  createBoard<NINA001>,      first32k,        false, 3},
    {34, "BNROM",                         nullptr,           createBoard<BNROM>,        first32k,        false, 1},
    {40, "NTDEC 2722",                    nullptr,           createBoard<NTDEC2722>,    ntdec2722,       false, 0},
    {66, "GxROM",                         nullptr,           createBoard<GxROM>,        first32k,        false, 1},
    {71, "Camerica BF9097 (Fire Hawk)",   describesFireHawk, createCamerica<true>,      first16kLast16k, false, 2},
    {71, "Camerica BF9093",               nullptr,           createCamerica<false>,     first16kLast16k, false, 2},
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
