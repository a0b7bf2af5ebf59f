#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace NES {

class CPU;

// The audio unit: two pulse channels, triangle, noise, DMC, the frame sequencer, and the
// blocks of mixed samples handed to Python.
class APU {
  public:
    static constexpr int blockSamples = 1024;

    APU() = default;

    // One APU cycle (two CPU cycles).
    void tick();
    // $4000-$4017 writes with side effects; the bus stores the byte afterwards.
    void writeRegister(uint16_t address, uint8_t value);
    // $4015 read.
    uint8_t readStatus();
    // Takes the published block if there is one: copies it to `out` and returns true.
    bool takeBlock(std::array<int16_t, blockSamples>& out);

    CPU* cpu = nullptr;
    int32_t sampleRate = 44100;
    int32_t halfClock = 894886;
    int64_t apuCycles = 0;
    int64_t samplesProduced = 0;
    std::array<int16_t, blockSamples> fillBuffer{};
    std::array<int16_t, blockSamples> readyBuffer{};
    std::atomic<bool> audioReady{false};
};

} // namespace NES
