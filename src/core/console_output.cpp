#include "core/console_output.h"

#include <cstdarg>
#include <cstdio>

namespace NES {

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

} // namespace NES
