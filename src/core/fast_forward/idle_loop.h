#pragma once
#include <array>
#include <cstdint>

namespace NES {

class CPU;

// A main loop that, while it waits for the NMI handler, does work whose result never changes:
// it calls subroutines, reads the controllers (strobe included) and stores what it read into
// work RAM, and comes round to its closing jump back. When one whole iteration touched no
// device but the controller ports and left the registers, the stack pointer, the ports and
// all of work RAM as it found them, the next iteration can only do the same again; the console
// can be moved over such iterations at once, up to the next event from outside the CPU, as
// with a waiting loop (WaitLoop), which only reads. The frame scheduler tells it of each jump
// back.
class IdleLoop {
  public:
    // The farthest back, in bytes, a closing jump may reach.
    static constexpr int longestJump = 128;

    // A main loop closes with a JMP back; looking only there spares the tight loops of real
    // work, which close with branches, every comparison.
    static bool closesLoop(const CPU& cpu, uint16_t from);
    // Called after the jump back at `from` left PC before it. Returns the cycles of one
    // iteration when the last iteration was found to change nothing, 0 otherwise.
    int64_t observe(const CPU& cpu, uint16_t from);
    // Something outside the CPU acted (an interrupt, an event of the PPU or the APU, a frame
    // callable) while an iteration was under way: it proves nothing.
    void forget() { start = noLoop; }
    // The console was moved over `cycles` of iterations.
    void moved(int64_t cycles) { ramAt += cycles; }

  private:
    struct Registers {
        uint8_t A, X, Y, P, SP, strobe, shift0, shift1;
        bool operator==(const Registers&) const = default;
    };
    static Registers registersOf(const CPU& cpu);

    static constexpr uint32_t noLoop = 0x10000;
    uint32_t start = noLoop;
    uint16_t end = 0;
    uint32_t deviceAccesses = 0; // the CPU's count then
    Registers registers{};
    // Work RAM as it stood at cycle ramAt (-1: not taken), taken only once an iteration has left
    // the registers as it found them, so that busy loops never pay for the copy.
    int64_t ramAt = -1;
    std::array<uint8_t, 0x800> ram{};
};

} // namespace NES
