#include "cpu/opcode_table.h"

namespace NES {

const char cycleDigits[257] = "7608335532224466"  // 0x
                              "0508446624274477"  // 1x
                              "6608335542224466"  // 2x
                              "0508446624274477"  // 3x
                              "6608335532223466"  // 4x
                              "0508446624274477"  // 5x
                              "6608335542225466"  // 6x
                              "0508446624274477"  // 7x
                              "2626333322224444"  // 8x
                              "0606444425255555"  // 9x
                              "2626333322224444"  // Ax
                              "0505444424244444"  // Bx
                              "2628335522224466"  // Cx
                              "0508446624274477"  // Dx
                              "2628335522224466"  // Ex
                              "0508446624274477"; // Fx

const char pageCrossCycleDigits[257] = "7608335532224466"  // 0x
                                       "0608446625275577"  // 1x
                                       "6608335542224466"  // 2x
                                       "0608446625275577"  // 3x
                                       "6608335532223466"  // 4x
                                       "0608446625275577"  // 5x
                                       "6608335542225466"  // 6x
                                       "0608446625275577"  // 7x
                                       "2626333322224444"  // 8x
                                       "0606444425255555"  // 9x
                                       "2626333322224444"  // Ax
                                       "0606444425255555"  // Bx
                                       "2628335522224466"  // Cx
                                       "0608446625275577"  // Dx
                                       "2628335522224466"  // Ex
                                       "0608446625275577"; // Fx

const char* mnemonicText(Op op) {
    static constexpr const char* names[] = {
        "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRK", "BVC", "BVS",
        "CLC", "CLD", "CLI", "CLV", "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX",
        "INY", "JMP", "JSR", "LDA", "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP",
        "ROL", "ROR", "RTI", "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY", "TAX", "TAY",
        "TSX", "TXA", "TXS", "TYA", "SLO", "RLA", "SRE", "RRA", "SAX", "LAX", "DCP", "ISC", "ANC",
        "ALR", "ARR", "AXS", "LAS", "XAA", "LXA", "SHA", "SHY", "TAS", "JAM"};
    return names[static_cast<int>(op)];
}

const char* modeText(Mode mode) {
    static constexpr const char* names[] = {"impl", "acc",  "imm", "zpg",  "zpgx", "zpgy", "abs",
                                            "absx", "absy", "ind", "xind", "indy", "rel"};
    return names[static_cast<int>(mode)];
}

} // namespace NES
