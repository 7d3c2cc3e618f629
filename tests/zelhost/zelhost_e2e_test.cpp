// End-to-end runs of zelhost.exe on real modules: the gain fixture and, when
// it is built, the ZELAnalyzer bundle. Each case starts the host as its own
// process, the way a user or a script would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/wav/wav_file.h"
#include "tests/zelhost/run_host.h"
#include "tools/zelmeter/meter.h"

namespace {

using testhost::env;
using testhost::runHost;
using testhost::RunResult;
using testhost::slurp;
using testhost::widen;

zel::WavData noise(int channels, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    zel::WavData w;
    w.sampleRate = 48000;
    w.channels = channels;
    w.samples.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& c : w.samples)
        for (auto& s : c) s = dist(rng);
    return w;
}

void writeOrFail(const std::string& path, const zel::WavData& w) {
    std::string error;
    ASSERT_TRUE(zel::writeWav(path, w, error)) << error;
}

std::string fixtureBundle(const char* name) { return env("ZEL_FIXTURE_DIR") + "/" + name + ".vst3"; }

// The stored-order hex of a CID written as four words (as in moduleinfo.json).
std::string storedOrderOfWords(const std::string& words) {
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) out.replace(static_cast<size_t>(order[i]) * 2, 2, words.substr(static_cast<size_t>(i) * 2, 2));
    return out;
}

zel::JsonValue parseOrFail(const std::string& text) {
    std::string error;
    zel::JsonValue v = zel::parseJson(text, &error);
    EXPECT_TRUE(error.empty()) << error << " in: " << text;
    return v;
}

class ZelHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("ZELHOST_EXE").empty());
        // Modules that keep files in the user's folders get folders of their own.
        std::filesystem::create_directories("zelhost_home/appdata");
        std::filesystem::create_directories("zelhost_home/temp");
        const std::string home = std::filesystem::absolute("zelhost_home").string();
        SetEnvironmentVariableW(L"APPDATA", widen(home + "\\appdata").c_str());
        SetEnvironmentVariableW(L"TEMP", widen(home + "\\temp").c_str());
    }
};

