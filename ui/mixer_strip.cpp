#include "ui/mixer_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assistant/utf8_cut.h"

namespace zel {

int stripAt(int x, int y) {
    if (y < 100 || y > 548) return -1;
    for (int i = 0; i < kStripCount; ++i) {
        const int w = stripOffset(i);
        if (x >= w + 26 && x <= w + 159) return i;
    }
    return -1;
}

double faderGainAt(int y) {
    const double t = std::clamp((y - 162) / 248.0, 0.0, 1.0);
    return std::round(24.0 - 48.0 * t);
}

double panAt(int x, int centre) { return std::round(std::clamp((x - centre) / 44.5 * 100.0, -100.0, 100.0)); }

int faderOffset(double gainDb) { return static_cast<int>((24.0 - gainDb) / 48.0 * 248.0); }

int panKnobOffset(double pan) { return static_cast<int>(pan / 100.0 * 89.0 * 0.5); }

std::string panLabel(double pan) {
    const int n = static_cast<int>(std::fabs(pan) + 0.5);
    if (n == 0) return "C";
    return (pan < 0 ? "L" : "R") + std::to_string(n);
}

std::string busLabel(int channel) {
    if (channel == 0) return "A";
    if (channel == 1) return "S";
    return "I" + std::to_string(channel - 1);
}

std::string stripName(const std::string& label, int channel, const char* chFormat) {
    std::string name = label;
    if (label.size() > 3 && label.compare(0, 3, "CH ") == 0) {
        char text[64];
        std::snprintf(text, sizeof text, chFormat, channel + 1);
        name = text;
    }
    if (name.size() > 10) name = utf8Prefix(name, 9) + ".";
    return name;
}

int meterBarLength(double levelDb) {
    if (!(levelDb > -60.0)) return 0;
    const int length = levelDb >= 0.0 ? 93 : static_cast<int>((levelDb + 60.0) / 60.0 * 93.0);
    return length < 2 ? 0 : length;
}

int meterBand(double levelDb) {
    if (levelDb >= -0.5) return 0;
    if (levelDb >= -6.0) return 1;
    return 2;
}

double peakDb(float peak) {
    if (!(peak > 0.0f) || !std::isfinite(peak)) return -120.0;
    return std::max(-120.0, 20.0 * std::log10(static_cast<double>(peak)));
}

float fallMeter(float shown, float readingDb) {
    if (readingDb >= shown) return readingDb;
    const float fallen = std::max(readingDb, shown - 3.0f);
    return std::max(fallen, std::min(shown, -60.0f));  // never pulled below -60, never raised by the floor
}

}  // namespace zel
