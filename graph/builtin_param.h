// The single parameter (ID 0) of the built-in gain and pan nodes: its title,
// units, display text and the parsing of typed text.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

enum BuiltinKind : std::int32_t { kPluginNode = 0, kGainNode = 1, kPanNode = 2 };

constexpr double kGainRangeDb = 24.0;

// "Gain" / "Pan"; empty for other kinds.
const char* builtinTitle(std::int32_t kind);
// "dB" for gain, empty otherwise.
const char* builtinUnits(std::int32_t kind);
// Node name: "增益" (gain) / "声像" (pan).
const char* builtinName(std::int32_t kind);

// Display text of a normalised value: gain "%+.1f dB", pan "Center" / "L%d" / "R%d".
std::string builtinDisplay(std::int32_t kind, double value);

// Parses typed text into a normalised value ("-6 dB", "L30", "r100", "center").
// False, with `value` untouched, when the text holds no number.
bool parseBuiltinText(std::int32_t kind, const std::string& text, double& value);

// Linear factors applied by the renderer.
double gainFactor(double value);
void panFactors(double value, double& left, double& right);

}  // namespace zel
