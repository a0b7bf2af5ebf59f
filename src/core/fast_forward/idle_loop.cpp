#include "core/fast_forward/idle_loop.h"

#include <cstring>

#include "cpu/cpu.h"

namespace NES {

IdleLoop::Registers IdleLoop::registersOf(const CPU& cpu) {
    return {cpu.A, cpu.X, cpu.Y, cpu.P, cpu.SP, cpu.strobe, cpu.shiftRegister[0], cpu.shiftRegister[1]};
}

bool IdleLoop::closesLoop(const CPU& cpu, uint16_t from) {
    constexpr uint8_t jumpAbsolute = 0x4C;
    return cpu.memory[cpu.foldMirrors(from)] == jumpAbsolute;
}

int64_t IdleLoop::observe(const CPU& cpu, uint16_t from) {
    const Registers now = registersOf(cpu);
    const bool same =
        cpu.PC == start && from == end && cpu.deviceAccesses == deviceAccesses && now == registers;
    if (!same) {
        start = cpu.PC;
        end = from;
        ramAt = -1;
    } else if (ramAt < 0) {
        std::memcpy(ram.data(), cpu.memory.data(), ram.size());
        ramAt = cpu.cycles;
    } else if (std::memcmp(ram.data(), cpu.memory.data(), ram.size()) == 0) {
        // Everything the next iteration reads is as this one found it.
        const int64_t period = cpu.cycles - ramAt;
        ramAt = cpu.cycles;
        return period;
    } else {
        std::memcpy(ram.data(), cpu.memory.data(), ram.size());
        ramAt = cpu.cycles;
    }
    deviceAccesses = cpu.deviceAccesses;
    registers = now;
    return 0;
}

} // namespace NES
