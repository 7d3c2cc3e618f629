/*
 * Fits and wraps text to a pixel width using a measure function the caller passes in. fitTextBy
 * binary-searches over byte counts, cuts with utf8Prefix and measures each candidate with "..."
 * appended. wrapTextBy walks the text one UTF-8 character at a time through charLength and
 * measures the growing line before adding each character.
 */
#include "ui/text_fit.h"

#include "assistant/utf8_cut.h"

namespace zel {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length in bytes of the UTF-8 character starting at `at` (1 for a stray byte).
std::size_t charLength(const std::string& text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte gives the expected length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Anything else is 1, so a stray byte advances by one. For "é" (C3 A9), C3>>5
    // is 6, so n is 2.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::size_t k = 1;
    while (k < n && at + k < text.size() && isContinuation(static_cast<unsigned char>(text[at + k]))) ++k;
    return k;
}

}  // namespace

std::string fitTextBy(const MeasureFn& measure, const std::string& text, int maxWidth) {
    if (maxWidth <= 0) return {};
    if (measure(text) <= maxWidth) return text;
    // With 10 bytes the first probe is mid 5, then 2 or 7, and so on until high is low+1. Measure
    // runs about log2(size) times.
    std::size_t low = 0, high = text.size();  // low fits (or is 0), high does not
    while (high - low > 1) {
        const std::size_t mid = (low + high) / 2;
        if (measure(utf8Prefix(text, mid) + "...") <= maxWidth) {
            low = mid;
        } else {
            high = mid;
        }
    }
    const std::string prefix = utf8Prefix(text, low);
    if (prefix.empty() && measure("...") > maxWidth) return {};
    if (prefix.empty()) return {};
    return prefix + "...";
}

std::vector<std::string> wrapTextBy(const MeasureFn& measure, const std::string& text, int maxWidth, int maxLines) {
    std::vector<std::string> lines;
    if (maxLines <= 0) return lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t n = charLength(text, at);
        const std::string ch = text.substr(at, n);
        at += n;
        if (ch == "\r") continue;
        if (ch == "\n") {
            lines.push_back(line);
            line.clear();
            if (static_cast<int>(lines.size()) >= maxLines) return lines;
            continue;
        }
        // Only a non-empty line is width-checked, so a single character wider than maxWidth still
        // gets a line of its own instead of looping.
        if (!line.empty() && measure(line + ch) > maxWidth) {
            lines.push_back(line);
            line.clear();
            if (static_cast<int>(lines.size()) >= maxLines) return lines;
        }
        line += ch;
    }
    // A trailing "\n" adds no empty last line, so "ab\n" gives just ["ab"].
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace zel
