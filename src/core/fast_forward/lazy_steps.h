#pragma once
#include <cstdint>
#include <limits>

#include "core/fast_forward/idle_loop.h"
#include "core/fast_forward/register_loop.h"
#include "core/fast_forward/wait_loop.h"

class NESUnit;

namespace NES {

// Steps as NESUnit::runStep does, but with the APU and the PPU caught up lazily and the loops
// the finders know passed at once (see lazy_steps.cpp). runFrame and the run thread step
// through one.
class LazySteps {
  public:
    explicit LazySteps(NESUnit& unit);
    // Leaves the APU and the PPU where runStep would have: caught up, or cut short with
    // the step that a raising callable ended.
    ~LazySteps();
    LazySteps(const LazySteps&) = delete;
    LazySteps& operator=(const LazySteps&) = delete;
    // One instruction; when it closes a waiting loop, also the loop's further iterations
    // that end by `cycleLimit` and before the next event that could end the wait.
    void step(int64_t cycleLimit = std::numeric_limits<int64_t>::max());

  private:
    // Returns false when the jump back does not close a waiting loop.
    bool passWaiting(uint16_t from, int64_t cycleLimit);
    void passIdle(uint16_t from, int64_t cycleLimit);
    void runComputing(uint16_t from, int64_t cycleLimit);
    void runPlain(uint16_t& from, uint32_t accesses, int64_t cycleLimit);
    bool mayWait(uint16_t from) const;
    bool closesIdleLoop(uint16_t from) const;
    bool mayCompute(uint16_t from) const;
    // The last cycle that a loop's iterations may reach, by `cycleLimit`, before the dot
    // `lastDot` and the APU's next noticeable tick.
    int64_t lastQuietCycle(int64_t lastDot, int64_t cycleLimit) const;
    int64_t pass(int64_t period, int64_t last);
    void oweCpuTime();

    NESUnit& unit;
    int exceptionsAtStart;
    WaitLoop waitLoop;
    IdleLoop idleLoop;
    RegisterLoop registerLoop;
};

} // namespace NES
