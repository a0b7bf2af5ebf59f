#pragma once

namespace NES {

// Prints one of the console's fixed diagnostic texts to standard output, printf-style, and
// flushes it so that it interleaves correctly with Python's own output.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

} // namespace NES
