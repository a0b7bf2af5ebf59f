#include "apu/apu.h"

namespace NES {

// Placeholder: time passes, no sound is made yet.
void APU::tick() {
    ++apuCycles;
}

void APU::writeRegister(uint16_t, uint8_t) {}

uint8_t APU::readStatus() {
    return 0;
}

bool APU::takeBlock(std::array<int16_t, blockSamples>&) {
    return false;
}

} // namespace NES
