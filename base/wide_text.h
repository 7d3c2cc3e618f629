// UTF-8 text to and from the UTF-16 of the Windows wide API. Every path and
// name inside the program is UTF-8; the file, folder and module calls take
// the wide form, so names outside ASCII (and outside the ANSI code page)
// survive the round trip.
#pragma once

#ifdef _WIN32

#include <string>

namespace zel {

std::wstring widenUtf8(const std::string& text);
std::string narrowToUtf8(const std::wstring& text);

}  // namespace zel

#endif
