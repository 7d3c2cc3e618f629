// The portable parts of the mixer and instruments panels: the strip's
// arithmetic and texts, the meter ballistics, the readout's lines and when
// deferred work is requested.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/deferred_work.h"
#include "ui/instrument_lines.h"
#include "ui/mixer_strip.h"

namespace zel {
namespace {

TEST(MixerStrip, FaderPressesGiveWholeDecibels) {
    const struct {
        int y;
        double gain;
    } cases[] = {{156, 24}, {162, 24}, {224, 12}, {286, 0}, {348, -12}, {410, -24}, {422, -24}, {287, 0}, {289, -1}};
    for (const auto& c : cases) EXPECT_EQ(faderGainAt(c.y), c.gain) << "y " << c.y;
    EXPECT_EQ(faderOffset(24), 0);
    EXPECT_EQ(faderOffset(0), 124);
    EXPECT_EQ(faderOffset(-24), 248);
    EXPECT_EQ(faderOffset(-0.5), 126);  // truncated
}

TEST(MixerStrip, PanPressesAndKnob) {
    const int c = stripCentre(0);
    EXPECT_EQ(c, 92);
    EXPECT_EQ(panAt(c, c), 0);
    EXPECT_EQ(panAt(c + 22, c), 49);
    EXPECT_EQ(panAt(c - 60, c), -100);
    EXPECT_EQ(panAt(c + 200, c), 100);
    EXPECT_EQ(panKnobOffset(100), 44);
    EXPECT_EQ(panKnobOffset(-49), -21);
    EXPECT_EQ(panLabel(0.4), "C");
    EXPECT_EQ(panLabel(-0.6), "L1");
    EXPECT_EQ(panLabel(49), "R49");
    EXPECT_EQ(panLabel(-100), "L100");
}

TEST(MixerStrip, StripsAndTheirTexts) {
    EXPECT_EQ(stripAt(26, 100), 0);
    EXPECT_EQ(stripAt(159, 548), 0);
    EXPECT_EQ(stripAt(163, 300), -1);  // between strips
    EXPECT_EQ(stripAt(1013, 300), 7);
    EXPECT_EQ(stripAt(1146, 300), 7);
    EXPECT_EQ(stripAt(500, 99), -1);
    EXPECT_EQ(stripAt(500, 549), -1);
    EXPECT_EQ(busLabel(0), "A");
    EXPECT_EQ(busLabel(1), "S");
    EXPECT_EQ(busLabel(2), "I1");
    EXPECT_EQ(busLabel(7), "I6");
    EXPECT_EQ(stripName("CH 3", 2, "Kanal %d"), "Kanal 3");
    EXPECT_EQ(stripName("CH ", 2, "Kanal %d"), "CH ");
    EXPECT_EQ(stripName("Vocals", 0, "CH %d"), "Vocals");
    EXPECT_EQ(stripName("Lead Guitar", 0, "CH %d"), "Lead Guit.");
    // Cut at 9 bytes, never inside a character: 人声 is 6 bytes, 主 would end at byte 9.
    EXPECT_EQ(stripName("人声主唱", 0, "CH %d"), "人声主.");
    EXPECT_EQ(stripName("人声主唱A", 0, "CH %d"), "人声主.");
}

TEST(MixerStrip, MeterBarAndBallistics) {
    EXPECT_EQ(meterBarLength(-60), 0);
    EXPECT_EQ(meterBarLength(-59), 0);  // 1.55 pixels: not drawn
    EXPECT_EQ(meterBarLength(-30), 46);
    EXPECT_EQ(meterBarLength(0), 93);
    EXPECT_EQ(meterBarLength(6), 93);
    EXPECT_EQ(meterBand(-0.5), 0);
    EXPECT_EQ(meterBand(-6), 1);
    EXPECT_EQ(meterBand(-6.1), 2);
    EXPECT_EQ(peakDb(0.0f), -120);
    EXPECT_NEAR(peakDb(0.5f), -6.0206, 1e-3);
    EXPECT_EQ(fallMeter(-999, -120), -120);  // the first reading is taken
    EXPECT_EQ(fallMeter(-20, -6), -6);       // rises at once
    EXPECT_EQ(fallMeter(-6, -120), -9);      // falls 3 dB per tick
    EXPECT_EQ(fallMeter(-6, -7), -7);
    EXPECT_EQ(fallMeter(-59, -120), -60);    // never below -60
    EXPECT_EQ(fallMeter(-60, -120), -60);
    EXPECT_EQ(fallMeter(-70, -75), -70);     // a quiet first reading is not raised to -60
}

TEST(InstrumentLines, ExactFormats) {
    FeatureReport r;
    r.hasData = true;
    r.integratedLufs = -14.004;
    r.shortTermMaxLufs = -12.5;
    r.momentaryMaxLufs = -10.25;
    r.rangeLu = 3.333;
    r.truePeakDbtp = -1.0;
    r.samplePeakDb = -1.5;
    r.rmsDb = -18.0;
    r.headroomDb = 1.0;
    r.centroidHz = 1234.56;
    r.rolloff85Hz = 5000.4;
    r.tiltDbPerOctave = -3.456;
    r.flatness = 0.1234;
    r.f0Hz = 220.04;
    r.confidence = 0.9;
    r.harmonicityRatio = 0.5;
    r.crestDb = 12.0;
    r.transientCount = 7;
    r.attackMs = 5.55;
    r.decayMs = 120.0;
    r.correlation = 0.5;
    r.width = 40.0;
    r.balance = -0.1;
    r.monoLossDb = 1.25;
    r.clippedRunCount = 2;
    r.dcOffset = 0.00012;
    r.rumble = true;
    r.nonFiniteSampleCount = 3;
    r.bandsDb8 = {-1, -2.25, -30, -120, 0, 5, 10.05, -99.99};
    r.captureSeconds = 30.0;
    r.captureFull = true;
    const InstrumentLines lines = instrumentLines(r);
    EXPECT_EQ(lines.figures[0], "LUFS   I -14.00   S(max) -12.50   M(max) -10.25   LRA 3.33");
    EXPECT_EQ(lines.figures[1], "LEVEL  truepeak -1.00 dBTP   sample -1.50 dB   rms -18.00 dB   headroom 1.00 dB");
    EXPECT_EQ(lines.figures[2], "SPEC   centroid 1235 Hz   rolloff85 5000 Hz   tilt -3.46 dB/oct   flat 0.123");
    EXPECT_EQ(lines.figures[3], "PITCH  f0 220.0 Hz   confidence 0.900   harmonicity 0.500");
    EXPECT_EQ(lines.figures[4], "DYN    crest 12.00 dB   transients 7   attack 5.5 ms   decay 120.0 ms");
    EXPECT_EQ(lines.figures[5], "STEREO corr 0.500   width 40.0   balance -0.100   monoLoss 1.25 dB");
    EXPECT_EQ(lines.figures[6], "ISSUES clip 2   dc 0.0001   rumble yes   nearNyq no   nonFinite 3");
    EXPECT_EQ(lines.bands, "   -1.0   -2.2  -30.0 -120.0    0.0    5.0   10.1 -100.0");
    EXPECT_EQ(lines.capture, "CAPTURE 30.0 s (full)");
    r.captureFull = false;
    r.integratedLufs = -std::numeric_limits<double>::infinity();  // not measured
    EXPECT_EQ(instrumentLines(r).capture, "CAPTURE 30.0 s");
    EXPECT_EQ(instrumentLines(r).figures[0].substr(0, 16), "LUFS   I -120.00");
}

TEST(DeferredWork, PostedOncePerChangeNeverPerPaint) {
    EXPECT_EQ(wantedWork(true, true, true), DeferredWork::Restore);
    EXPECT_EQ(wantedWork(false, true, true), DeferredWork::Reload);
    EXPECT_EQ(wantedWork(true, false, false), DeferredWork::None);
    DeferredWorkGate gate;
    EXPECT_FALSE(gate.shouldPost(DeferredWork::None));
    EXPECT_TRUE(gate.shouldPost(DeferredWork::Reload));
    for (int paint = 0; paint < 100; ++paint) EXPECT_FALSE(gate.shouldPost(DeferredWork::Reload));
    EXPECT_TRUE(gate.shouldPost(DeferredWork::Restore));  // different work
    EXPECT_FALSE(gate.shouldPost(DeferredWork::Restore));
    EXPECT_FALSE(gate.shouldPost(DeferredWork::None));    // done
    EXPECT_TRUE(gate.shouldPost(DeferredWork::Restore));  // wanted again later
}

}  // namespace
}  // namespace zel
