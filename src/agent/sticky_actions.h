#pragma once
#include <cstdint>

// Sticky actions: each frame of a step keeps the buttons of the frame before with a given
// probability. The draws come from a stream of the console's own, seeded when its episode
// starts, so that a console's frames depend on its seed and its actions only, whichever
// thread runs it; drawing here rather than in Python saves the interpreter a call per console
// and step.
//
// The stream is SplitMix64; a frame repeats when the top 53 bits of a draw, read as a uniform
// number k / 2^53 in [0, 1), are below the probability.
class StickyActions {
  public:
    // Throws std::invalid_argument unless 0 <= probability <= 1.
    explicit StickyActions(double probability, uint64_t seed = 0);

    void seed(uint64_t value) { state = value; }
    // Whether the next frame keeps the buttons of the frame before (no draw is taken where
    // the probability is 0).
    bool repeats();

  private:
    uint64_t next();

    // k / 2^53 < probability exactly when k < threshold.
    uint64_t threshold;
    uint64_t state;
};
