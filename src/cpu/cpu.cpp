#include "cpu/cpu.h"

#include <utility>

#include "apu/apu.h"
#include "cpu/addressing.h"
#include "cpu/instructions.h"
#include "ppu/ppu.h"

namespace NES {

namespace {

// One opcode's whole execution between the fetch and the advance of PC, with its addressing
// mode and instruction inlined: one indirect call per instruction.
template <uint8_t Opcode> void execute(CPU& cpu, uint8_t followingByte) {
    constexpr OpcodeInfo info = decodeOpcode(Opcode);
    const int32_t operand = resolveOperand<info.mode>(cpu, followingByte);
    cpu.cycles += cpu.pageCrossed ? cpu.pageCrossCycleTable[Opcode] : cpu.cycleTable[Opcode];
    cpu.pageCrossed = false;
    // The NMI line is sampled here: a flag the PPU raised after the previous step counts for
    // the next step, which is why an NMI lands two instructions after vblank starts.
    cpu.nmiCondition = cpu.nmiSample && (cpu.memory[0x2000] & 0x80);
    cpu.nmiSample = cpu.ppu->nmiOccurred;
    if (cpu.traceEnabled) [[unlikely]]
        cpu.printTrace(Opcode, operand);
    instructions::perform<info.op, info.mode>(cpu, operand);
}

template <size_t... Opcodes>
constexpr std::array<CPU::Instruction, 256> buildTable(std::index_sequence<Opcodes...>) {
    return {&execute<static_cast<uint8_t>(Opcodes)>...};
}

constexpr std::array<CPU::Instruction, 256> executionTable = buildTable(std::make_index_sequence<256>{});

constexpr uint8_t flagBit(char letter) {
    switch (letter) {
    case 'C': return 0x01;
    case 'Z': return 0x02;
    case 'I': return 0x04;
    case 'D': return 0x08;
    case 'B': return 0x10;
    case 'V': return 0x40;
    case 'N': return 0x80;
    default: return 0;
    }
}

} // namespace

CPU::CPU() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        const OpcodeInfo info = decodeOpcode(static_cast<uint8_t>(opcode));
        mnemonicNames[opcode] = info.hasEntry ? mnemonicText(info.op) : nullptr;
        modeNames[opcode] = info.hasEntry ? modeText(info.mode) : nullptr;
        cycleTable[opcode] = static_cast<uint8_t>(cycleDigits[opcode] - '0');
        pageCrossCycleTable[opcode] = static_cast<uint8_t>(pageCrossCycleDigits[opcode] - '0');
    }
    instructionTable = executionTable;
}

int CPU::getFlag(char letter) const {
    return (P & flagBit(letter)) ? 1 : 0;
}

void CPU::setFlag(char letter, bool value) {
    const uint8_t bit = flagBit(letter);
    P = value ? (P | bit) : (P & ~bit);
}

void CPU::reset() {
    cycles = 0;
    ppu->dotCount = 0;
    apu->apuCycles = 0;
    apu->samplesProduced = 0;
    instructionLength = 3;
    const uint8_t high = read(resetVector + 1);
    PC = static_cast<uint16_t>((high << 8) | read(resetVector));
}

void CPU::enterInterrupt(uint16_t vector) {
    push(static_cast<uint8_t>(PC >> 8));
    push(static_cast<uint8_t>(PC));
    push(P);
    P |= 0x04;
    const uint8_t high = read(vector + 1);
    PC = static_cast<uint16_t>((high << 8) | read(vector));
}

void CPU::step() {
    instructionLength = 1;
    const uint8_t opcode = read(PC);
    const uint8_t followingByte = read(static_cast<uint16_t>(PC + 1));
    instructionTable[opcode](*this, followingByte);
    PC = static_cast<uint16_t>(PC + instructionLength);

    if (nmiCondition && !nmiPrevious) {
        enterInterrupt(nmiVector);
    } else if (irqPending && !(P & 0x04)) {
        irqPending = false;
        enterInterrupt(irqVector);
    }
    nmiPrevious = nmiCondition;
}

} // namespace NES
