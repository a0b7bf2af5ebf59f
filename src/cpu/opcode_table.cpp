#include "cpu/opcode_table.h"

namespace NES {

const char* mnemonicText(Op op) {
    // The names are literals: their views end in a terminating zero.
    return instructionNames[static_cast<int>(op)].data();
}

const char* modeText(Mode mode) {
    return modeFacts[static_cast<size_t>(mode)].traceName;
}

} // namespace NES
