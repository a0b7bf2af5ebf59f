#pragma once
#include <cmath>

namespace NES {

class Serializer;

// The console's output stage: two first-order high-pass filters (about 90 Hz and 440 Hz) and a
// first-order low-pass filter (about 14 kHz), in that order, each the discrete form of an RC
// stage at the output sample rate.
class OutputFilter {
  public:
    // output_filter.cpp
    explicit OutputFilter(double sampleRate);
    // Settles the filters on a constant input, as after a long time at it: the output is 0.
    void reset(float steadyInput);

    float apply(float input) {
        firstHighPass = flushed(firstHighPassGain * (firstHighPass + input - firstInput));
        firstInput = input;
        secondHighPass = flushed(secondHighPassGain * (secondHighPass + firstHighPass - secondInput));
        secondInput = firstHighPass;
        lowPass = flushed(lowPass + lowPassGain * (secondHighPass - lowPass));
        return lowPass;
    }

    // state.cpp: the filters' memories (the gains follow from the sample rate).
    void serialize(Serializer& serializer);

    static constexpr double firstHighPassHz = 90.0, secondHighPassHz = 440.0, lowPassHz = 14000.0;

  private:
    // Outputs decaying towards 0 after a step would reach the subnormal range, where every
    // operation is many times slower; far below one output unit they are 0.
    static float flushed(float value) { return std::fabs(value) < 1e-12f ? 0.0f : value; }

    float firstHighPassGain = 0.0f, secondHighPassGain = 0.0f, lowPassGain = 0.0f;
    float firstInput = 0.0f, firstHighPass = 0.0f;
    float secondInput = 0.0f, secondHighPass = 0.0f;
    float lowPass = 0.0f;
};

} // namespace NES
