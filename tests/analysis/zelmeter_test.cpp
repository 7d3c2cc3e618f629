// The zelmeter command on generated files and on files it must refuse. The
// files it writes into the working directory are also measured by the
// end-to-end runs of the zelmeter executable.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/analysis/test_signals.h"
#include "tools/wav/wav_file.h"
#include "tools/zelmeter/meter.h"

namespace {

// Channels alternate between the two sides of the generated tone, even indexes taking left and odd
// ones right, so a three-channel file repeats the left signal on channel 2. The ASSERT_TRUE inside
// this void helper returns only from the helper: a failed write is recorded as a failure, but the
// calling test goes on.
void writeTone(const std::string& path, int sampleRate, int channels, double seconds, double dbfs) {
    const zeltest::Stereo s = zeltest::toneSequence(sampleRate, 1000.0, {{seconds, dbfs}});
    zel::WavData wav;
    wav.sampleRate = sampleRate;
    wav.channels = channels;
    for (int c = 0; c < channels; ++c) wav.samples.push_back(c % 2 ? s.right : s.left);
    std::string error;
    ASSERT_TRUE(zel::writeWav(path, wav, error)) << error;
}

// Both buffers are cleared first so each check sees only what this one call printed. The return
// value is the exit code the command would give.
int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    out.clear();
    err.clear();
    return zel::runMeter(args, out, err);
}

// A 5 s stereo tone at 48 kHz gives 5 × 48000 = 240000 frames, the value checked for "frames"
// below.
TEST(Zelmeter, PrintsEveryFieldOfTheRecordAsJson) {
    writeTone("zelmeter_tone.wav", 48000, 2, 5.0, -23.0);
    std::string out, err;
    ASSERT_EQ(run({"zelmeter_tone.wav"}, out, err), 0) << err;
    EXPECT_TRUE(err.empty());
    std::string parseError;
    const zel::JsonValue v = zel::parseJson(out, &parseError);
    ASSERT_TRUE(parseError.empty()) << parseError;
    ASSERT_TRUE(v.isObject());
    const char* fields[] = {
        "sampleRate",     "frames",          "integratedLufs", "shortTermMaxLufs", "momentaryMaxLufs",
        "rangeLu",        "truePeakDbtp",    "samplePeakDb",   "rmsDb",            "headroomDb",
        "dcOffset",       "clippedRunCount", "gatedBlockCount", "nonFiniteSampleCount", "bandsDb",
        "bandsDb8",       "rolloff85Hz",     "centroidHz",     "tiltDbPerOctave",  "flatness",
        "lowEnergyRatio", "highEnergyRatio", "broadband",      "pitched",          "f0Hz",
        "partialsDb",     "harmonicityRatio", "confidence",    "attackMs",         "decayMs",
        "releaseMs",      "transientCount",  "crestDb",        "correlation",      "width",
        "balance",        "monoLossDb",      "clipping",       "dcOffsetProblem",  "rumble",
        "nearNyquist"};
    // Counting the members as well as looking up each name means an extra field fails the test,
    // not only a missing one.
    EXPECT_EQ(v.members.size(), std::size(fields));
    for (const char* f : fields) EXPECT_NE(v.find(f), nullptr) << f;
    EXPECT_EQ(zel::numberMember(v, "sampleRate", 0), 48000.0);
    EXPECT_EQ(zel::numberMember(v, "frames", 0), 240000.0);
    EXPECT_NEAR(zel::numberMember(v, "integratedLufs", 0), -23.0, 0.1);
    EXPECT_NEAR(zel::numberMember(v, "f0Hz", 0), 1000.0, 5.0);
    // The band and partial arrays have fixed lengths, 31, 8 and 12, whatever the signal.
    EXPECT_EQ(zel::arrayMember(v, "bandsDb")->items.size(), 31u);
    EXPECT_EQ(zel::arrayMember(v, "bandsDb8")->items.size(), 8u);
    EXPECT_EQ(zel::arrayMember(v, "partialsDb")->items.size(), 12u);
    EXPECT_TRUE(zel::boolMember(v, "pitched", false));
}

TEST(Zelmeter, MeasuresAMonoFileAsBothChannels) {
    // The single channel is written at 44.1 kHz, so the sample rate in the record must come from
    // the file and not a default.
    writeTone("zelmeter_mono.wav", 44100, 1, 2.0, -20.0);
    std::string out, err;
    ASSERT_EQ(run({"zelmeter_mono.wav"}, out, err), 0) << err;
    const zel::JsonValue v = zel::parseJson(out);
    EXPECT_NEAR(zel::numberMember(v, "integratedLufs", 0), -20.0, 0.1);
    // A correlation of 1 within 1e-9 shows the one channel is measured as identical left and
    // right.
    EXPECT_NEAR(zel::numberMember(v, "correlation", 0), 1.0, 1e-9);
    EXPECT_EQ(zel::numberMember(v, "sampleRate", 0), 44100.0);
}

TEST(Zelmeter, AnEmptyFileMeasuresAsNothingWithValidJson) {
    // Zero seconds rounds to zero samples, so this writes a valid file with no frames.
    writeTone("zelmeter_empty.wav", 48000, 2, 0.0, -20.0);
    std::string out, err;
    ASSERT_EQ(run({"zelmeter_empty.wav"}, out, err), 0) << err;
    std::string parseError;
    const zel::JsonValue v = zel::parseJson(out, &parseError);
    ASSERT_TRUE(parseError.empty()) << parseError << ": " << out;
    // The unmeasured integrated loudness is minus infinity, which JSON writes as null.
    ASSERT_NE(v.find("integratedLufs"), nullptr);
    EXPECT_TRUE(v.find("integratedLufs")->isNull());
    EXPECT_EQ(zel::numberMember(v, "frames", -1), 0.0);
}

TEST(Zelmeter, RefusesWhatItCannotMeasure) {
    {
        // The inner scope closes the stream, so the bytes are on disk before the meter opens the
        // file.
        std::ofstream garbage("zelmeter_garbage.wav", std::ios::binary);
        garbage << "RIFF\x10\x00\x00\x00WAVEjunk and nothing else";
    }
    writeTone("zelmeter_three_channels.wav", 48000, 3, 0.5, -20.0);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Exit code 1 is for a file that cannot be read or measured and 2 for wrong arguments. Each
    // message is a substring expected in err, and out must stay empty in every case.
    const std::vector<Case> cases = {
        {{"zelmeter_garbage.wav"}, 1, "zelmeter_garbage.wav"},
        {{"no_such_file.wav"}, 1, "no_such_file.wav"},
        {{"zelmeter_three_channels.wav"}, 1, "only mono and stereo"},
        {{}, 2, "usage: zelmeter"},
        {{"a.wav", "b.wav"}, 2, "usage: zelmeter"},
        {{"--loud"}, 2, "usage: zelmeter"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run(c.args, out, err), c.code) << c.message;
        EXPECT_TRUE(out.empty()) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string out, err;
    // --help is the one request here that prints the usage text to out and exits 0.
    EXPECT_EQ(run({"--help"}, out, err), 0);
    EXPECT_NE(out.find("usage: zelmeter"), std::string::npos);
}

}  // namespace
