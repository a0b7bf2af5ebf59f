#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "cpu/cpu.h"

namespace NES {

struct DisassembledInstruction {
    uint8_t length = 1; // bytes, opcode included
    std::array<uint8_t, 3> bytes{};
    // "LDA $0300,Y"; an undocumented opcode's mnemonic has a "*" before it ("*NOP $04").
    std::string text;
};

// The instruction at `address` as the CPU image holds it, read without the bus, so that
// nothing changes. With `annotate`, a memory operand also shows where it leads with the
// registers as they are now and the byte there ("LDA ($80,X) @ 80 = 0200 = 5A").
DisassembledInstruction disassemble(const CPU& cpu, uint16_t address, bool annotate = false);

// The instruction at PC as one trace line: its address and bytes, its annotated text, the
// registers before it, the PPU's line and dot, and the cycle count, in the columns of the
// widely used CPU test log ("C000  4C F5 C5  JMP $C5F5    A:00 X:00 ... PPU:  0, 21 CYC:7").
std::string traceLine(const CPU& cpu);

} // namespace NES
