#pragma once
#include <string_view>

namespace NES {

// Prints one of the console's fixed diagnostic texts, printf-style: through the output sink when
// one is set and takes it, else to standard output, flushed so that it interleaves correctly with
// other output. Nothing is printed while the console is quiet.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// Takes a diagnostic text; returns false when it cannot take it on the calling thread.
using OutputSink = bool (*)(std::string_view text);
void setOutputSink(OutputSink sink);

// Diagnostics on (the default) or off, for every console of the process.
void setVerbose(bool verbose);

} // namespace NES
