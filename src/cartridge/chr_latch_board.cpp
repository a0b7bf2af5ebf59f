#include "cartridge/chr_latch_board.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"
#include <algorithm>

namespace NES {

namespace {
constexpr size_t chrHalf = 0x1000;
} // namespace

void ChrLatchBoard::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    const int reg = (address >> 12) - 0xA; // $A000 0, $B000 1, ..., $F000 5
    if (reg < 0) return;
    if (reg == 0) {
        prgBank = value & 0x0F;
        copyPrgBank(*context.cpu, 0x8000, int64_t{prgBank} * prgKib, size_t{prgKib} * 1024);
    } else if (reg <= 4) {
        const int index = reg - 1;
        chrBanks[index] = value & 0x1F;
        const int half = index / 2;
        if (latches[half] == index % 2) copyHalf(context, half);
    } else {
        mirroringBit = value & 1;
        switchMirroring(*context.ppu, mirroringBit ? Mirroring::horizontal : Mirroring::vertical);
    }
}

// `address` is the high pattern byte of tile $FD or $FE: $xFD8-$xFDF or $xFE8-$xFEF.
void ChrLatchBoard::ppuPatternFetch(MapperContext& context, uint16_t address) {
    const int half = address >> 12;
    if (half == 0 && !anyRowThrowsLatch0 && (address & 7) != 0) return; // MMC2: $0FD8 / $0FE8 only
    const uint8_t latch = ((address >> 4) & 0xFF) == 0xFE ? 1 : 0;
    if (latches[half] == latch) return;
    latches[half] = latch;
    copyHalf(context, half);
}

void ChrLatchBoard::copyHalf(MapperContext& context, int half) {
    const uint8_t bank = chrBanks[2 * half + latches[half]];
    copyChrBank(*context.ppu, static_cast<uint16_t>(half * chrHalf), int64_t{bank} * 4, chrHalf);
}

void ChrLatchBoard::writeState(MapperContext&, uint8_t* block) {
    block[0] = prgBank;
    std::copy_n(chrBanks, 4, block + 1);
    std::copy_n(latches, 2, block + 5);
    block[7] = mirroringBit;
}

// The banks come back with the memory images, the name tables too, in the arrangement saved.
void ChrLatchBoard::readState(MapperContext& context, const uint8_t* block) {
    prgBank = block[0];
    std::copy_n(block + 1, 4, chrBanks);
    latches[0] = block[5] & 1;
    latches[1] = block[6] & 1;
    mirroringBit = block[7] & 1;
    context.ppu->mirroring = mirroringBit ? Mirroring::horizontal : Mirroring::vertical;
}

void ChrLatchBoard::serialize(Serializer& s) {
    s.field(prgBank);
    s.field(chrBanks);
    s.field(latches[0], uint8_t{0}, uint8_t{1});
    s.field(latches[1], uint8_t{0}, uint8_t{1});
    s.field(mirroringBit);
}

} // namespace NES
