#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "cartridge/mapper.h"
#include "cartridge/rom.h"

namespace NES {

class CPU;

// The picture unit. PPUCTRL, PPUMASK and PPUSTATUS have no copy here: they live in the CPU
// memory image at $2000-$2002, which the PPU reads and changes in place.
class PPU {
  public:
    static constexpr int width = 256;
    static constexpr int height = 240;
    static constexpr size_t pictureBytes = width * height * 3;

    // Builds the PPU for `cpu` and records itself there; wires the cartridge at once when the
    // CPU already holds one.
    explicit PPU(CPU& cpu);

    // registers.cpp
    uint8_t writeRegister(uint16_t address, uint8_t value);
    uint8_t readRegister(uint16_t address);
    uint16_t mirrorAddress(uint16_t address) const;

    // dot_stepper.cpp
    void step();
    // Processes dots until `dotCount` reaches `targetDot` or a frame completes, whichever
    // comes first; returns true when it stopped because a frame completed.
    bool runUntil(int64_t targetDot);
    void printRegisterDump() const;

    // Wiring (set by loadChr).
    CPU& cpu;
    ROM* rom = nullptr;
    Mapper* mapper = nullptr;
    MapperContext mapperContext;

    alignas(64) std::array<uint8_t, 0x4000> memory{};
    std::array<uint8_t, 256> OAM{};

    // Registers and addressing (registers.cpp)
    uint16_t v = 0;
    uint16_t t = 0;
    uint8_t fineX = 0;
    bool w = false;
    uint8_t oamAddr = 0;
    uint8_t readBuffer = 0;
    int32_t mirroring = 0;
    int32_t chrBank = 0;

    // Timing (dot_stepper.cpp)
    int32_t scanline = 0;
    int32_t cycle = 25;
    int64_t dotCount = 0;
    int64_t frameCount = 0;
    bool postRender = false;
    bool renderingEnabled = false;
    bool vblank = false;
    bool nmiOccurred = false;
    bool vblankSuppressed = false;
    bool nmiSuppressed = false;
    bool debugDump = false;

    // Background fetch latches
    uint16_t ntAddr = 0;
    uint16_t atAddr = 0;
    uint16_t patternLo = 0;
    uint16_t patternHi = 0;
    uint8_t tileX = 0;

    // Sprites (sprites.cpp)
    struct SpriteEntry {
        uint8_t y1, tile, attributes, x;
    };
    std::array<SpriteEntry, 8> secondaryOam{};
    uint8_t evalIndex = 0;
    uint8_t overflowIndex = 0;
    bool evalDone = false;
    uint8_t spriteCount = 0;
    std::array<int32_t, 8> nextSpriteX{};
    bool sprite0Next = false;
    std::array<SpriteEntry, 8> lineSprites{};
    int8_t lineSpriteCount = 0;
    std::array<int32_t, 8> spriteXCounter{};
    uint8_t spriteActive = 0;
    std::array<int8_t, 8> spriteColumn{};
    bool sprite0OnLine = false;

    // Pictures (picture.cpp)
    alignas(64) std::array<uint8_t, pictureBytes> frameBuffer{};
    alignas(64) std::array<uint8_t, pictureBytes> backBuffer{};
    std::array<uint8_t, width * height> paletteCache{};
    std::mutex frameLock;

  private:
    uint8_t& ppuctrl;
    uint8_t& ppumask;
    uint8_t& ppustatus;
};

} // namespace NES
