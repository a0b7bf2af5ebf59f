#pragma once
#include <array>
#include <cstdint>

namespace NES {

class CPU;
class PPU;

// A loop in which the program waits for something outside it to happen: a few instructions
// that only read memory no one but the CPU changes (or PPUSTATUS), closed by a jump back. Once
// one iteration has left A, X, Y and P as it found them, every further one does the same, so
// the console can be moved over whole iterations at once, up to the next event that could end
// the wait. The frame scheduler tells the loop finder of each short jump back.
class WaitLoop {
  public:
    // The longest body, in bytes from the loop's start to the closing jump, that is looked at.
    static constexpr int longestBody = 12;

    // Called after an instruction at `from` that left PC at or up to longestBody bytes before
    // it. Returns the cycles of one iteration when the loop is known to repeat itself exactly
    // from here on, 0 otherwise.
    int32_t observe(const CPU& cpu, uint16_t from);
    // The loop from `start` to the jump at `from` was the last one looked at, and does not wait:
    // a delay or copy loop, whose every pass comes here, is let go at the cost of a comparison.
    bool knownBusy(uint16_t loopStart, uint16_t from) const {
        return loopStart == start && from == end && period == 0;
    }
    // Something outside the CPU may have changed memory or the loop's inputs.
    void forget() {
        start = noLoop;
        statusRetryDot = 0;
    }
    // The dotCount before which the loop's PPUSTATUS reads keep returning what they return now.
    // When that is now (the sprite search or sprite 0 of the line the PPU stands in may still
    // change the status), the answer is not looked for again before the PPU's next line.
    int64_t statusSteadyUntil(PPU& ppu);
    bool statusMayBeSteady(int64_t dotCount) const { return dotCount >= statusRetryDot; }
    bool readsStatus() const { return statusRead; }
    // The console was moved over `cycles` of iterations.
    void moved(int64_t cycles) { landedAt += cycles; }

  private:
    // Looks at the instructions from `start` to the closing jump at `end`: the cycles of one
    // iteration, or 0 when the body does anything but read.
    int32_t measureBody(const CPU& cpu);

    static constexpr uint32_t noLoop = 0x10000;
    // Loops found not to wait, by start and closing jump (start << 16 | end), so that a program
    // that runs several short loops in turn does not have each looked at again on every pass.
    static constexpr uint32_t noEntry = 0xFFFFFFFF;
    std::array<uint32_t, 8> rejected = [] {
        std::array<uint32_t, 8> entries{};
        entries.fill(noEntry);
        return entries;
    }();
    uint32_t start = noLoop;
    uint16_t end = 0;
    int32_t period = 0;      // cycles of one iteration; 0: not a waiting loop
    bool statusRead = false; // the body reads PPUSTATUS
    int64_t landedAt = 0;    // `cycles` when PC last came back to the start
    uint8_t A = 0, X = 0, Y = 0, P = 0;
    uint8_t status = 0; // PPUSTATUS when PC last came back to the start
    int64_t statusRetryDot = 0;
};

} // namespace NES
