// The arithmetic of the mixer view: where the eight strips lie, the gain a
// fader press gives and the pan a press in the pan area gives, where the
// fader thumb and the pan knob sit, the strip's texts and the meter bar.
// Portable (no drawing).
#pragma once

#include <cstdint>
#include <string>

namespace zel {

constexpr int kStripCount = 8;
constexpr int kStripPitch = 141;

// The strip's left offset w and its centre c = w + 92.
inline int stripOffset(int strip) { return kStripPitch * strip; }
inline int stripCentre(int strip) { return kStripPitch * strip + 92; }
// The strip a press at (x, y) lands in (its box, x w + 26..w + 159, y 100..548), or -1.
int stripAt(int x, int y);

// Fader: 24 - 48 * clamp((y - 162) / 248, 0, 1) dB, rounded to whole dB.
double faderGainAt(int y);
// Pan area: clamp((x - centre) / 44.5 * 100, -100, 100), rounded.
double panAt(int x, int centre);
// The thumb's offset below y 162: (24 - gain) / 48 * 248, truncated.
int faderOffset(double gainDb);
// The knob's offset from the centre: pan / 100 * 89 * 0.5, truncated.
int panKnobOffset(double pan);

// "C" when |pan| + 0.5 truncates to 0, else "L%d" or "R%d" with that number.
std::string panLabel(double pan);
// The input bus of the channel: "A", "S", then "I1".."I6".
std::string busLabel(int channel);
// The strip's name: a label longer than 3 bytes that begins with "CH " is
// the channel label `chFormat` (one %d) with channel + 1; a name longer than
// 10 bytes is cut to its first 9 bytes (never inside a character) and ".".
std::string stripName(const std::string& label, int channel, const char* chFormat);

// Meter bar length for a level in dB: nothing at -60 or below, 93 pixels
// at 0 dB and above, else (level + 60) / 60 * 93; bars under 2 pixels are
// not drawn (0).
int meterBarLength(double levelDb);
// The bar's colour band: 0 red (>= -0.5 dB), 1 amber (>= -6 dB), 2 green.
int meterBand(double levelDb);
// The peak level in dB of a linear peak, floored at -120.
double peakDb(float peak);
// The next shown meter value: a higher reading is taken at once; a lower
// one falls 3 dB per tick from the shown value, never below -60 (and never
// below the reading). -999 stands for no value yet.
float fallMeter(float shown, float readingDb);

}  // namespace zel
