#pragma once
#include <cstdint>
#include <vector>

namespace NES {

// Area averaging along one axis, from `source` cells down to `target`: output cell o covers
// source cells o x S / N to (o + 1) x S / N. Measured in units of 1 / N of a source cell every
// overlap is whole, so the weights of one output cell are integers that add up to S; a weight is
// at most N, and a source cell overlaps at most two output cells.
struct AreaAxis {
    AreaAxis() = default;
    AreaAxis(int source, int target);

    std::vector<int> first;       // the first source cell of each output cell
    std::vector<int> count;       // how many source cells it overlaps
    std::vector<uint32_t> weight; // their weights, output cell by output cell
    std::vector<int> offset;      // where each output cell's weights start
};

} // namespace NES
