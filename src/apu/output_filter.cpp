#include "apu/output_filter.h"

#include <numbers>

namespace NES {

namespace {

// The discrete RC stage: the fraction of the capacitor's time constant in one sample period.
double timeConstant(double cornerHz) {
    return 1.0 / (2.0 * std::numbers::pi * cornerHz);
}

float highPassGain(double cornerHz, double samplePeriod) {
    const double rc = timeConstant(cornerHz);
    return static_cast<float>(rc / (rc + samplePeriod));
}

float lowPassStageGain(double cornerHz, double samplePeriod) {
    return static_cast<float>(samplePeriod / (timeConstant(cornerHz) + samplePeriod));
}

} // namespace

OutputFilter::OutputFilter(double sampleRate)
    : firstHighPassGain(highPassGain(firstHighPassHz, 1.0 / sampleRate)),
      secondHighPassGain(highPassGain(secondHighPassHz, 1.0 / sampleRate)),
      lowPassGain(lowPassStageGain(lowPassHz, 1.0 / sampleRate)) {}

void OutputFilter::reset(float steadyInput) {
    firstInput = steadyInput;
    firstHighPass = secondInput = secondHighPass = lowPass = 0.0f;
}

} // namespace NES
