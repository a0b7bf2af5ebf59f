#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace NES {
class CPU;
class Serializer;

// The buttons in the order of a controller record's bytes (and of the bits of a button byte).
inline constexpr std::array<std::string_view, 8> buttonNames{"A",  "B",    "Select", "Start",
                                                             "Up", "Down", "Left",   "Right"};
} // namespace NES

// A controller record: the eight button states a port reads (1 pressed), in the order A, B,
// Select, Start, Up, Down, Left, Right, kept as the bytes of one 8-byte word (first state in the
// first byte), and a second copy of them.
struct ControllerWrapper {
    // Both words are only ever reached through atomic_ref, so that a strobe on another thread
    // sees either the whole old set or the whole new set.
    mutable std::array<uint64_t, 2> words{};

    void setButtons(const std::array<uint8_t, 8>& states) {
        uint64_t packed;
        std::memcpy(&packed, states.data(), 8);
        for (uint64_t& word : words) std::atomic_ref<uint64_t>(word).store(packed, std::memory_order_relaxed);
    }
    std::array<uint8_t, 8> buttons() const {
        const uint64_t packed = std::atomic_ref<uint64_t>(words[0]).load(std::memory_order_relaxed);
        std::array<uint8_t, 8> states;
        std::memcpy(states.data(), &packed, 8);
        return states;
    }
};
static_assert(sizeof(ControllerWrapper) == 16);

namespace NES {

// Controller ports, reached through the bus: $4016 write strobes, $4016/$4017 reads shift.
void strobeControllers(CPU& cpu, uint8_t value);
uint8_t readControllerPort(CPU& cpu, int port);
// The ports' strobe and shift registers, for the CPU's snapshot. The records they read belong
// to the Controller objects: a snapshot neither carries nor changes them.
void serializeControllerPorts(CPU& cpu, Serializer& serializer);

} // namespace NES
