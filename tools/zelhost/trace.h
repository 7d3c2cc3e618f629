// Step-by-step trace of the host's calls on standard error (option --verbose).
#pragma once

namespace zelhost {

void enableTrace(bool on);
bool traceEnabled();

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void trace(const char* format, ...);

}  // namespace zelhost
