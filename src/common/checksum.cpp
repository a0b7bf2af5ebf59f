#include "common/checksum.h"

namespace NES {

namespace {

// The sums are worked on in locals: the bytes read may alias any member, which would otherwise
// make the compiler store and load the sums for every word.
[[gnu::always_inline]] inline void addWords(uint64_t* sums, uint64_t* sumsOfSums, const uint8_t* data,
                                            size_t blocks) {
    constexpr size_t lanes = Checksum::lanes;
    uint64_t sum[lanes], sumOfSums[lanes];
    std::memcpy(sum, sums, sizeof sum);
    std::memcpy(sumOfSums, sumsOfSums, sizeof sumOfSums);
    for (; blocks != 0; --blocks, data += Checksum::blockBytes) {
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

#if defined(__x86_64__)
// Built twice, the wider build taken where the processor has it: the loop is all vector adds,
// twice as fast in 256-bit registers as in the baseline's 128-bit ones. Chosen by a test at the
// first call rather than by a resolver the loader runs: such resolvers run before the module's
// own relocations, where a sanitizer's instrumentation cannot yet be called.
[[gnu::target("avx2")]] void addWordsWide(uint64_t* sums, uint64_t* sumsOfSums, const uint8_t* data,
                                          size_t blocks) {
    addWords(sums, sumsOfSums, data, blocks);
}
#endif

} // namespace

void Checksum::addBlocks(const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return addWordsWide(sums, sumsOfSums, data, blocks);
#endif
    addWords(sums, sumsOfSums, data, blocks);
}

} // namespace NES
