#include "common/serializer.h"

namespace NES {

void Serializer::copyPiece(uint8_t* out, const uint8_t* in, size_t length) {
    std::memcpy(out, in, length);
}

} // namespace NES
