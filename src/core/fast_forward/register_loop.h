#pragma once
#include <cstdint>

namespace NES {

class CPU;

// A loop that only computes in the registers while it runs: a delay loop (SBC #n; CMP #n; BCS
// back), a count down in X or Y. Its instructions read no memory but their own bytes and write
// none, so until the next event from outside the CPU (the same events that end a waiting loop's
// pass) nothing but the CPU can tell its instructions apart: they run back to back, without the
// frame scheduler's look after each one. The frame scheduler asks after each jump back.
class RegisterLoop {
  public:
    // The farthest back, in bytes, a loop's closing branch may reach.
    static constexpr int longestBody = 16;

    // Whether the instructions from `start` through the one at `from` (whose jump back left PC
    // at `start`) touch nothing but the registers, the flags other than I, and PC.
    bool computesOnly(const CPU& cpu, uint16_t start, uint16_t from);
    // The loop was the last one found not to compute only: asked first, it spares the look.
    bool refuses(uint16_t start, uint16_t from) const {
        return refused && start == refusedStart && from == refusedFrom;
    }
    // Runs the loop's instructions from PC (at `start`) while PC stays within it and one more
    // instruction (at most four cycles) ends by cycle `until`; computesOnly has found them all
    // computing only, and its branches landing on their first bytes.
    static void run(CPU& cpu, uint16_t start, uint16_t from, int64_t until);

  private:
    // The last loop found not to compute only: tight loops that load or store come round often.
    uint16_t refusedStart = 0;
    uint16_t refusedFrom = 0;
    bool refused = false;
};

} // namespace NES
