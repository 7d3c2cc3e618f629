/*
 * Holds the trace switch and its printer: after enableTrace(true), each trace call writes
 * "zelhost: ", the printf-formatted text and a newline to stderr.
 */
#include "tools/zelhost/trace.h"

#include <cstdarg>
#include <cstdio>

namespace zelhost {
namespace {
bool enabled = false;
}

std::string resultText(vst3::tresult r) {
    char text[16];
    // Always eight zero-padded hex digits, so a result of 1 prints as 0x00000001.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
    return text;
}

void enableTrace(bool on) { enabled = on; }
bool traceEnabled() { return enabled; }

void trace(const char* format, ...) {
    if (!enabled) return;
    std::fputs("zelhost: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace zelhost
