#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace NES {

enum class Mode : uint8_t { Impl, Acc, Imm, Zpg, Zpgx, Zpgy, Abs, Absx, Absy, Ind, Xind, Indy, Rel };

// Each mode in the order of Mode: its code in the opcode map below, its name in the trace, and
// the bytes of an instruction in it (the opcode and its operand).
struct ModeFacts {
    std::string_view mapCode;
    const char* traceName;
    int bytes;
};
inline constexpr std::array<ModeFacts, 13> modeFacts = {{{"imp", "impl", 1},
                                                         {"acc", "acc", 1},
                                                         {"imm", "imm", 2},
                                                         {"zpg", "zpg", 2},
                                                         {"zpx", "zpgx", 2},
                                                         {"zpy", "zpgy", 2},
                                                         {"abs", "abs", 3},
                                                         {"abx", "absx", 3},
                                                         {"aby", "absy", 3},
                                                         {"ind", "ind", 3},
                                                         {"izx", "xind", 2},
                                                         {"izy", "indy", 2},
                                                         {"rel", "rel", 2}}};

// Instructions in the order of `instructionNames`.
// clang-format off
enum class Op : uint8_t {
    ADC, AND, ASL, BCC, BCS, BEQ, BIT, BMI, BNE, BPL, BRK, BVC, BVS, CLC, CLD, CLI, CLV, CMP, CPX,
    CPY, DEC, DEX, DEY, EOR, INC, INX, INY, JMP, JSR, LDA, LDX, LDY, LSR, NOP, ORA, PHA, PHP, PLA,
    PLP, ROL, ROR, RTI, RTS, SBC, SEC, SED, SEI, STA, STX, STY, TAX, TAY, TSX, TXA, TXS, TYA,
    // Undocumented: the combined operations of the NMOS die, the unstable stores and loads, and
    // the opcodes that stop the processor.
    SLO, RLA, SRE, RRA, SAX, LAX, DCP, ISC, ANC, ALR, ARR, AXS, LAS, XAA, LXA, SHA, SHX, SHY, TAS, JAM,
};
// clang-format on

inline constexpr std::array<std::string_view, 76> instructionNames = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS",
    "CLC", "CLD", "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX",
    "INY", "JMP", "JSR", "LDA", "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP",
    "ROL", "ROR", "RTI", "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY",
    "TSX", "TXA", "TXS", "TYA", "SLO", "RLA", "SRE", "RRA", "SAX", "LAX", "DCP", "ISC", "ANC",
    "ALR", "ARR", "AXS", "LAS", "XAA", "LXA", "SHA", "SHX", "SHY", "TAS", "JAM"};

