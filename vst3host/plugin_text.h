// Texts exchanged with hosted plug-ins: their UTF-16 fields to UTF-8 and back.
#pragma once

#include <string>

#include "vst3/types.h"

namespace vst3host {

// UTF-16 (up to the first zero or `maxUnits` units) to UTF-8. With
// `pairSurrogates` false every unit is converted on its own (units above
// U+07FF as three bytes), as the class records of a factory are read.
std::string utf16ToUtf8(const vst3::char16* text, int maxUnits, bool pairSurrogates = true);

// UTF-8 to UTF-16 into `out`, at most `maxUnits` units, then a zero (so `out`
// holds maxUnits + 1 units). Malformed bytes become U+FFFD. Returns the units written.
int utf8ToUtf16(const std::string& text, vst3::char16* out, int maxUnits);

// ASCII letters A-Z lowered, every other byte kept.
std::string lowerAscii(std::string text);

}  // namespace vst3host
