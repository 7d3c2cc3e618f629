/*
 * Runs the zelmeter command. It checks for a single path argument, reads the WAV, and rejects
 * files that are not mono or stereo, have no usable rate, or have uneven channels. It then
 * measures the samples with measureFeatures and appends the record's JSON and a newline to out.
 * Every problem message goes to err with a "zelmeter: " prefix.
 */
#include "tools/zelmeter/meter.h"

#include "analysis/measure_features.h"
#include "tools/wav/wav_file.h"
#include "tools/zelmeter/feature_record_json.h"

namespace zel {

namespace {

const char* const kUsage =
    "usage: zelmeter FILE.wav\n"
    "Measures a mono or stereo WAV file and prints every figure of its feature record\n"
    "(loudness, levels, spectrum, pitch, dynamics, stereo image, issues) as one JSON object.\n"
    "A mono file is measured as the same signal on both channels.\n";

}  // namespace

int runMeter(const std::vector<std::string>& args, std::string& out, std::string& err) {
    // Help is printed only when it is the sole argument, and it goes to out with exit code 0.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out += kUsage;
        return 0;
    }
    // Any other argument count, an empty path, or a path starting with '-' is a usage error with
    // exit code 2. For example, "zelmeter a.wav b.wav" gives 2.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        err += kUsage;
        return 2;
    }
    const std::string& path = args[0];

    WavData wav;
    std::string error;
    if (!readWav(path, wav, error)) {
        err += "zelmeter: " + (error.empty() ? "cannot read " + path : error) + "\n";
        return 1;
    }
    if (!wav.warning.empty()) err += "zelmeter: warning: " + wav.warning + "\n";
    // Requires one sample vector per declared channel, as well as a channel count of 1 or 2.
    if (wav.channels < 1 || wav.channels > 2 || wav.samples.size() != static_cast<std::size_t>(wav.channels)) {
        err += "zelmeter: " + path + " has " + std::to_string(wav.channels) +
               " channels; only mono and stereo files can be measured\n";
        return 1;
    }
    if (wav.sampleRate <= 0) {
        err += "zelmeter: " + path + " gives no usable sample rate\n";
        return 1;
    }
    const std::vector<float>& left = wav.samples[0];
    // A mono file uses the same vector for both sides, so it is measured as identical channels.
    const std::vector<float>& right = wav.channels == 2 ? wav.samples[1] : wav.samples[0];
    if (left.size() != right.size()) {
        err += "zelmeter: " + path + " has channels of different lengths\n";
        return 1;
    }
    const FeatureRecord record = measureFeatures(left.data(), right.data(), left.size(), wav.sampleRate);
    out += writeJson(featureRecordToJson(record));
    out += "\n";
    return 0;
}

}  // namespace zel
