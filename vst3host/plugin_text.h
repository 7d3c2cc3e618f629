// Texts exchanged with hosted plug-ins: their UTF-16 fields to UTF-8 and back.
#pragma once

#include <string>

#include "vst3/types.h"

namespace vst3host {

// UTF-16 (up to the first zero or `maxUnits` units) to UTF-8: a surrogate
// pair becomes one four-byte sequence, a lone surrogate U+FFFD.
std::string utf16ToUtf8(const vst3::char16* text, int maxUnits);

// An 8-bit text of a plug-in as valid UTF-8: valid UTF-8 sequences are kept,
// every other byte is read as Latin-1.
std::string validUtf8(const std::string& text);

// UTF-8 to UTF-16 into `out`, at most `maxUnits` units, then a zero (so `out`
// holds maxUnits + 1 units). Malformed bytes become U+FFFD. Returns the units written.
int utf8ToUtf16(const std::string& text, vst3::char16* out, int maxUnits);

// ASCII letters A-Z lowered, every other byte kept.
std::string lowerAscii(std::string text);

}  // namespace vst3host
