#include "agent/sticky_actions.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr int uniformBits = 53;
constexpr double uniformSteps = 9007199254740992.0; // 2^53

} // namespace

StickyActions::StickyActions(double probability, uint64_t seed) : state(seed) {
    if (!(probability >= 0.0 && probability <= 1.0))
        throw std::invalid_argument("the repeat probability is between 0 and 1");
    // Scaling by a power of two is exact, and so is the ceiling of the result.
    threshold = static_cast<uint64_t>(std::ceil(probability * uniformSteps));
}

bool StickyActions::repeats() {
    if (threshold == 0) return false;
    return (next() >> (64 - uniformBits)) < threshold;
}

uint64_t StickyActions::next() {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}
