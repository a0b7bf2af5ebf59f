#include "cartridge/bank_copy.h"

#include <algorithm>
#include <cstring>

namespace NES {

size_t unitOffset(size_t size, int64_t unit) {
    const int64_t units = static_cast<int64_t>(size / 1024);
    if (units == 0) return 0;
    return static_cast<size_t>(((unit % units) + units) % units) * 1024;
}

void copyBank(uint8_t* destination, const uint8_t* source, size_t sourceSize, int64_t unit, size_t length) {
    if (sourceSize == 0) return;
    size_t position = unitOffset(sourceSize, unit);
    while (length > 0) {
        const size_t chunk = std::min(length, sourceSize - position);
        std::memmove(destination, source + position, chunk);
        destination += chunk;
        length -= chunk;
        position = 0;
    }
}

} // namespace NES
