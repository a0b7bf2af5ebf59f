#include "core/fast_forward/register_loop.h"

#include <array>

#include "cpu/cpu.h"
#include "cpu/opcode_table.h"

namespace NES {

namespace {
// Immediate and accumulator operands, branches and the implied instructions that move data
// between registers or flags. Not CLI or SEI: the I flag decides whether an interrupt waits.
constexpr bool computesOnly(const OpcodeEntry& entry) {
    switch (entry.mode) {
    case Mode::Imm:
    case Mode::Acc:
    case Mode::Rel: return true;
    case Mode::Impl:
        switch (entry.op) {
        case Op::CLC:
        case Op::SEC:
        case Op::CLV:
        case Op::CLD:
        case Op::SED:
        case Op::DEX:
        case Op::DEY:
        case Op::INX:
        case Op::INY:
        case Op::TAX:
        case Op::TAY:
        case Op::TXA:
        case Op::TYA:
        case Op::NOP: return true;
        default: return false;
        }
    default: return false;
    }
}

constexpr auto computingOpcodes = [] {
    std::array<bool, 256> table{};
    for (int opcode = 0; opcode < 256; ++opcode) table[opcode] = computesOnly(opcodeEntries[opcode]);
    return table;
}();
} // namespace

void RegisterLoop::run(CPU& cpu, uint16_t start, uint16_t from, int64_t until) {
    constexpr int longestInstruction = 4; // a branch taken across a page
    while (cpu.PC >= start && cpu.PC <= from && cpu.cycles + longestInstruction <= until) cpu.executeNext();
}

bool RegisterLoop::computesOnly(const CPU& cpu, uint16_t start, uint16_t from) {
    // Code in work RAM or from $6000 up, read without side effects; a board that watches reads
    // must see every fetch.
    const bool plainCode = (from < 0x2000 || start >= 0x6000) && start < from;
    bool computing = plainCode && cpu.quietReads();
    // Bit n: an instruction starts at start + n; a branch leads there.
    uint32_t starts = 0, targets = 0;
    for (uint32_t address = start; computing && address <= from;) {
        const uint8_t opcode = cpu.memory[cpu.foldMirrors(static_cast<uint16_t>(address))];
        const Mode mode = opcodeEntries[opcode].mode;
        computing = computingOpcodes[opcode];
        starts |= 1u << (address - start);
        if (mode == Mode::Rel) {
            const auto offset =
                static_cast<int8_t>(cpu.memory[cpu.foldMirrors(static_cast<uint16_t>(address + 1))]);
            const auto target = static_cast<uint16_t>(address + 2 + offset);
            if (target >= start && target <= from) targets |= 1u << (target - start);
        }
        address += instructionBytes(mode);
    }
    // So run needs no look at the opcodes: PC meets only the starts seen here, the loop's branches
    // landing on them too (one into an instruction's middle would run bytes not looked at).
    computing = computing && (targets & ~starts) == 0;
    if (!computing) {
        refused = true;
        refusedStart = start;
        refusedFrom = from;
    }
    return computing;
}

} // namespace NES
