/*
 * Converts plug-in text between UTF-16, UTF-8 and unchecked 8-bit strings, all through one
 * encoder, appendUtf8, which writes a code point as one to four bytes. utf16ToUtf8 joins surrogate
 * pairs. validUtf8 keeps well-formed sequences and re-encodes every other byte as Latin-1.
 * utf8ToUtf16 splits code points above U+FFFF into pairs and always ends its output with a zero.
 */
#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {
void appendUtf8(std::string& out, char32_t c) {
    // For example, U+00E9 takes the second branch: 0xC0 | (0xE9 >> 6) gives 0xC3, and 0x80 | (0xE9
    // & 0x3F) gives 0xA9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
}  // namespace

std::string utf16ToUtf8(const vst3::char16* text, int maxUnits) {
    std::string out;
    if (text == nullptr) return out;
    for (int i = 0; i < maxUnits && text[i] != 0; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate followed by a low one is one code point; any
            // other surrogate has no UTF-8 form and becomes U+FFFD.
            if (c <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // The i + 1 < maxUnits test keeps the pair within the limit. For example, 0xD83D
                // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte
        // 0x80-0xBF or any byte 0xF8-0xFF.
        size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length == 0 || c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            // For example, a lone 0xE9 becomes C3 A9. Only that one byte is consumed, and the scan
            // resumes at the next byte, which may start a valid sequence.
            appendUtf8(out, b);  // the byte on its own, as Latin-1
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

int utf8ToUtf16(const std::string& text, vst3::char16* out, int maxUnits) {
    int n = 0;
    size_t i = 0;
    while (i < text.size() && n < maxUnits) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        }
        // i now steps past the lead byte and each continuation byte read. On a bad byte i stops at
        // it, so that byte is decoded afresh in the next round.
        ++i;
        for (size_t k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // A pair that would not fit ends the output, rather than writing only half of it.
            if (n + 2 > maxUnits) break;
            out[n++] = static_cast<vst3::char16>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<vst3::char16>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Values above U+10FFFF become U+FFFD; for example, F7 BF BF BF decodes to 0x1FFFFF.
            out[n++] = static_cast<vst3::char16>(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    out[n] = 0;
    return n;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace vst3host
