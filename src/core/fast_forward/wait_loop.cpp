#include "core/fast_forward/wait_loop.h"

#include <algorithm>
#include <array>
#include <limits>

#include "cpu/cpu.h"
#include "cpu/opcode_table.h"
#include "ppu/ppu.h"
#include "ppu/register_bits.h"

namespace NES {

namespace {

// Instructions whose only effects are on A, X, Y and P, from what they read.
constexpr bool onlyReads(Op op) {
    using enum Op;
    switch (op) {
    case LDA:
    case LDX:
    case LDY:
    case CMP:
    case CPX:
    case CPY:
    case BIT:
    case AND:
    case ORA:
    case EOR:
    case NOP:
    case CLC:
    case SEC:
    case CLV: return true;
    default: return false;
    }
}

constexpr bool isBranch(Op op) {
    using enum Op;
    return op == BPL || op == BMI || op == BVC || op == BVS || op == BCC || op == BCS || op == BNE ||
           op == BEQ;
}

bool isStatus(uint16_t address) {
    return address >= 0x2000 && address < 0x4000 && (address & 7) == 2;
}

// Memory that only CPU writes change: work RAM, PRG-RAM and PRG-ROM (whose banks move only
// on writes).
bool isQuiet(uint16_t address) {
    return address < 0x2000 || address >= 0x6000;
}

} // namespace

int32_t WaitLoop::measureBody(const CPU& cpu) {
    const auto byte = [&cpu](uint32_t address) {
        return cpu.memory[cpu.foldMirrors(static_cast<uint16_t>(address))];
    };
    statusRead = false;
    int32_t cycles = 0;
    uint32_t at = start;
    while (at < end) {
        const OpcodeEntry& entry = opcodeEntries[byte(at)];
        if (isBranch(entry.op)) {
            // A branch out of the loop: an iteration that comes round did not take it, and
            // every iteration that finds what this one found does the same.
            const uint16_t target = static_cast<uint16_t>(at + 2 + static_cast<int8_t>(byte(at + 1)));
            if (target >= start && target <= end) return 0;
            cycles += entry.cycles;
            at += instructionBytes(entry.mode);
            continue;
        }
        if (!onlyReads(entry.op)) return 0;
        if (entry.mode == Mode::Zpg || entry.mode == Mode::Abs) {
            const uint16_t address = entry.mode == Mode::Zpg
                                         ? byte(at + 1)
                                         : static_cast<uint16_t>(byte(at + 1) | (byte(at + 2) << 8));
            if (isStatus(address))
                statusRead = true;
            else if (!isQuiet(address))
                return 0;
        } else if (entry.mode != Mode::Imm && entry.mode != Mode::Impl) {
            return 0;
        }
        at += instructionBytes(entry.mode);
        cycles += entry.cycles;
    }
    if (at != end) return 0;
    const OpcodeEntry& closing = opcodeEntries[byte(end)];
    if (closing.op == Op::JMP && closing.mode == Mode::Abs) {
        if (static_cast<uint32_t>(byte(end + 1) | (byte(end + 2) << 8)) != start) return 0;
        return cycles + closing.cycles;
    }
    if (!isBranch(closing.op)) return 0;
    const uint16_t next = static_cast<uint16_t>(end + 2);
    if (static_cast<uint16_t>(next + static_cast<int8_t>(byte(end + 1))) != start) return 0;
    // Taken: one cycle more, and one more again across a page.
    return cycles + closing.cycles + 1 + (((next ^ start) & 0xFF00) ? 1 : 0);
}

int32_t WaitLoop::observe(const CPU& cpu, uint16_t from) {
    if (cpu.PC != start || from != end) {
        start = cpu.PC;
        end = from;
        const uint32_t key = start << 16 | end;
        uint32_t& slot = rejected[(end ^ (end >> 3)) & 7];
        period = slot != key && cpu.quietReads() && !cpu.tracing() ? measureBody(cpu) : 0;
        if (period == 0) slot = key;
    } else if (period != 0 && cpu.cycles - landedAt == period && cpu.A == A && cpu.X == X && cpu.Y == Y &&
               cpu.P == P && cpu.memory[0x2002] == status) {
        // One whole iteration, with nothing in between, left the registers as it found them;
        // PPUSTATUS did not change either, so a read in it saw what the next ones will see.
        landedAt = cpu.cycles;
        return period;
    }
    landedAt = cpu.cycles;
    A = cpu.A;
    X = cpu.X;
    Y = cpu.Y;
    P = cpu.P;
    status = cpu.memory[0x2002];
    return 0;
}

// PPUSTATUS changes outside the scheduler's noticeable dots only by the sprite 0 hit and the
// overflow bit, both set only while visible lines are drawn. Each is looked for from OAM, which
// stays as it is while the CPU only reads: the hit on a line whose sprites include sprite 0
// (on the line the PPU stands in, at the very dot the dots will find it), the overflow from the
// search of a line that finds eight sprites.
int64_t WaitLoop::statusSteadyUntil(PPU& ppu) {
    constexpr int64_t never = std::numeric_limits<int64_t>::max();
    const uint8_t status = ppu.cpu.memory[0x2002];
    const uint8_t mask = ppu.cpu.memory[0x2001];
    if (ppu.postRender || !(mask & PPUMASK::rendering)) return never;
    const int line = ppu.scanline;
    const int height = (ppu.cpu.memory[0x2000] & PPUCTRL::tallSprites) ? 16 : 8;
    int first = PPU::visibleLines; // the first line at whose start a bit may be about to change
    int64_t hitDot = never;
    if (!(status & PPUSTATUS::sprite0Hit)) {
        const int hit = ppu.comingSprite0Hit();
        if (hit == PPU::hitUnknown)
            first = line;
        else if (hit != PPU::noHit)
            hitDot = ppu.dotCount + (hit - ppu.cycle); // the hit's dot, which reads from here on see
        const int top = static_cast<uint8_t>(ppu.OAM[0] + 1);
        const int from = std::max(line + 1, top);
        if (top != 0 && from < std::min(top + height, PPU::visibleLines)) first = std::min(first, from);
    }
    if (!(status & PPUSTATUS::spriteOverflow)) {
        // The search during line n looks for the sprites of line n + 1.
        const auto& sprites = ppu.spriteLines().count;
        for (int next = 1; next < first + 1 && next <= PPU::visibleLines; ++next) {
            if (sprites[next] < 8 || next - 1 < line) continue;
            if (next - 1 == line && ppu.cycle > PPU::lastPixelDot) continue; // its search is over
            first = next - 1;
        }
    }
    if (first == PPU::visibleLines) return hitDot;
    if (first <= line) {
        statusRetryDot = ppu.dotCount + (PPU::dotsPerLine - ppu.cycle);
        return ppu.dotCount;
    }
    return std::min(hitDot,
                    ppu.dotCount + (first * PPU::dotsPerLine - (line * PPU::dotsPerLine + ppu.cycle)));
}

} // namespace NES
