/*
 * Converts a built-in node's normalized value (0 to 1) to display text and back, and to the gain
 * factor or left/right pair used while processing. Gain maps 0..1 linearly onto
 * -kGainRangeDb..+kGainRangeDb, so 0.5 is 0 dB. Pan maps 0 to full left, 0.5 to center and 1 to
 * full right. Parsing clamps its input and inverts these same mappings. An unknown kind gives
 * empty text and fails to parse.
 */
#include "graph/builtin_param.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel {

const char* builtinTitle(std::int32_t kind) {
    return kind == kGainNode ? "Gain" : kind == kPanNode ? "Pan" : "";
}

const char* builtinUnits(std::int32_t kind) { return kind == kGainNode ? "dB" : ""; }

const char* builtinName(std::int32_t kind) {
    return kind == kGainNode ? "\xE5\xA2\x9E\xE7\x9B\x8A"     // 增益
           : kind == kPanNode ? "\xE5\xA3\xB0\xE5\x83\x8F"    // 声像
                              : "";
}

std::string builtinDisplay(std::int32_t kind, double value) {
    // x runs from -1 to 1. For pan, value 0.25 gives x = -0.5, n = 50 and the text "L50". Values
    // close enough to 0.5 that the magnitude rounds to 0 show as "Center".
    const double x = 2.0 * value - 1.0;
    char text[32];
    if (kind == kGainNode) {
        std::snprintf(text, sizeof text, "%+.1f dB", kGainRangeDb * x);
        return text;
    }
    if (kind == kPanNode) {
        const int n = static_cast<int>(std::floor(100.0 * std::fabs(x) + 0.5));
        if (n <= 0) return "Center";
        std::snprintf(text, sizeof text, x < 0 ? "L%d" : "R%d", n);
        return text;
    }
    return std::string();
}

namespace {

// Reads a number at the start of `text`; fails when none is there or it is NaN.
bool readNumber(const char* text, double& number) {
    char* end = nullptr;
    const double n = std::strtod(text, &end);
    if (end == text || std::isnan(n)) return false;
    number = n;
    return true;
}

}  // namespace

// Spaces and tabs are removed first, so "L 30" reads like "L30". Gain reads the leading number, so
// "+6 dB" becomes "+6dB" and reads as 6, with the unit ignored.
bool parseBuiltinText(std::int32_t kind, const std::string& text, double& value) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t') t += c;
    if (t.empty()) return false;
    if (kind == kPanNode) {
        double n = 0.0;
        const char first = t[0];
        // An L or R prefix sets the side, and L negates the number. For example, "L30" gives n =
        // -30, then value = (-0.3 + 1) / 2 = 0.35. A bare signed number is taken directly, with
        // negative meaning left.
        if (first == 'L' || first == 'l' || first == 'R' || first == 'r') {
            if (!readNumber(t.c_str() + 1, n)) return false;
            if (first == 'L' || first == 'l') n = -n;
        } else if (t.find("Center") != std::string::npos || t.find("center") != std::string::npos) {
            value = 0.5;
            return true;
        } else if (!readNumber(t.c_str(), n)) {
            return false;
        }
        n = std::clamp(n, -100.0, 100.0);
        value = (n / 100.0 + 1.0) / 2.0;
        return true;
    }
    if (kind == kGainNode) {
        double db = 0.0;
        if (!readNumber(t.c_str(), db)) return false;
        db = std::clamp(db, -kGainRangeDb, kGainRangeDb);
        value = (db / kGainRangeDb + 1.0) / 2.0;
        return true;
    }
    return false;
}

// dB = (2v - 1) * kGainRangeDb, and the factor is 10^(dB / 20). At v = 0.5 the factor is exactly
// 1.
double gainFactor(double value) { return std::pow(10.0, (2.0 * value - 1.0) * kGainRangeDb / 20.0); }

void panFactors(double value, double& left, double& right) {
    // Constant-power law: theta runs from 0 to π/2. At 0.5 both sides are about 0.7071, and left²
    // + right² = 1 across the whole range.
    const double theta = value * 3.14159265358979323846 / 2.0;
    left = std::cos(theta);
    right = std::sin(theta);
}

}  // namespace zel
