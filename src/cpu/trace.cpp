#include <cstdio>

#include "common/diagnostics.h"
#include "cpu/cpu.h"

namespace NES {

void CPU::printTrace(uint8_t opcode, int32_t operand) const {
    char text[256];
    const char* mnemonic = mnemonicNames[opcode];
    const char* mode = modeNames[opcode];
    if (mnemonic == nullptr || mode == nullptr) {
        std::snprintf(text, sizeof text, "0x%02x: ---", opcode);
    } else {
        const uint16_t at = foldMirrors(PC);
        const uint8_t low = memory[static_cast<uint16_t>(at + 1)];
        const uint8_t high = memory[static_cast<uint16_t>(at + 2)];
        const unsigned value = instructionLength == 1 ? 0 : instructionLength == 2 ? low : high * 256 + low;
        // The accumulator has no address: it shows as 0000, with A as the byte.
        const bool isAccumulator = operand == accumulator;
        const uint16_t address = isAccumulator ? 0 : foldMirrors(static_cast<uint16_t>(operand));
        const uint8_t byte = isAccumulator ? A : memory[address];
        std::snprintf(
            text, sizeof text,
            "Cycles: %lli, 0x%02x: %s, %s $%04x->%04llx=%02x, PC=$%04llx - A=%02x - X=%02x - Y=%02x - P=%02x",
            static_cast<long long>(cycles), opcode, mnemonic, mode, value,
            static_cast<unsigned long long>(address), byte, static_cast<unsigned long long>(PC), A, X, Y, P);
    }
    say("%s ", text);
    say("SP: %02x [", SP);
    for (int position = 0xFF; position > SP; --position)
        say(position == 0xFF ? "%02x" : ",%02x", memory[0x100 + position]);
    say("]\n");
}

} // namespace NES
