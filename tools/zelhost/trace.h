// Step-by-step trace of the host's calls on standard error (option --verbose).
#pragma once

#include <string>

#include "vst3/types.h"

namespace zelhost {

// A plug-in call's result as the trace and error texts show it ("0x00000000").
std::string resultText(vst3::tresult r);

void enableTrace(bool on);
bool traceEnabled();

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void trace(const char* format, ...);

}  // namespace zelhost
