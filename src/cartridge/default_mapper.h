#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Any board this console does not know: nothing is mapped and nothing is switched.
class DEFAULT_MAPPER final : public Mapper {
  public:
    explicit DEFAULT_MAPPER(int32_t number) : Mapper(number) {}
};

} // namespace NES