// The opcode map of the NMOS 6502 as its data sheet draws it: row $0x-$Fx, column $x0-$xF.
// Each cell is "instruction mode cycles": upper case for the documented instructions, lower
// case for the undocumented ones; a "+" after the cycles adds one when the indexed read
// crosses a page. Branches take one more cycle when taken and one more again when the target
// lies on another page than the next instruction. Modes: imp implied, acc accumulator, imm
// immediate, zpg/zpx/zpy zero page (indexed), abs/abx/aby absolute (indexed), ind indirect,
// izx (zp,X), izy (zp),Y, rel relative.
inline constexpr std::string_view opcodeMap =
    //  x0         x1         x2         x3         x4         x5         x6         x7
    //  x8         x9         xA         xB         xC         xD         xE         xF
    "BRK imp 7  ORA izx 6  jam imp 2  slo izx 8  nop zpg 3  ORA zpg 3  ASL zpg 5  slo zpg 5  " // 0x
    "PHP imp 3  ORA imm 2  ASL acc 2  anc imm 2  nop abs 4  ORA abs 4  ASL abs 6  slo abs 6  "
    "BPL rel 2  ORA izy 5+ jam imp 2  slo izy 8  nop zpx 4  ORA zpx 4  ASL zpx 6  slo zpx 6  " // 1x
    "CLC imp 2  ORA aby 4+ nop imp 2  slo aby 7  nop abx 4+ ORA abx 4+ ASL abx 7  slo abx 7  "
    "JSR abs 6  AND izx 6  jam imp 2  rla izx 8  BIT zpg 3  AND zpg 3  ROL zpg 5  rla zpg 5  " // 2x
    "PLP imp 4  AND imm 2  ROL acc 2  anc imm 2  BIT abs 4  AND abs 4  ROL abs 6  rla abs 6  "
    "BMI rel 2  AND izy 5+ jam imp 2  rla izy 8  nop zpx 4  AND zpx 4  ROL zpx 6  rla zpx 6  " // 3x
    "SEC imp 2  AND aby 4+ nop imp 2  rla aby 7  nop abx 4+ AND abx 4+ ROL abx 7  rla abx 7  "
    "RTI imp 6  EOR izx 6  jam imp 2  sre izx 8  nop zpg 3  EOR zpg 3  LSR zpg 5  sre zpg 5  " // 4x
    "PHA imp 3  EOR imm 2  LSR acc 2  alr imm 2  JMP abs 3  EOR abs 4  LSR abs 6  sre abs 6  "
    "BVC rel 2  EOR izy 5+ jam imp 2  sre izy 8  nop zpx 4  EOR zpx 4  LSR zpx 6  sre zpx 6  " // 5x
    "CLI imp 2  EOR aby 4+ nop imp 2  sre aby 7  nop abx 4+ EOR abx 4+ LSR abx 7  sre abx 7  "
    "RTS imp 6  ADC izx 6  jam imp 2  rra izx 8  nop zpg 3  ADC zpg 3  ROR zpg 5  rra zpg 5  " // 6x
    "PLA imp 4  ADC imm 2  ROR acc 2  arr imm 2  JMP ind 5  ADC abs 4  ROR abs 6  rra abs 6  "
    "BVS rel 2  ADC izy 5+ jam imp 2  rra izy 8  nop zpx 4  ADC zpx 4  ROR zpx 6  rra zpx 6  " // 7x
    "SEI imp 2  ADC aby 4+ nop imp 2  rra aby 7  nop abx 4+ ADC abx 4+ ROR abx 7  rra abx 7  "
    "nop imm 2  STA izx 6  nop imm 2  sax izx 6  STY zpg 3  STA zpg 3  STX zpg 3  sax zpg 3  " // 8x
    "DEY imp 2  nop imm 2  TXA imp 2  xaa imm 2  STY abs 4  STA abs 4  STX abs 4  sax abs 4  "
    "BCC rel 2  STA izy 6  jam imp 2  sha izy 6  STY zpx 4  STA zpx 4  STX zpy 4  sax zpy 4  " // 9x
    "TYA imp 2  STA aby 5  TXS imp 2  tas aby 5  shy abx 5  STA abx 5  shx aby 5  sha aby 5  "
    "LDY imm 2  LDA izx 6  LDX imm 2  lax izx 6  LDY zpg 3  LDA zpg 3  LDX zpg 3  lax zpg 3  " // Ax
    "TAY imp 2  LDA imm 2  TAX imp 2  lxa imm 2  LDY abs 4  LDA abs 4  LDX abs 4  lax abs 4  "
    "BCS rel 2  LDA izy 5+ jam imp 2  lax izy 5+ LDY zpx 4  LDA zpx 4  LDX zpy 4  lax zpy 4  " // Bx
    "CLV imp 2  LDA aby 4+ TSX imp 2  las aby 4+ LDY abx 4+ LDA abx 4+ LDX aby 4+ lax aby 4+ "
    "CPY imm 2  CMP izx 6  nop imm 2  dcp izx 8  CPY zpg 3  CMP zpg 3  DEC zpg 5  dcp zpg 5  " // Cx
    "INY imp 2  CMP imm 2  DEX imp 2  axs imm 2  CPY abs 4  CMP abs 4  DEC abs 6  dcp abs 6  "
    "BNE rel 2  CMP izy 5+ jam imp 2  dcp izy 8  nop zpx 4  CMP zpx 4  DEC zpx 6  dcp zpx 6  " // Dx
    "CLD imp 2  CMP aby 4+ nop imp 2  dcp aby 7  nop abx 4+ CMP abx 4+ DEC abx 7  dcp abx 7  "
    "CPX imm 2  SBC izx 6  nop imm 2  isc izx 8  CPX zpg 3  SBC zpg 3  INC zpg 5  isc zpg 5  " // Ex
    "INX imp 2  SBC imm 2  NOP imp 2  sbc imm 2  CPX abs 4  SBC abs 4  INC abs 6  isc abs 6  "
    "BEQ rel 2  SBC izy 5+ jam imp 2  isc izy 8  nop zpx 4  SBC zpx 4  INC zpx 6  isc zpx 6  " // Fx
    "SED imp 2  SBC aby 4+ nop imp 2  isc aby 7  nop abx 4+ SBC abx 4+ INC abx 7  isc abx 7  ";

