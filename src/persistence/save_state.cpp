#include "persistence/save_state.h"

#include <algorithm>
#include <stdexcept>

#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

std::vector<uint8_t> captureState(const CPU& cpu, PPU& ppu) {
    std::vector<uint8_t> state(StateLayout::bytes, 0);
    state[0] = cpu.P;
    state[1] = cpu.A;
    state[2] = cpu.X;
    state[3] = cpu.Y;
    state[4] = cpu.SP;
    for (size_t i = 0; i < 8; ++i)
        state[StateLayout::pc + i] = static_cast<uint8_t>(uint64_t{cpu.PC} >> (8 * i));
    std::copy(cpu.memory.begin(), cpu.memory.end(), state.begin() + StateLayout::cpuMemory);
    std::copy(ppu.memory.begin(), ppu.memory.end(), state.begin() + StateLayout::ppuMemory);
    ppu.mapper->writeState(ppu.mapperContext, state.data() + StateLayout::mapperBlock);
    return state;
}

void restoreState(std::span<const uint8_t> state, const std::string& path, CPU& cpu, PPU& ppu) {
    if (state.size() != StateLayout::bytes)
        throw std::invalid_argument(path + ": not a save state (a save state is " +
                                    std::to_string(StateLayout::bytes) + " bytes long)");
    uint64_t pc = 0;
    for (size_t i = 0; i < 8; ++i) pc |= uint64_t{state[StateLayout::pc + i]} << (8 * i);
    // As a signed field any value above $FFFF, negative ones included, is out of range.
    if (pc > 0xFFFF)
        throw std::invalid_argument(path + ": not a save state (its program counter is outside 0-65535)");

    cpu.P = state[0];
    cpu.A = state[1];
    cpu.X = state[2];
    cpu.Y = state[3];
    cpu.SP = state[4];
    cpu.PC = static_cast<uint16_t>(pc);
    std::copy_n(state.begin() + StateLayout::cpuMemory, cpu.memory.size(), cpu.memory.begin());
    std::copy_n(state.begin() + StateLayout::ppuMemory, ppu.memory.size(), ppu.memory.begin());
    ppu.forgetMemorySeen();
    ppu.mapper->readState(ppu.mapperContext, state.data() + StateLayout::mapperBlock);
}

} // namespace NES
