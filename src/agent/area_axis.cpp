#include "agent/area_axis.h"

#include <algorithm>

namespace NES {

AreaAxis::AreaAxis(int source, int target) {
    for (int o = 0; o < target; ++o) {
        // Output cell o spans [o x S, (o + 1) x S), source cell s spans [s x N, (s + 1) x N).
        const int begin = o * source;
        const int end = begin + source;
        const int firstCell = begin / target;
        const int lastCell = (end - 1) / target;
        first.push_back(firstCell);
        count.push_back(lastCell - firstCell + 1);
        offset.push_back(static_cast<int>(weight.size()));
        for (int s = firstCell; s <= lastCell; ++s)
            weight.push_back(
                static_cast<uint32_t>(std::min(end, (s + 1) * target) - std::max(begin, s * target)));
    }
}

} // namespace NES
