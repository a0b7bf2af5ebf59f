#include "cartridge/rom.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "cartridge/bank_copy.h"
#include "cartridge/cnrom.h"
#include "cartridge/default_mapper.h"
#include "cartridge/mmc1.h"
#include "cartridge/mmc3.h"
#include "cartridge/nrom.h"
#include "cartridge/ntdec2722.h"
#include "cartridge/uxrom.h"
#include "core/console_output.h"

namespace NES {

namespace {

constexpr uint8_t magic[4] = {0x4E, 0x45, 0x53, 0x1A}; // "NES" 0x1A
constexpr size_t headerSize = 16;
constexpr size_t trainerSize = 512;
constexpr int64_t largestSize = 0x7FFFFFFF; // sizes live in signed 32-bit fields

// NES 2.0 exponent-multiplier form: 2^E x (2M + 1).
int64_t exponentSize(uint8_t byte) {
    const int exponent = byte >> 2;
    const int multiplier = byte & 3;
    const double size = std::pow(2.0, exponent) * (2 * multiplier + 1);
    return size > static_cast<double>(largestSize) ? largestSize + 1 : static_cast<int64_t>(size);
}

struct Sizes {
    int64_t prg;
    int64_t chr;
};

Sizes headerSizes(std::span<const uint8_t> header, bool isNes2) {
    if (!isNes2) return {header[4] * int64_t{16384}, header[5] * int64_t{8192}};
    const uint8_t high = header[9];
    const int64_t prg =
        (high & 0x0F) == 0x0F ? exponentSize(header[4]) : (((high & 0x0F) << 8) | header[4]) * int64_t{16384};
    const int64_t chr =
        (high >> 4) == 0x0F ? exponentSize(header[5]) : (((high >> 4) << 8) | header[5]) * int64_t{8192};
    return {prg, chr};
}

[[noreturn]] void reject(const std::string& reason) {
    throw std::invalid_argument("not a usable cartridge image: " + reason);
}

// Where an image keeps its parts, as its header announces them.
struct Layout {
    bool isNes2;
    Sizes sizes;
    bool hasTrainer;
    size_t dataStart;
};

Layout inspect(std::span<const uint8_t> image) {
    if (image.empty()) reject("the image is empty");
    if (image.size() < headerSize) reject("the image is shorter than its 16-byte header");
    if (!std::equal(magic, magic + 4, image.begin())) reject("the image does not start with the iNES magic");

    const auto head = image.first(headerSize);
    const bool nes2 = (head[7] & 0x0C) == 0x08;
    const Sizes sizes = headerSizes(head, nes2);
    if (sizes.prg > largestSize || sizes.chr > largestSize)
        reject("the header announces 2 GiB or more of data");
    if (sizes.prg == 0) reject("the header announces no PRG ROM");
    const bool hasTrainer = head[6] & 0x04;
    const size_t dataStart = headerSize + (hasTrainer ? trainerSize : 0);
    const size_t needed = dataStart + static_cast<size_t>(sizes.prg) + static_cast<size_t>(sizes.chr);
    if (image.size() < needed)
        reject("the image holds " + std::to_string(image.size()) + " bytes but its header announces " +
               std::to_string(needed));
    return {nes2, sizes, hasTrainer, dataStart};
}

} // namespace

const size_t largestImageSize = headerSize + trainerSize + 2 * static_cast<size_t>(largestSize);

void checkImage(std::span<const uint8_t> image) {
    inspect(image);
}

bool isKnownMapper(int32_t number) {
    return (number >= 0 && number <= 4) || number == 40;
}

std::unique_ptr<Mapper> createMapper(int32_t number) {
    switch (number) {
    case 0: return std::make_unique<NROM>();
    case 1: return std::make_unique<MMC1>();
    case 2: return std::make_unique<UxROM>();
    case 3: return std::make_unique<CNROM>();
    case 4: return std::make_unique<MMC3>();
    case 40: return std::make_unique<NTDEC2722>();
    default: return std::make_unique<DEFAULT_MAPPER>(number);
    }
}

void ROM::parse(std::span<const uint8_t> image) {
    // Everything is checked before anything is built, so a rejected image leaves no trace.
    const auto [nes2, sizes, hasTrainer, dataStart] = inspect(image);
    const auto head = image.first(headerSize);

    std::copy(head.begin(), head.end(), header.begin());
    headerValid = true;
    hasBattery = head[6] & 0x02;
    say(hasBattery ? "Battery\n" : "No Battery\n");
    isNes2 = nes2;

    const int32_t number = (head[7] & 0xF0) | (head[6] >> 4);
    mapper = createMapper(number);
    if (!isKnownMapper(number)) say("UNRECOGNIZED MAPPER!\n");

    mirroring = (head[6] & 0x08) ? 2 : (head[6] & 0x01);
    if (!isNes2) {
        say("iNES\n");
        say("%i\n", head[5]);
    }
    prgSize = static_cast<int32_t>(sizes.prg);
    chrSize = static_cast<int32_t>(sizes.chr);

    if (hasTrainer) std::copy_n(image.begin() + headerSize, trainerSize, trainer.begin());
    prgData.assign(image.begin() + dataStart, image.begin() + dataStart + prgSize);
    chrData.assign(image.begin() + dataStart + prgSize, image.begin() + dataStart + prgSize + chrSize);
}

void ROM::makeEmpty() {
    std::vector<uint8_t> image(headerSize + 16384, 0);
    std::copy(magic, magic + 4, image.begin());
    image[4] = 1;
    parse(image);
}

size_t ROM::chrBankSpace() const {
    return chrSize > 0 ? chrData.size() : (chrRam ? 0x2000 : 0);
}

uint8_t* ROM::chrBankPointer(int64_t unit) {
    uint8_t* base = chrSize > 0 ? chrData.data() : chrRam;
    return base + unitOffset(chrBankSpace(), unit);
}

} // namespace NES
