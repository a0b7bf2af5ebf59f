#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 0: no registers; the whole program is mapped once at construction.
class NROM final : public Mapper {
  public:
    NROM() : Mapper(0) {}
};

} // namespace NES
