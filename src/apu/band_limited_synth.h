#pragma once
#include <array>
#include <cstdint>

namespace NES {

class Serializer;

// Band-limited synthesis of a signal that moves in steps: each level change is placed at its
// exact time between two output samples as a step whose frequencies above the audio band are
// removed, instead of being seen only by the next sample (which folds the step's harmonics
// above half the sample rate back into the band as tones that are not there).
//
// Each step adds the differences of a band-limited step curve, taken at the output sample
// times, into a ring of slots; a sample is the running sum of the slots handed out. The curve
// is centred `taps / 2` samples after the step, so the output lags the input by that much.
class BandLimitedSynth {
  public:
    static constexpr int taps = 16;
    static constexpr int phases = 32;    // positions of a step between two samples
    static constexpr int maxAhead = 32;  // the furthest sample ahead a step may start
    static constexpr int ringSlots = 64; // a power of two above maxAhead + taps

    // A step of `delta` at `position`, in samples after the next sample to be handed out
    // (clamped to 0 - maxAhead).
    void addStep(double position, float delta) {
        position = position < 0.0 ? 0.0 : position > maxAhead ? maxAhead : position;
        const auto whole = static_cast<int>(position);
        const auto phase = static_cast<int>((position - whole) * phases);
        const float* curve = (*curves)[phase].data();
        // The slots past the ring's end stand for its first slots, so that a step is written in
        // one unbroken run.
        float* slot = &slots[static_cast<unsigned>(next + whole) % ringSlots];
        for (int i = 0; i < taps; ++i) slot[i] += delta * curve[i];
    }

    // The next output sample.
    float nextSample() {
        float change = slots[next];
        slots[next] = 0.0f;
        if (next < taps) {
            change += slots[ringSlots + next];
            slots[ringSlots + next] = 0.0f;
        }
        next = (next + 1) % ringSlots;
        level += change;
        return static_cast<float>(level);
    }

    // Forgets the steps not yet handed out and holds `steadyLevel`.
    void reset(double steadyLevel);

    // state.cpp: the steps not yet handed out and the running sum (the curves are constants).
    void serialize(Serializer& serializer);

  private:
    using Kernel = std::array<std::array<float, taps>, phases>;
    // band_limited_synth.cpp: the step curve's differences per phase, built once.
    static const Kernel& kernel();

    // Taken at construction, so that the one-time build of the table falls there.
    const Kernel* curves = &kernel();
    std::array<float, ringSlots + taps> slots{};
    int next = 0;       // the slot of the next output sample
    double level = 0.0; // the running sum
};

} // namespace NES
