#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace NES {
class CPU;
class Serializer;
} // namespace NES

// A controller record: bytes 0-7 are the button states a port reads (1 pressed), in the order
// A, B, Select, Start, Up, Down, Left, Right; bytes 8-15 keep a second copy of them.
struct alignas(8) ControllerWrapper {
    std::array<uint8_t, 16> bytes{};

    // Replaces the eight states as one 8-byte unit, so that a strobe on another thread sees
    // either the whole old set or the whole new set.
    void setButtons(const std::array<uint8_t, 8>& states) {
        uint64_t packed;
        std::memcpy(&packed, states.data(), 8);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(bytes.data()))
            .store(packed, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(bytes.data() + 8))
            .store(packed, std::memory_order_relaxed);
    }
    const uint8_t* record() const { return bytes.data(); }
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
