// Fitting and wrapping text to pixel widths, independent of how a width is
// measured (the painter passes its font's measure). UTF-8 throughout; a cut
// never ends inside a character.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zel {

using MeasureFn = std::function<int(const std::string&)>;


// Empty when maxWidth <= 0; the text when it fits; otherwise the longest
// prefix (found by halving over byte counts, on a character boundary) whose
// width with "..." appended fits, followed by "..."; empty when none fits.
std::string fitTextBy(const MeasureFn& measure, const std::string& text, int maxWidth);

// Breaks at "\n" (CR dropped) and whenever the next character would make the
// line wider than `maxWidth` (character wrap); at most `maxLines` lines.
std::vector<std::string> wrapTextBy(const MeasureFn& measure, const std::string& text, int maxWidth, int maxLines);

}  // namespace zel