TEST_F(ZelHost, InfoListsEachFixturesClassesAsItsModuleInfoDescribes) {
    for (const char* name : {"ZELFixtureGain", "ZELFixtureSideSum"}) {
        SCOPED_TRACE(name);
        const RunResult r = runHost({"info", fixtureBundle(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const zel::JsonValue info = parseOrFail(r.out);
        EXPECT_EQ(zel::stringMember(info, "vendor", ""), "ZEL Fixtures");
        EXPECT_TRUE(zel::boolMember(info, "bundle", false));
        EXPECT_TRUE(zel::boolMember(info, "factory3", false));
        const zel::JsonValue* classes = zel::arrayMember(info, "classes");
        ASSERT_NE(classes, nullptr);

        const zel::JsonValue described =
            parseOrFail(slurp(fixtureBundle(name) + "/Contents/Resources/moduleinfo.json"));
        EXPECT_EQ(zel::stringMember(described, "Name", ""), name);
        const zel::JsonValue* expected = zel::arrayMember(described, "Classes");
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(classes->items.size(), expected->items.size());
        for (size_t i = 0; i < classes->items.size(); ++i) {
            const auto& got = classes->items[i];
            const auto& want = expected->items[i];
            EXPECT_EQ(zel::stringMember(got, "cid", ""), storedOrderOfWords(zel::stringMember(want, "CID", "")));
            EXPECT_EQ(zel::stringMember(got, "category", ""), zel::stringMember(want, "Category", ""));
            EXPECT_EQ(zel::stringMember(got, "name", ""), zel::stringMember(want, "Name", ""));
            EXPECT_EQ(zel::stringMember(got, "sdkVersion", ""), zel::stringMember(want, "SDKVersion", ""));
        }
    }
}

TEST_F(ZelHost, SideInputsFeedTheFurtherInputBuses) {
    const zel::WavData main = noise(2, 700, 11);
    writeOrFail("side_main.wav", main);
    const zel::WavData side = noise(1, 450, 12);  // mono and shorter: repeated on both channels, then silence
    writeOrFail("side_side.wav", side);
    for (bool withSide : {false, true}) {
        SCOPED_TRACE(withSide ? "with side input" : "without side input");
        std::vector<std::string> args = {"process", fixtureBundle("ZELFixtureSideSum"), "--in", "side_main.wav",
                                         "--out", "side_out.wav", "--block", "256"};
        if (withSide) args.insert(args.end(), {"--side", "side_side.wav"});
        const RunResult r = runHost(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("side_out.wav", out, error)) << error;
        ASSERT_EQ(out.channels, 2);
        for (size_t ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(out.samples[ch].size(), 700u);
            size_t wrong = 0;
            for (size_t i = 0; i < 700; ++i) {
                const float expected = main.samples[ch][i] + (withSide && i < 450 ? side.samples[0][i] : 0.0f);
                wrong += out.samples[ch][i] != expected;
            }
            EXPECT_EQ(wrong, 0u) << "channel " << ch;
        }
    }
}

TEST_F(ZelHost, ProcessAppliesExactlyTheGainFixturesGain) {
    struct Case {
        const char* name;
        int channels;
        int frames;
        int block;
        std::vector<std::string> extra;
        float factor;
        int forwarded;
    } cases[] = {
        {"unity default, stereo", 2, 1000, 64, {}, 1.0f, 0},
        {"half through proxies", 2, 1000, 300, {"--param", "0=0.25", "--proxy"}, 0.5f, 2},
        {"silence, one block", 2, 257, 4096, {"--param", "0=0"}, 0.0f, 0},
        {"mono input on the stereo bus", 1, 999, 128, {"--param", "0=1"}, 2.0f, 0},
        {"single-sample blocks", 2, 300, 1, {"--param", "0=0.75"}, 1.5f, 0},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zel::WavData in = noise(c.channels, c.frames, seed++);
        writeOrFail("gain_in.wav", in);
        std::filesystem::remove("gain_out.wav");
        std::vector<std::string> args = {"process", fixtureBundle("ZELFixtureGain"), "--in", "gain_in.wav",
                                         "--out", "gain_out.wav", "--block", std::to_string(c.block)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = runHost(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const zel::JsonValue summary = parseOrFail(r.out);
        EXPECT_EQ(zel::numberMember(summary, "frames", -1), c.frames);
        EXPECT_EQ(zel::numberMember(summary, "blocks", -1), (c.frames + c.block - 1) / c.block);
        EXPECT_EQ(zel::numberMember(summary, "messagesForwarded", -1), c.forwarded);

        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("gain_out.wav", out, error)) << error;
        EXPECT_EQ(out.sampleRate, 48000);
        ASSERT_EQ(out.channels, 2);  // the fixture is stereo only
        for (int ch = 0; ch < 2; ++ch) {
            const auto& src = in.samples[static_cast<size_t>(std::min(ch, c.channels - 1))];
            const auto& got = out.samples[static_cast<size_t>(ch)];
            ASSERT_EQ(got.size(), src.size());
            size_t wrong = 0;
            for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != src[i] * c.factor;
            EXPECT_EQ(wrong, 0u) << "channel " << ch;
        }
    }
}

TEST_F(ZelHost, BadInputsGiveAClearMessageAndANonZeroExit) {
    writeOrFail("bad_good_in.wav", noise(2, 100, 7));
    { std::ofstream("bad_not_wav.wav") << "this is not audio"; }
    std::filesystem::create_directories("Empty.vst3/Contents");
    const std::string gain = fixtureBundle("ZELFixtureGain");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"missing input", {"process", gain, "--in", "no_such.wav", "--out", "bad_out.wav"}, 1, "no_such.wav: cannot open"},
        {"not a wav", {"process", gain, "--in", "bad_not_wav.wav", "--out", "bad_out.wav"}, 1, "not a RIFF/WAVE file"},
        {"missing side input", {"process", gain, "--in", "bad_good_in.wav", "--side", "gone.wav", "--out", "bad_out.wav"}, 1, "gone.wav: cannot open"},
        {"unwritable output", {"process", gain, "--in", "bad_good_in.wav", "--out", "no_dir/out.wav"}, 1, "cannot create"},
        {"missing module", {"process", "Nowhere.vst3", "--in", "bad_good_in.wav", "--out", "bad_out.wav"}, 1, "no module at Nowhere.vst3"},
        {"bundle without binary", {"info", "Empty.vst3"}, 1, "has no module binary"},
        {"no --in", {"process", gain, "--out", "bad_out.wav"}, 2, "process needs --in"},
        {"bad block", {"process", gain, "--in", "bad_good_in.wav", "--out", "bad_out.wav", "--block", "0"}, 2, "--block must be"},
        {"bad param", {"process", gain, "--in", "bad_good_in.wav", "--out", "bad_out.wav", "--param", "0=2"}, 2, "--param needs"},
        {"note above 127", {"process", gain, "--in", "bad_good_in.wav", "--out", "bad_out.wav", "--note", "128:0:10"}, 2, "--note needs"},
        {"note without length", {"process", gain, "--in", "bad_good_in.wav", "--out", "bad_out.wav", "--note", "60:0"}, 2, "--note needs"},
        {"note with five fields", {"process", gain, "--in", "bad_good_in.wav", "--out", "bad_out.wav", "--note", "60:0:10:1:2"}, 2, "--note needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("bad_out.wav");
        const RunResult r = runHost(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zelhost: error: "), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists("bad_out.wav"));
    }
}

std::string analyzerBundle() { return env("ZEL_ANALYZER_BUNDLE"); }

TEST_F(ZelHost, InfoListsTheAnalyzerClassesWithTheirStoredIds) {
    const RunResult r = runHost({"info", analyzerBundle()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const zel::JsonValue info = parseOrFail(r.out);
    const zel::JsonValue* classes = zel::arrayMember(info, "classes");
    ASSERT_NE(classes, nullptr);
    ASSERT_EQ(classes->items.size(), 3u);
    const char* ids[3] = {"01000000416C797A532D000001000000", "02000000416C797A532D000001000000",
                          "5A1C3E779B204DE18F3352AD6C410B9E"};
    const char* categories[3] = {"Audio Module Class", "Component Controller Class", "ARA Main Factory Class"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zel::stringMember(classes->items[i], "cid", ""), ids[i]);
        EXPECT_EQ(zel::stringMember(classes->items[i], "category", ""), categories[i]);
        EXPECT_EQ(zel::stringMember(classes->items[i], "name", ""), "ZELAnalyzer");
    }
}

TEST_F(ZelHost, AnalyzerPassesAudioThroughUnchangedAtEveryBlockSize) {
    const int frames = 2 * 4096 + 77;  // a partial last block for every size above 1
    for (int channels : {1, 2}) {
        const zel::WavData in = noise(channels, frames, 100u + static_cast<unsigned>(channels));
        writeOrFail("analyzer_in.wav", in);
        for (int block : {1, 64, 512, 4096}) {
            SCOPED_TRACE("channels " + std::to_string(channels) + ", block " + std::to_string(block));
            std::filesystem::remove("analyzer_out.wav");
            std::vector<std::string> args = {"process", analyzerBundle(), "--in", "analyzer_in.wav", "--out",
                                             "analyzer_out.wav", "--block", std::to_string(block)};
            if (block == 512) args.push_back("--proxy");  // processor and controller linked through proxies
            const RunResult r = runHost(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            zel::WavData out;
            std::string error;
            ASSERT_TRUE(zel::readWav("analyzer_out.wav", out, error)) << error;
            ASSERT_GE(out.channels, 1);
            for (int ch = 0; ch < out.channels; ++ch) {
                const auto& src = in.samples[static_cast<size_t>(std::min(ch, channels - 1))];
                ASSERT_EQ(out.samples[static_cast<size_t>(ch)].size(), src.size());
                EXPECT_TRUE(out.samples[static_cast<size_t>(ch)] == src) << "channel " << ch;
            }
        }
    }
}

// A graph of built-in nodes made through the module's diagnostic export acts
// on the audio as its formulas say: gain at its default is unity, a centred
// pan scales both sides by cos(pi/4); two pans in parallel would sum instead.
TEST_F(ZelHost, AnalyzerGraphOfBuiltinsScalesAsTheFormulasSay) {
    const zel::WavData in = noise(2, 3000, 7u);
    writeOrFail("graph_in.wav", in);
    const double centre = std::cos(3.14159265358979323846 / 4.0);
    struct Case { std::vector<std::string> nodes; double left, right; };
    const Case cases[] = {
        {{"gain"}, 1.0, 1.0},
        {{"gain", "pan"}, centre, centre},
        {{"pan", "pan"}, centre * centre, centre * centre},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"process", analyzerBundle(), "--in", "graph_in.wav", "--out", "graph_out.wav",
                                         "--block", "256"};
        std::string label;
        for (const auto& n : c.nodes) {
            args.push_back("--debug-builtin");
            args.push_back(n);
            label += n + " ";
        }
        SCOPED_TRACE(label);
        const RunResult r = runHost(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("graph_out.wav", out, error)) << error;
        ASSERT_EQ(out.channels, 2);
        double worst = 0.0;
        for (size_t i = 0; i < in.samples[0].size(); ++i) {
            worst = std::max(worst, std::fabs(out.samples[0][i] - in.samples[0][i] * c.left));
            worst = std::max(worst, std::fabs(out.samples[1][i] - in.samples[1][i] * c.right));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// A hosted plug-in inside the analyzer's graph: the probe fixture whose level
// defaults to half, chained before a unity gain node, halves every sample;
// a module that fails to load is inserted as a node that passes its input.
TEST_F(ZelHost, AnalyzerHostingAFixtureInItsGraphAppliesTheFixturesGain) {
    const zel::WavData in = noise(2, 2500, 11u);
    writeOrFail("hosted_in.wav", in);
    struct Case { const char* fixture; double factor; };
    for (const Case c : {Case{"ZELFixtureHalfLevel", 0.5}, Case{"ZELFixtureActivateFails", 1.0}}) {
        SCOPED_TRACE(c.fixture);
        const RunResult r = runHost({"process", analyzerBundle(), "--in", "hosted_in.wav", "--out", "hosted_out.wav",
                                     "--block", "300", "--debug-plugin", fixtureBundle(c.fixture),
                                     "--debug-builtin", "gain"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("hosted_out.wav", out, error)) << error;
        ASSERT_EQ(out.channels, 2);
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < in.samples[0].size(); ++i)
                ASSERT_EQ(out.samples[ch][i], static_cast<float>(in.samples[ch][i] * c.factor)) << ch << " " << i;
    }
}

// --isolate runs the --debug-plugin nodes in processes of their own: a plug-in
// that crashes or hangs after 40 blocks (halving until then) ends only its own
// process; zelhost completes, the gain node after it keeps processing, and
// from the crash on the output is the input; the log names the crash.
TEST_F(ZelHost, AnalyzerRunsIsolatedNodesAndSurvivesTheirCrash) {
    zel::WavData in = noise(2, 300 * 120, 41u);
    writeOrFail("isolated_in.wav", in);
    // A block normally waits its own duration (6.25 ms here); on a loaded
    // machine one may be late and pass its input. Only the crash or the hang
    // may change the output here, so the host gets longer per block.
    SetEnvironmentVariableW(L"ZEL_ISOLATION_BLOCK_WAIT_MS", L"250");
    struct Unset {
        ~Unset() { SetEnvironmentVariableW(L"ZEL_ISOLATION_BLOCK_WAIT_MS", nullptr); }
    } unset;
    for (const char* fixture : {"ZELFixtureCrashAfter", "ZELFixtureHangAfter"}) {
        SCOPED_TRACE(fixture);
        std::filesystem::remove("zelhost_home/temp/zel_wire.log");
        const RunResult r = runHost({"process", analyzerBundle(), "--in", "isolated_in.wav", "--out", "isolated_out.wav",
                                     "--block", "300", "--isolate", "--debug-plugin", fixtureBundle(fixture),
                                     "--debug-builtin", "gain"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("isolated_out.wav", out, error)) << error;
        ASSERT_EQ(out.samples[0].size(), in.samples[0].size());
        // Block by block: halved while the plug-in runs, the input once it is gone.
        const size_t frames = in.samples[0].size();
        size_t halved = 0, passed = 0;
        bool gone = false;
        for (size_t at = 0; at < frames; at += 300) {
            bool isHalved = true, isInput = true;
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = at; i < at + 300 && i < frames; ++i) {
                    isHalved = isHalved && out.samples[ch][i] == in.samples[ch][i] * 0.5f;
                    isInput = isInput && out.samples[ch][i] == in.samples[ch][i];
                }
            ASSERT_TRUE(isHalved || isInput) << "block at " << at;
            if (isInput) gone = true;
            ASSERT_FALSE(gone && isHalved) << "the plug-in came back at " << at;
            halved += isHalved ? 1 : 0;
            passed += isInput ? 1 : 0;
        }
        EXPECT_GE(halved, 30u);
        EXPECT_GE(passed, 60u);
        const std::string log = slurp("zelhost_home/temp/zel_wire.log");
        EXPECT_NE(log.find(std::string("isolate: plug-in crashed: ") + fixture), std::string::npos) << log;
    }
}

// The analyzer's own report of a processed stream agrees with zelmeter on the
// output file, and an offline render of the capture through the graph shows
// the graph's effect (wet) against the captured audio (dry).
TEST_F(ZelHost, AnalyzerReportAgreesWithTheMeterAndTheRenderShowsTheGraph) {
    zel::WavData in = noise(2, 48000 * 3 + 1234, 21u);  // shorter than the 4 s the worker measures
    writeOrFail("report_in.wav", in);
    const RunResult r = runHost({"process", analyzerBundle(), "--in", "report_in.wav", "--out", "report_out.wav",
                                 "--debug-builtin", "pan", "--report", "--render", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const zel::JsonValue summary = parseOrFail(r.out);
    const zel::JsonValue* report = zel::objectMember(summary, "report");
    ASSERT_NE(report, nullptr) << r.out;
    EXPECT_TRUE(zel::boolMember(*report, "hasData", false));

    std::string meterOut, meterErr;
    ASSERT_EQ(zel::runMeter({"report_out.wav"}, meterOut, meterErr), 0) << meterErr;
    const zel::JsonValue meter = parseOrFail(meterOut);
    const double reported = zel::numberMember(*report, "integratedLufs", 0.0);
    const double metered = zel::numberMember(meter, "integratedLufs", 1.0);
    EXPECT_NEAR(reported, metered, 0.1);
    EXPECT_NEAR(zel::numberMember(*report, "truePeakDbtp", 0.0), zel::numberMember(meter, "truePeakDbtp", 1.0), 0.1);

    const zel::JsonValue* render = zel::objectMember(summary, "render");
    ASSERT_NE(render, nullptr) << r.out;
    // The centred pan takes 3.01 dB off what was captured.
    EXPECT_NEAR(zel::numberMember(*render, "wetLufs", 0.0) - zel::numberMember(*render, "dryLufs", 0.0), -3.01, 0.02);
    EXPECT_NEAR(zel::numberMember(*render, "seconds", 0.0), 2.0, 0.01);
}

// Output against input scaled per side, sample by sample.
void expectScaled(const std::string& path, const zel::WavData& in, double left, double right) {
    zel::WavData out;
    std::string error;
    ASSERT_TRUE(zel::readWav(path, out, error)) << error;
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.sampleRate, in.sampleRate);
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(out.samples[ch].size(), in.samples[ch].size());
        const double factor = ch == 0 ? left : right;
        for (size_t i = 0; i < in.samples[ch].size(); ++i)
            worst = std::max(worst, std::fabs(out.samples[ch][i] - in.samples[ch][i] * factor));
    }
    EXPECT_LT(worst, 1e-6) << path;
}

// Rates other than 48 kHz through the real module: the hosted plug-in, set up
// again for the host's rate after it was inserted at the default one, still
// processes (the half-level fixture acts on the output), and the capture, the
// worker's report and the offline render all measure at the host's rate.
TEST_F(ZelHost, AnalyzerAtOtherSampleRatesReachesCaptureReportRenderAndPlugins) {
    const double scale = 0.5 * std::cos(3.14159265358979323846 / 4.0);  // half level, then a centred pan
    for (int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        zel::WavData in = noise(2, rate * 3 + 321, 31u);
        in.sampleRate = rate;
        writeOrFail("rate_in.wav", in);
        const RunResult r = runHost({"process", analyzerBundle(), "--in", "rate_in.wav", "--out", "rate_out.wav",
                                     "--block", "480", "--debug-plugin", fixtureBundle("ZELFixtureHalfLevel"),
                                     "--debug-builtin", "pan", "--report", "--render", "2"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectScaled("rate_out.wav", in, scale, scale);

        const zel::JsonValue summary = parseOrFail(r.out);
        const zel::JsonValue* report = zel::objectMember(summary, "report");
        ASSERT_NE(report, nullptr) << r.out;
        EXPECT_TRUE(zel::boolMember(*report, "hasData", false));
        EXPECT_EQ(zel::numberMember(*report, "sampleRate", 0.0), rate);
        EXPECT_EQ(zel::numberMember(*report, "frames", 0.0), in.samples[0].size());  // all of it: under 4 s
        EXPECT_NEAR(zel::numberMember(*report, "captureSeconds", 0.0),
                    static_cast<double>(in.samples[0].size()) / rate, 1e-6);
        std::string meterOut, meterErr;
        ASSERT_EQ(zel::runMeter({"rate_out.wav"}, meterOut, meterErr), 0) << meterErr;
        const zel::JsonValue meter = parseOrFail(meterOut);
        EXPECT_NEAR(zel::numberMember(*report, "integratedLufs", 0.0), zel::numberMember(meter, "integratedLufs", 1.0),
                    0.1);

        const zel::JsonValue* render = zel::objectMember(summary, "render");
        ASSERT_NE(render, nullptr) << r.out;
        EXPECT_NEAR(zel::numberMember(*render, "seconds", 0.0), 2.0, 0.01);
        // The graph applied once more to what was captured.
        EXPECT_NEAR(zel::numberMember(*render, "wetLufs", 0.0) - zel::numberMember(*render, "dryLufs", 0.0),
                    20.0 * std::log10(scale), 0.05);
    }
}

// The process's first instance keeps APPDATA\ZELAnalyzer\rack.json: it
// restores the graph saved there, saves it after an edit, and a project's
// state wins over it. The graphs are single pan nodes: hard left (value 0)
// silences the right side, hard right (value 1) the left.
// What a DAW relies on from the analyzer's timing: the latency it reports is
// the offset at which an impulse comes out of its graph.
TEST_F(ZelHost, AnalyzerReportsTheLatencyAnImpulseThroughItsGraphShows) {
    zel::WavData in;
    in.sampleRate = 48000;
    in.channels = 2;
    in.samples.assign(2, std::vector<float>(4800, 0.0f));
    in.samples[0][1000] = in.samples[1][1000] = 1.0f;
    writeOrFail("impulse_in.wav", in);
    struct Case {
        const char* name;
        std::vector<std::string> plugins;
        long long latency;
    };
    const std::vector<Case> cases = {
        {"no plug-in", {}, 0},
        {"one delay", {"ZELFixtureDelay"}, 100},
        {"two delays in series", {"ZELFixtureDelay", "ZELFixtureDelay"}, 200},
        {"a plug-in that failed to load", {"ZELFixtureActivateFails", "ZELFixtureDelay"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"process", analyzerBundle(), "--in", "impulse_in.wav", "--out", "impulse_out.wav",
                                         "--block", "480"};
        for (const std::string& plugin : c.plugins) {
            args.push_back("--debug-plugin");
            args.push_back(fixtureBundle(plugin.c_str()));
        }
        args.push_back("--debug-builtin");
        args.push_back("gain");
        const RunResult r = runHost(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const zel::JsonValue summary = parseOrFail(r.out);
        EXPECT_EQ(static_cast<long long>(zel::numberMember(summary, "latency", -1)), c.latency);
        zel::WavData out;
        std::string error;
        ASSERT_TRUE(zel::readWav("impulse_out.wav", out, error)) << error;
        const auto& left = out.samples[0];
        const auto peak = std::max_element(left.begin(), left.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(peak - left.begin(), 1000 + c.latency);
        EXPECT_FLOAT_EQ(*peak, 1.0f);
    }
}

// A host that stops calling process while the input is silent keeps the
// analyzer running for the tail it reports, so a hosted echo is not cut off;
// a hosted plug-in that changes its latency while playing makes the analyzer
// ask its host to restart, and the host reads the new latency.
TEST_F(ZelHost, TailsSurviveAHostThatSkipsSilenceAndLatencyChangesReachTheHost) {
    zel::WavData in = noise(2, 24000, 5u);
    for (auto& channel : in.samples) std::fill(channel.begin() + 2400, channel.end(), 0.0f);
    writeOrFail("burst_in.wav", in);
    const RunResult r = runHost({"process", analyzerBundle(), "--in", "burst_in.wav", "--out", "burst_out.wav",
                                 "--block", "480", "--skip-silence", "--debug-plugin", fixtureBundle("ZELFixtureEcho"),
                                 "--debug-builtin", "gain"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const zel::JsonValue summary = parseOrFail(r.out);
    EXPECT_EQ(static_cast<long long>(zel::numberMember(summary, "tail", -1)), 4800);
    EXPECT_GT(zel::numberMember(summary, "skippedBlocks", 0), 0);
    zel::WavData out;
    std::string error;
    ASSERT_TRUE(zel::readWav("burst_out.wav", out, error)) << error;
    for (size_t i = 4800; i < 4800 + 2400; ++i)  // the echo, half as loud, 4800 frames late
        ASSERT_FLOAT_EQ(out.samples[0][i], 0.5f * in.samples[0][i - 4800]) << i;

    zel::WavData second = noise(2, 48000, 6u);
    writeOrFail("shift_in.wav", second);
    const RunResult shifted = runHost({"process", analyzerBundle(), "--in", "shift_in.wav", "--out", "shift_out.wav",
                                       "--block", "480", "--realtime", "--debug-plugin",
                                       fixtureBundle("ZELFixtureLatencyShift"), "--debug-builtin", "gain"});
    ASSERT_EQ(shifted.exitCode, 0) << shifted.err;
    const zel::JsonValue run = parseOrFail(shifted.out);
    const zel::JsonValue* restarts = zel::arrayMember(run, "restarts");
    ASSERT_NE(restarts, nullptr);
    ASSERT_FALSE(restarts->items.empty()) << shifted.out;
    const zel::JsonValue& first = restarts->items.front();
    EXPECT_EQ(static_cast<long long>(zel::numberMember(first, "flags", 0)) & 0x8, 0x8);
    EXPECT_EQ(static_cast<long long>(zel::numberMember(first, "latency", -1)), 300);
    EXPECT_EQ(static_cast<long long>(zel::numberMember(run, "latency", -1)), 300);
}

TEST_F(ZelHost, FirstInstanceRestoresAndSavesTheRackFile) {
    std::filesystem::remove_all("zelhost_home/rack_appdata");
    std::filesystem::create_directories("zelhost_home/rack_appdata/ZELAnalyzer");
    const std::string appdata = std::filesystem::absolute("zelhost_home/rack_appdata").string();
    SetEnvironmentVariableW(L"APPDATA", widen(appdata).c_str());
    const std::string rackFile = "zelhost_home/rack_appdata/ZELAnalyzer/rack.json";
    auto panRack = [](const char* value) {
        return std::string(R"({"slots":[{"path":"","name":"pan","vendor":"ZEL","builtin":2,"param":)") + value +
               R"(}],"edges":[{"from":-1,"to":0},{"from":0,"to":-2}]})";
    };
    std::ofstream(rackFile, std::ios::binary) << panRack("0");
    const zel::WavData in = noise(2, 3000, 41u);
    writeOrFail("rack_in.wav", in);
    const std::vector<std::string> process = {"process", analyzerBundle(), "--in", "rack_in.wav", "--out", "rack_out.wav"};

    RunResult r = runHost(process);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectScaled("rack_out.wav", in, 1.0, 0.0);

    std::ofstream("rack_state.json", std::ios::binary)
        << R"({"zelGraph":1,"id":"0","track":0,"busMode":0,"rack":)" + panRack("1") + "}";
    std::vector<std::string> withState = process;
    withState.insert(withState.end(), {"--state-in", "rack_state.json"});
    r = runHost(withState);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectScaled("rack_out.wav", in, 0.0, 1.0);

    // A remote edit on the first instance's track: a unity gain node after the pan.
    std::filesystem::remove_all("rack_session");
    r = runHost({"session", analyzerBundle(), "--track", "rack_in.wav", "--out-dir", "rack_session", "--remote-insert",
                 "0:gain"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const zel::JsonValue saved = parseOrFail(slurp(rackFile));
    const zel::JsonValue* slots = zel::arrayMember(saved, "slots");
    ASSERT_NE(slots, nullptr) << slurp(rackFile);
    std::vector<double> kinds;
    for (const zel::JsonValue& slot : slots->items) kinds.push_back(zel::numberMember(slot, "builtin", 0));
    EXPECT_EQ(kinds, (std::vector<double>{2, 1})) << slurp(rackFile);
    r = runHost(process);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectScaled("rack_out.wav", in, 1.0, 0.0);
}

}  // namespace
