#include "cpu/disassembly.h"

#include <cstdio>

#include "cpu/opcode_table.h"
#include "ppu/ppu.h"

namespace NES {

namespace {

// A byte as a tool sees it without reading it through the bus. A device register would act
// on a read (PPUSTATUS clears its flag, PPUDATA moves on, the ports shift): it shows as $FF,
// as on a bus nothing drives.
uint8_t peek(const CPU& cpu, uint16_t address) {
    if (address >= 0x2000 && address < 0x4020) return 0xFF;
    return cpu.memory[cpu.foldMirrors(address)];
}

uint16_t peekWord(const CPU& cpu, uint16_t low, uint16_t high) {
    return static_cast<uint16_t>(peek(cpu, low) | (peek(cpu, high) << 8));
}

// The operand as written, and with `annotate` where it leads: appended to `text`.
void appendOperand(std::string& text, const CPU& cpu, const OpcodeEntry& entry, uint16_t address,
                   const std::array<uint8_t, 3>& bytes, bool annotate) {
    char field[64];
    const uint8_t low = bytes[1];
    const auto word = static_cast<uint16_t>(low | (bytes[2] << 8));
    // JMP and JSR go to their operand: it is no memory operand.
    const bool transfers = entry.op == Op::JMP || entry.op == Op::JSR;
    const auto indexed = [&](uint8_t index) { return static_cast<uint16_t>(word + index); };
    switch (entry.mode) {
    case Mode::Impl: return;
    case Mode::Acc: text += " A"; return;
    case Mode::Imm: std::snprintf(field, sizeof field, " #$%02X", low); break;
    case Mode::Zpg:
        std::snprintf(field, sizeof field, annotate ? " $%02X = %02X" : " $%02X", low, peek(cpu, low));
        break;
    case Mode::Zpgx:
    case Mode::Zpgy: {
        const auto target = static_cast<uint8_t>(low + (entry.mode == Mode::Zpgx ? cpu.X : cpu.Y));
        std::snprintf(field, sizeof field, annotate ? " $%02X,%c @ %02X = %02X" : " $%02X,%c", low,
                      entry.mode == Mode::Zpgx ? 'X' : 'Y', target, peek(cpu, target));
        break;
    }
    case Mode::Abs:
        std::snprintf(field, sizeof field, annotate && !transfers ? " $%04X = %02X" : " $%04X", word,
                      peek(cpu, word));
        break;
    case Mode::Absx:
    case Mode::Absy: {
        const uint16_t target = indexed(entry.mode == Mode::Absx ? cpu.X : cpu.Y);
        std::snprintf(field, sizeof field, annotate ? " $%04X,%c @ %04X = %02X" : " $%04X,%c", word,
                      entry.mode == Mode::Absx ? 'X' : 'Y', target, peek(cpu, target));
        break;
    }
    case Mode::Ind: {
        // The pointer's high byte comes from the same page (JMP ($10FF) reads $10FF and $1000).
        const auto high = static_cast<uint16_t>((word & 0xFF00) | ((word + 1) & 0xFF));
        std::snprintf(field, sizeof field, annotate ? " ($%04X) = %04X" : " ($%04X)", word,
                      peekWord(cpu, word, high));
        break;
    }
    case Mode::Xind: {
        const auto pointer = static_cast<uint8_t>(low + cpu.X);
        const uint16_t target = peekWord(cpu, pointer, static_cast<uint8_t>(pointer + 1));
        std::snprintf(field, sizeof field, annotate ? " ($%02X,X) @ %02X = %04X = %02X" : " ($%02X,X)", low,
                      pointer, target, peek(cpu, target));
        break;
    }
    case Mode::Indy: {
        const uint16_t base = peekWord(cpu, low, static_cast<uint8_t>(low + 1));
        const auto target = static_cast<uint16_t>(base + cpu.Y);
        std::snprintf(field, sizeof field, annotate ? " ($%02X),Y = %04X @ %04X = %02X" : " ($%02X),Y", low,
                      base, target, peek(cpu, target));
        break;
    }
    case Mode::Rel:
        std::snprintf(field, sizeof field, " $%04X",
                      static_cast<uint16_t>(address + 2 + static_cast<int8_t>(low)));
        break;
    }
    text += field;
}

} // namespace

DisassembledInstruction disassemble(const CPU& cpu, uint16_t address, bool annotate) {
    DisassembledInstruction result;
    const OpcodeEntry& entry = opcodeEntries[peek(cpu, address)];
    result.length = static_cast<uint8_t>(instructionBytes(entry.mode));
    for (int i = 0; i < result.length; ++i) result.bytes[i] = peek(cpu, static_cast<uint16_t>(address + i));
    if (!entry.documented) result.text += '*';
    result.text += mnemonicText(entry.op);
    appendOperand(result.text, cpu, entry, address, result.bytes, annotate);
    return result;
}

std::string traceLine(const CPU& cpu) {
    const DisassembledInstruction instruction = disassemble(cpu, cpu.PC, true);
    char bytes[12];
    for (int i = 0; i < instruction.length; ++i)
        std::snprintf(bytes + 3 * i, 4, "%02X ", instruction.bytes[i]);
    bytes[3 * instruction.length - 1] = '\0';
    // The mark of an undocumented opcode stands in the column before the mnemonic.
    const char* text = instruction.text.c_str();
    const bool marked = text[0] == '*';
    // B and bit 5 are no flags of the chip: pushes set them as they go (PHP and BRK B, all of
    // them bit 5), whatever P holds. The line shows P as the program can find it pushed by an
    // interrupt.
    const auto status = static_cast<uint8_t>((cpu.P & ~flag::B) | flag::unused);
    char line[160];
    std::snprintf(line, sizeof line,
                  "%04X  %-8s %c%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%lld", cpu.PC, bytes,
                  marked ? '*' : ' ', text + (marked ? 1 : 0), cpu.A, cpu.X, cpu.Y, status, cpu.SP,
                  cpu.ppu->scanline, cpu.ppu->cycle, static_cast<long long>(cpu.cycles));
    return line;
}

} // namespace NES
