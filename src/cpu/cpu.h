#pragma once
#include <array>
#include <cstdint>

#include "cartridge/mapper.h"
#include "cartridge/rom.h"
#include "common/ntsc.h"

namespace NES {

class PPU;
class APU;
class Serializer;

// Memory map of the CPU image (every access goes through read/write below):
//   $0000-$07FF  work RAM (page $01 is the stack); $0800-$1FFF fold onto it
//   $2000-$2007  PPU register bytes; $2008-$3FFF fold onto them
//   $4000-$4017  APU, OAM DMA and controller register bytes
//   $4018-$5FFF  plain bytes
//   $6000-$7FFF  PRG-RAM (battery RAM)
//   $8000-$FFFF  mapped PRG-ROM banks; CPU writes never store here
class CPU {
  public:
    // The operand of an instruction: an address in the image, or the accumulator.
    static constexpr int32_t accumulator = -1;
    using Instruction = void (*)(CPU&, uint8_t followingByte);

    CPU();

    // cpu.cpp
    void reset();
    void step();
    int getFlag(char letter) const;
    void setFlag(char letter, bool value);

    // Bus. Work RAM and PRG-ROM, where most accesses land, have no device behind them: there
    // the access is handled inline, with the mirror fold as a mask, which spares the call into
    // the full decode of bus.cpp and its switch on every opcode fetch, operand and stack-page
    // access. A board that watches reads or RAM writes always takes the full path.
    uint8_t read(uint16_t address, bool notifyMapper = true) {
        if (!mapperWatchesReads) [[likely]] {
            if (address < 0x2000) return memory[address & 0x07FF];
            if (address >= 0x8000) return memory[address & prgMask];
        }
        return decodeRead(address, notifyMapper);
    }
    void write(uint16_t address, uint8_t value) {
        if (address < 0x2000 && ramWritesUnwatched) [[likely]] {
            memory[address & 0x07FF] = value;
            return;
        }
        decodeWrite(address, value);
    }
    uint16_t foldMirrors(uint16_t address) const {
        if (address < 0x2000) return address & 0x07FF;
        if (address < 0x4000) return 0x2000 | (address & 7);
        return address >= 0x8000 ? address & prgMask : address;
    }
    // Called by mapCartridge: caches what the bus needs to know of the cartridge.
    void attachCartridge(ROM& cartridge);

    // trace.cpp
    void printTrace(uint8_t opcode, int32_t operand) const;

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

    PPU* ppu = nullptr;
    APU* apu = nullptr;
    int32_t clockRate = ntscClockRate;
    uint8_t A = 0, X = 0, Y = 0;
    uint8_t shiftRegister[2] = {0, 0}; // controller ports
    uint16_t PC = 0;
    uint8_t instructionLength = 1;
    static constexpr uint16_t nmiVector = 0xFFFA;
    static constexpr uint16_t resetVector = 0xFFFC;
    static constexpr uint16_t irqVector = 0xFFFE;
    std::array<Instruction, 256> instructionTable{};
    alignas(64) std::array<uint8_t, 0x10000> memory{};
    ROM* rom = nullptr;
    int64_t cycles = 0;
    bool nmiSample = false;
    bool irqPending = false;
    bool nmiPrevious = false;
    bool strobe = false;
    bool traceEnabled = false;
    bool nmiCondition = false; // sampled in the middle of the current step
    bool pageCrossed = false;  // the current instruction's indexed access crossed a page
    int32_t prgBank = 0;
    const uint8_t* controllers[2] = {nullptr, nullptr}; // the 8-byte record each port reads
    uint8_t SP = 0xFF;
    uint8_t P = 0x24;
    std::array<const char*, 256> mnemonicNames{};
    std::array<const char*, 256> modeNames{};
    std::array<uint8_t, 256> cycleTable{};
    std::array<uint8_t, 256> pageCrossCycleTable{};

    // Stack: pushes store then decrement, pulls increment then load, directly in page $01.
    void push(uint8_t value) { memory[0x100 + SP--] = value; }
    uint8_t pull() { return memory[0x100 + ++SP]; }
    void setZN(uint8_t value) { P = (P & 0x7D) | (value & 0x80) | (value == 0 ? 0x02 : 0); }
    void enterInterrupt(uint16_t vector);

  private:
    // bus.cpp
    uint8_t decodeRead(uint16_t address, bool notifyMapper);
    void decodeWrite(uint16_t address, uint8_t value);
    uint8_t writeDevice(uint16_t address, uint8_t value);
    void catchUpDevices();
    void oamDma(uint8_t page);

    Mapper* mapper = nullptr;
    // $BFFF when a 16 KiB program is seen twice (mappers 0 and 3): $C000-$FFFF fold onto
    // $8000-$BFFF; $FFFF otherwise.
    uint16_t prgMask = 0xFFFF;
    uint32_t firstWatchedWrite = 0x10000;
    bool mapperWatchesReads = false;
    bool ramWritesUnwatched = true; // the board ignores writes to $0000-$07FF
};

} // namespace NES
