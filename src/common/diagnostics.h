#pragma once
#include <cstdarg>
#include <cstdio>

namespace NES {

// Prints one of the console's fixed diagnostic texts to standard output, printf-style, and
// flushes it so that it interleaves correctly with Python's own output. Every unit may print;
// none needs more than this header for it.
[[gnu::format(printf, 1, 2)]] inline void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

} // namespace NES
