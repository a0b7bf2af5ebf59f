#include "apu/band_limited_synth.h"

#include <cmath>
#include <numbers>

namespace NES {

namespace {

// The cut-off of the step's spectrum as a fraction of the sample rate (19.8 kHz at 44.1 kHz),
// and the Kaiser window's shape: flat to 14 kHz, and what lies above 25 kHz (whose fold-back
// would land in the band) attenuated by more than 35 dB.
constexpr double cutoff = 0.45;
constexpr double windowShape = 8.0;

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 24; ++k) { // enough for the window's arguments, up to windowShape
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The low-pass impulse response at `t` samples from its centre: a sinc under a Kaiser window
// as wide as the taps.
double impulse(double t) {
    const double half = BandLimitedSynth::taps / 2.0;
    const double x = t / half;
    if (x <= -1.0 || x >= 1.0) return 0.0;
    const double window = besselI0(windowShape * std::sqrt(1.0 - x * x)) / besselI0(windowShape);
    const double arg = 2.0 * cutoff * t;
    const double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    return 2.0 * cutoff * sinc * window;
}

} // namespace

// Tap i of phase p is the rise of the band-limited step over output sample i: the integral of
// the impulse from i - 1 to i samples after a step at p / phases, centred taps / 2 later.
// Each phase is scaled to rise by exactly 1, so that a step ends where it should.
const BandLimitedSynth::Kernel& BandLimitedSynth::kernel() {
    static const Kernel table = [] {
        constexpr int pieces = 16; // midpoint rule over each sample period
        Kernel result{};
        for (int p = 0; p < phases; ++p) {
            double rise[taps];
            double total = 0.0;
            for (int i = 0; i < taps; ++i) {
                const double end = i - static_cast<double>(p) / phases - taps / 2.0;
                double area = 0.0;
                for (int k = 0; k < pieces; ++k) area += impulse(end - 1.0 + (k + 0.5) / pieces);
                rise[i] = area / pieces;
                total += rise[i];
            }
            for (int i = 0; i < taps; ++i) result[p][i] = static_cast<float>(rise[i] / total);
        }
        return result;
    }();
    return table;
}

void BandLimitedSynth::reset(double steadyLevel) {
    slots.fill(0.0f);
    next = 0;
    level = steadyLevel;
}

} // namespace NES
