#include "core/checksum.h"

namespace NES {

// Built twice, the wider build taken where the processor has it: the loop is all vector adds,
// twice as fast in 256-bit registers as in the baseline's 128-bit ones.
// The sums are worked on in locals: the bytes read may alias any member, which would otherwise
// make the compiler store and load the sums for every word.
__attribute__((target_clones("avx2", "default"))) void Checksum::addBlocks(const uint8_t* data,
                                                                           size_t blocks) {
    uint64_t sum[lanes], sumOfSums[lanes];
    std::memcpy(sum, sums, sizeof sum);
    std::memcpy(sumOfSums, sumsOfSums, sizeof sumOfSums);
    for (; blocks != 0; --blocks, data += blockBytes) {
        for (size_t lane = 0; lane < lanes; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + lane * 8, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            sum[lane] += word;
            sumOfSums[lane] += sum[lane];
        }
    }
    std::memcpy(sums, sum, sizeof sum);
    std::memcpy(sumsOfSums, sumOfSums, sizeof sumOfSums);
}

} // namespace NES
