#pragma once
#include <cstdint>

namespace NES {

// The NTSC console's CPU clock: the 21.477272 MHz master clock divided by 12.
constexpr int32_t ntscClockRate = 1789773;

} // namespace NES
