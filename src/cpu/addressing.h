#pragma once
// Addressing modes: each produces the operand reference of an instruction and its length.
// The byte after the opcode comes as the step's second cycle read it (CPU::operandByte), the
// processor's only read of it; every further read here goes through the bus.
#include "cpu/cpu.h"
#include "cpu/opcode_table.h"

namespace NES {

template <Mode M> inline int32_t resolveOperand(CPU& cpu) {
    const uint8_t followingByte = cpu.operandByte;
    const uint16_t next = static_cast<uint16_t>(cpu.PC + 1);
    const auto absolute = [&] {
        const uint8_t high = cpu.read(static_cast<uint16_t>(cpu.PC + 2));
        cpu.openBus = high;
        return static_cast<uint16_t>((high << 8) | followingByte);
    };
    const auto indexed = [&](uint8_t index) {
        cpu.instructionLength = 3;
        cpu.pageCrossed = followingByte + index > 0xFF;
        return static_cast<uint16_t>(absolute() + index);
    };
    const auto zeroPageWord = [&](uint8_t pointer) {
        const uint8_t low = cpu.read(pointer);
        const uint8_t high = cpu.read(static_cast<uint8_t>(pointer + 1));
        cpu.openBus = high;
        return static_cast<uint16_t>((high << 8) | low);
    };

    if constexpr (M == Mode::Impl) {
        return next; // the byte after the opcode, unfolded
    } else if constexpr (M == Mode::Acc) {
        return CPU::accumulator;
    } else if constexpr (M == Mode::Imm) {
        cpu.instructionLength = 2;
        return next; // instructions take the byte itself (operandByte), the trace folds it
    } else if constexpr (M == Mode::Zpg || M == Mode::Zpgx || M == Mode::Zpgy) {
        cpu.instructionLength = 2;
        const uint8_t offset = M == Mode::Zpgx ? cpu.X : M == Mode::Zpgy ? cpu.Y : 0;
        return static_cast<uint8_t>(followingByte + offset);
    } else if constexpr (M == Mode::Abs) {
        cpu.instructionLength = 3;
        return absolute();
    } else if constexpr (M == Mode::Absx) {
        return indexed(cpu.X);
    } else if constexpr (M == Mode::Absy) {
        return indexed(cpu.Y);
    } else if constexpr (M == Mode::Ind) {
        cpu.instructionLength = 3;
        // The pointer comes straight from the image; its high byte never leaves the page
        // (JMP ($10FF) takes the high byte from $1000), as on the console.
        const uint16_t at = cpu.foldMirrors(next);
        const uint16_t pointer =
            static_cast<uint16_t>(cpu.memory[at] | (cpu.memory[static_cast<uint16_t>(at + 1)] << 8));
        const uint16_t highAt = static_cast<uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF));
        const uint8_t low = cpu.read(pointer);
        const uint8_t high = cpu.read(highAt);
        cpu.openBus = high;
        return static_cast<uint16_t>((high << 8) | low);
    } else if constexpr (M == Mode::Xind) {
        cpu.instructionLength = 2;
        return zeroPageWord(static_cast<uint8_t>(followingByte + cpu.X));
    } else if constexpr (M == Mode::Indy) {
        cpu.instructionLength = 2;
        const uint16_t base = zeroPageWord(followingByte);
        cpu.pageCrossed = (base & 0xFF) + cpu.Y > 0xFF;
        return static_cast<uint16_t>(base + cpu.Y);
    } else { // Rel: the opcode's own address plus the signed offset; the step's advance by 2
             // then lands on the branch target.
        cpu.instructionLength = 2;
        return static_cast<uint16_t>(cpu.PC + static_cast<int8_t>(followingByte));
    }
}

// Indexed addressing (absolute,X, absolute,Y, (indirect),Y) reads its address once before the
// carry from the low byte reaches the high byte, a cycle before the access itself: a read
// whose index crosses a page reads again (the cycle the crossing adds), and a write or a
// read-modify-write always reads first. Devices and boards that watch reads see that read.
template <Op O, Mode M> inline void readUncarried(CPU& cpu, int32_t operand) {
    if constexpr (M == Mode::Absx || M == Mode::Absy || M == Mode::Indy) {
        constexpr bool modifies = modifiesOperand(O);
        if (!storesOperand(O) && !modifies && !cpu.pageCrossed) return;
        const auto address = static_cast<uint16_t>(operand);
        const uint8_t index = M == Mode::Absx ? cpu.X : cpu.Y;
        const auto base = static_cast<uint16_t>(address - index);
        cpu.dummyRead(static_cast<uint16_t>((base & 0xFF00) | (address & 0x00FF)),
                      modifies ? CPU::modifyReadLag + 1 : 2);
    }
}

} // namespace NES
