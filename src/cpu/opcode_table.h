#pragma once
#include <cstdint>

namespace NES {

enum class Mode : uint8_t { Impl, Acc, Imm, Zpg, Zpgx, Zpgy, Abs, Absx, Absy, Ind, Xind, Indy, Rel };

enum class Op : uint8_t {
    // The documented instruction set
    ADC,
    AND,
    ASL,
    BCC,
    BCS,
    BEQ,
    BIT,
    BMI,
    BNE,
    BPL,
    BRK,
    BVC,
    BVS,
    CLC,
    CLD,
    CLI,
    CLV,
    CMP,
    CPX,
    CPY,
    DEC,
    DEX,
    DEY,
    EOR,
    INC,
    INX,
    INY,
    JMP,
    JSR,
    LDA,
    LDX,
    LDY,
    LSR,
    NOP,
    ORA,
    PHA,
    PHP,
    PLA,
    PLP,
    ROL,
    ROR,
    RTI,
    RTS,
    SBC,
    SEC,
    SED,
    SEI,
    STA,
    STX,
    STY,
    TAX,
    TAY,
    TSX,
    TXA,
    TXS,
    TYA,
    // Undocumented NMOS instructions that cartridges rely on
    SLO,
    RLA,
    SRE,
    RRA,
    SAX,
    LAX,
    DCP,
    ISC,
    ANC,
    ALR,
    ARR,
    AXS,
    LAS,
    // Unstable ones, run in the form most consoles show (see README.md in this folder)
    XAA,
    LXA,
    SHA,
    SHY,
    TAS,
    // Halts the processor on itself
    JAM,
};

struct OpcodeInfo {
    Op op;
    Mode mode;
    bool hasEntry; // the opcode has a mnemonic and mode text of its own in the trace
};

// Decodes an opcode from its bit fields: bits 0-1 pick a group, bits 2-4 an addressing
// column, bits 5-7 an operation.
constexpr OpcodeInfo decodeOpcode(uint8_t opcode) {
    using enum Op;
    using enum Mode;
    const int group = opcode & 3;
    const int column = (opcode >> 2) & 7;
    const int operation = opcode >> 5;
    constexpr Mode arithmeticModes[8] = {Xind, Zpg, Imm, Abs, Indy, Zpgx, Absy, Absx};

    if (group == 1) {
        constexpr Op ops[8] = {ORA, AND, EOR, ADC, STA, LDA, CMP, SBC};
        return {ops[operation], arithmeticModes[column], true};
    }
    if (group == 2) {
        constexpr Op ops[8] = {ASL, ROL, LSR, ROR, STX, LDX, DEC, INC};
        const bool indexesByY = operation == 4 || operation == 5; // STX, LDX
        switch (column) {
        case 0: return {ops[operation], Imm, true};
        case 1: return {ops[operation], Zpg, true};
        case 2: {
            constexpr Op transfers[4] = {TXA, TAX, DEX, NOP};
            return operation < 4 ? OpcodeInfo{ops[operation], Acc, true}
                                 : OpcodeInfo{transfers[operation - 4], Impl, true};
        }
        case 3: return {ops[operation], Abs, true};
        case 4: return {JAM, Impl, false};
        case 5: return {ops[operation], indexesByY ? Zpgy : Zpgx, true};
        case 6: {
            constexpr Op transfers[4] = {TXS, TSX, DEC, INC};
            return {operation < 4 ? ops[operation] : transfers[operation - 4], Impl, true};
        }
        default: return {ops[operation], operation == 5 ? Absy : Absx, true};
        }
    }
    if (group == 0) {
        switch (column) {
        case 0: {
            constexpr OpcodeInfo entries[8] = {{BRK, Impl, true}, {JSR, Abs, true},  {RTI, Impl, true},
                                               {RTS, Impl, true}, {NOP, Imm, false}, {LDY, Imm, true},
                                               {CPY, Imm, true},  {CPX, Imm, true}};
            return entries[operation];
        }
        case 1: {
            constexpr Op ops[8] = {NOP, BIT, NOP, NOP, STY, LDY, CPY, CPX};
            return {ops[operation], Zpg, ops[operation] != NOP};
        }
        case 2: {
            constexpr Op ops[8] = {PHP, PLP, PHA, PLA, DEY, TAY, INY, INX};
            return {ops[operation], Impl, true};
        }
        case 3: {
            constexpr Op ops[8] = {NOP, BIT, JMP, JMP, STY, LDY, CPY, CPX};
            return {ops[operation], operation == 3 ? Ind : Abs, operation != 0};
        }
        case 4: {
            constexpr Op ops[8] = {BPL, BMI, BVC, BVS, BCC, BCS, BNE, BEQ};
            return {ops[operation], Rel, true};
        }
        case 5: {
            constexpr Op ops[8] = {NOP, NOP, NOP, NOP, STY, LDY, NOP, NOP};
            return {ops[operation], Zpgx, ops[operation] != NOP};
        }
        case 6: {
            constexpr Op ops[8] = {CLC, SEC, CLI, SEI, TYA, CLV, CLD, SED};
            return {ops[operation], Impl, true};
        }
        default: {
            constexpr Op ops[8] = {NOP, NOP, NOP, NOP, SHY, LDY, NOP, NOP};
            return {ops[operation], Absx, ops[operation] == LDY};
        }
        }
    }
    // Group 3 has no documented entries: it combines the group 1 and group 2 operations.
    constexpr Op ops[8] = {SLO, RLA, SRE, RRA, SAX, LAX, DCP, ISC};
    switch (column) {
    case 2: {
        constexpr Op immediates[8] = {ANC, ANC, ALR, ARR, XAA, LXA, AXS, SBC};
        return {immediates[operation], Imm, false};
    }
    case 4: return {operation == 4 ? SHA : ops[operation], Indy, false};
    case 5: return {ops[operation], (operation == 4 || operation == 5) ? Zpgy : Zpgx, false};
    case 6: return {operation == 4 ? TAS : operation == 5 ? LAS : ops[operation], Absy, false};
    case 7:
        return {operation == 4 ? SHA : ops[operation], (operation == 4 || operation == 5) ? Absy : Absx,
                false};
    default: return {ops[operation], arithmeticModes[column], false};
    }
}

const char* mnemonicText(Op op);
const char* modeText(Mode mode);

// Cycles per opcode, one decimal digit each, 16 opcodes to a row.
extern const char cycleDigits[257];
// The same with an indexed access that crosses a page.
extern const char pageCrossCycleDigits[257];

} // namespace NES
