#include "common/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace NES {

namespace {

// Module-wide settings, as the switches that set them are; read on any thread.
std::atomic<OutputSink> outputSink{nullptr};
std::atomic<bool> verboseOutput{true};

} // namespace

void say(const char* format, ...) {
    if (!verboseOutput.load(std::memory_order_relaxed)) return;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    char line[256];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::string longer;
    std::string_view text(line, static_cast<size_t>(length));
    if (static_cast<size_t>(length) >= sizeof line) { // a long path: formatted again, whole
        longer.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        text = std::string_view(longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    const OutputSink sink = outputSink.load(std::memory_order_relaxed);
    if (sink != nullptr && sink(text)) return;
    // One write per text, so that texts from two threads never mix within a line.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void setOutputSink(OutputSink sink) {
    outputSink = sink;
}

void setVerbose(bool verbose) {
    verboseOutput = verbose;
}

} // namespace NES
