#include "cpu/opcode_table.h"

namespace NES {

const char* mnemonicText(Op op) {
    // The names are literals: their views end in a terminating zero.
    return instructionNames[static_cast<int>(op)].data();
}

const char* modeText(Mode mode) {
    static constexpr const char* names[] = {"impl", "acc",  "imm", "zpg",  "zpgx", "zpgy", "abs",
                                            "absx", "absy", "ind", "xind", "indy", "rel"};
    return names[static_cast<int>(mode)];
}

} // namespace NES