// The bytes of an instruction in `mode`: the opcode and its operand.
constexpr int instructionBytes(Mode mode) {
    return modeFacts[static_cast<size_t>(mode)].bytes;
}

struct OpcodeEntry {
    Op op;
    Mode mode;
    uint8_t cycles;
    uint8_t pageCrossCycles; // added when the indexed read crosses a page
    bool documented;         // has a mnemonic and mode text of its own in the trace
};

namespace opcode_map_detail {

inline constexpr int cellWidth = 11;

constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr OpcodeEntry parseCell(std::string_view cell) {
    OpcodeEntry entry{};
    const char name[3] = {upper(cell[0]), upper(cell[1]), upper(cell[2])};
    bool known = false;
    for (size_t i = 0; i < instructionNames.size(); ++i) {
        if (instructionNames[i] == std::string_view(name, 3)) {
            entry.op = static_cast<Op>(i);
            known = true;
        }
    }
    bool knownMode = false;
    for (size_t i = 0; i < modeFacts.size(); ++i) {
        if (modeFacts[i].mapCode == cell.substr(4, 3)) {
            entry.mode = static_cast<Mode>(i);
            knownMode = true;
        }
    }
    // A mistyped cell stops the build: a constant expression cannot throw.
    if (!known || !knownMode || cell[3] != ' ' || cell[7] != ' ' || cell[8] < '2' || cell[8] > '8')
        throw "malformed opcode map cell";
    entry.cycles = static_cast<uint8_t>(cell[8] - '0');
    entry.pageCrossCycles = cell[9] == '+' ? 1 : 0;
    entry.documented = cell[0] >= 'A' && cell[0] <= 'Z';
    return entry;
}

constexpr std::array<OpcodeEntry, 256> parseMap() {
    static_assert(opcodeMap.size() == 256 * cellWidth, "the opcode map needs 256 cells");
    std::array<OpcodeEntry, 256> entries{};
    for (int opcode = 0; opcode < 256; ++opcode)
        entries[opcode] = parseCell(opcodeMap.substr(opcode * cellWidth, cellWidth));
    return entries;
}

} // namespace opcode_map_detail

inline constexpr std::array<OpcodeEntry, 256> opcodeEntries = opcode_map_detail::parseMap();

// CLI, SEI and PLP change I in their last cycle, after the processor has polled for an IRQ, so
// the change only counts from the following instruction on (RTI changes it in time).
constexpr bool changesIAfterPoll(Op op) {
    return op == Op::CLI || op == Op::SEI || op == Op::PLP;
}

// The instructions that store to their operand, and those that read, change and write it back.
constexpr bool storesOperand(Op op) {
    using enum Op;
    return op == STA || op == STX || op == STY || op == SAX || op == SHA || op == SHX || op == SHY ||
           op == TAS;
}
constexpr bool modifiesOperand(Op op) {
    using enum Op;
    return op == ASL || op == LSR || op == ROL || op == ROR || op == INC || op == DEC || op == SLO ||
           op == RLA || op == SRE || op == RRA || op == DCP || op == ISC;
}

const char* mnemonicText(Op op);
const char* modeText(Mode mode);

} // namespace NES
