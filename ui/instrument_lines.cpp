#include "ui/instrument_lines.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace zel {
namespace {

double level(double v) { return std::isfinite(v) ? v : -120.0; }
double figure(double v) { return std::isfinite(v) ? v : 0.0; }
const char* yesNo(bool v) { return v ? "yes" : "no"; }

std::string formatLine(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace

InstrumentLines instrumentLines(const FeatureReport& r) {
    InstrumentLines out;
    out.figures[0] = formatLine("LUFS   I %.2f   S(max) %.2f   M(max) %.2f   LRA %.2f", level(r.integratedLufs),
                            level(r.shortTermMaxLufs), level(r.momentaryMaxLufs), figure(r.rangeLu));
    out.figures[1] = formatLine("LEVEL  truepeak %.2f dBTP   sample %.2f dB   rms %.2f dB   headroom %.2f dB",
                            level(r.truePeakDbtp), level(r.samplePeakDb), level(r.rmsDb), level(r.headroomDb));
    out.figures[2] = formatLine("SPEC   centroid %.0f Hz   rolloff85 %.0f Hz   tilt %.2f dB/oct   flat %.3f",
                            figure(r.centroidHz), figure(r.rolloff85Hz), figure(r.tiltDbPerOctave), figure(r.flatness));
    out.figures[3] = formatLine("PITCH  f0 %.1f Hz   confidence %.3f   harmonicity %.3f", figure(r.f0Hz),
                            figure(r.confidence), figure(r.harmonicityRatio));
    out.figures[4] = formatLine("DYN    crest %.2f dB   transients %d   attack %.1f ms   decay %.1f ms", figure(r.crestDb),
                            static_cast<int>(r.transientCount), figure(r.attackMs), figure(r.decayMs));
    out.figures[5] = formatLine("STEREO corr %.3f   width %.1f   balance %.3f   monoLoss %.2f dB", figure(r.correlation),
                            figure(r.width), figure(r.balance), figure(r.monoLossDb));
    out.figures[6] = formatLine("ISSUES clip %d   dc %.4f   rumble %s   nearNyq %s   nonFinite %d",
                            static_cast<int>(r.clippedRunCount), figure(r.dcOffset), yesNo(r.rumble),
                            yesNo(r.nearNyquist), static_cast<int>(r.nonFiniteSampleCount));
    for (double band : r.bandsDb8) out.bands += formatLine("%7.1f", level(band));
    out.capture = formatLine("CAPTURE %.1f s%s", figure(r.captureSeconds), r.captureFull ? " (full)" : "");
    return out;
}

}  // namespace zel
