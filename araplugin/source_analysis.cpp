/*
 * Reads the source in fixed chunks through the host reader and runs every frame through a
 * K-weighting filter per channel, then a ring of 400 ms powers, a per-second accumulator and plain
 * sums. Loudness values come from these; peak, RMS and correlation come from the raw samples. Only
 * the 400 ms block powers grow with the length of the source.
 */
#include "araplugin/source_analysis.h"

#include <algorithm>
#include <cmath>

#include "analysis/k_weighting.h"
#include "analysis/loudness.h"
#include "araplugin/arrangement_access.h"

namespace araplugin {
namespace {

// Frames per read call. The two channel buffers are this size, so memory stays fixed however long
// the source is.
constexpr std::int64_t kChunkFrames = 4096;

// Mean-square power to LUFS with the -0.691 offset, e.g. p = 1 gives -0.691; zero, negative or
// non-finite power gives -120.691.
double lufsOfPower(double p) {
    return p > 0.0 && std::isfinite(p) ? 10.0 * std::log10(p + 1e-20) - 0.691 : -120.691;
}

}  // namespace

bool analyzeSource(int position, SourceAnalysis& out, std::string& note) {
    SourceReader reader;
    const bool opened = reader.open(position, note);
    // A refused reader still fills in name, rate and length before the false return below; any
    // other open failure leaves `out` untouched.
    if (!opened && note != kReaderRefusedNote) return false;
    const SourceReader::Opened& info = reader.info();
    out.sourceIndex = position;
    out.name = info.name;
    // The 48 kHz fallback keeps `seconds` finite when the host reports no rate.
    out.sampleRate = info.sampleRate > 0.0 ? info.sampleRate : 48000.0;
    out.sampleCount = info.sampleCount;
    out.seconds = static_cast<double>(out.sampleCount) / out.sampleRate;
    if (!opened) return false;
    // The filters and block lengths follow the rate: only real audio rates.
    if (out.sampleRate < 1000.0 || out.sampleRate > 768000.0) {
        note = kRateNote;
        out.note = note;
        return false;
    }

    const double rate = out.sampleRate;
    const zel::KWeighting k = zel::kWeightingFor(rate);
    // At 48 kHz: n400 = 19200, hop = 4800 and n1 = 48000, so blocks overlap by 75%.
    const auto n400 = static_cast<std::size_t>(std::max(1.0, std::floor(0.4 * rate)));
    const auto hop = static_cast<std::uint64_t>(std::max(1.0, std::floor(0.1 * rate)));
    const auto n1 = static_cast<std::uint64_t>(std::floor(rate));
    std::vector<float> left(kChunkFrames), right(kChunkFrames);
    std::vector<double> ring(n400, 0.0);
    zel::LoudnessBlocks blocks;  // the 400 ms blocks; no 3 s values are kept
    double s[2][4] = {};  // per channel: shelf s1, s2, high pass s1, s2
    double secondSum = 0.0, running = 0.0, sumLR = 0.0, sumLL = 0.0, sumRR = 0.0, total = 0.0, peak = 0.0;
    std::uint64_t secondCount = 0, j = 0, nextEmit = n400, framesRead = 0;
    bool failed = false;

    for (std::int64_t w = 0; w < out.sampleCount; w += kChunkFrames) {
        const std::int64_t count = std::min(kChunkFrames, out.sampleCount - w);
        if (!reader.read(w, count, left.data(), right.data())) {
            failed = true;
            break;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const double l = left[static_cast<std::size_t>(i)];
            const double r = right[static_cast<std::size_t>(i)];
            // Shelf first, then high pass. The state of each channel carries across chunks, so
            // chunk edges leave no seams.
            const double yl = zel::runBiquad(k.highPass, zel::runBiquad(k.shelf, l, s[0][0], s[0][1]), s[0][2], s[0][3]);
            const double yr = zel::runBiquad(k.highPass, zel::runBiquad(k.shelf, r, s[1][0], s[1][1]), s[1][2], s[1][3]);
            const double z = yl * yl + yr * yr;
            secondSum += z;
            if (++secondCount >= n1) {
                out.lufsPerSecond.push_back(static_cast<float>(lufsOfPower(secondSum / static_cast<double>(secondCount))));
                secondSum = 0.0;
                secondCount = 0;
            }
            // The ring holds the last n400 powers and `running` their sum, so a block's mean needs
            // no rescan.
            double& slot = ring[j % n400];
            running += z - slot;
            slot = z;
            // The first block comes only once the ring is full (j == n400), then one every hop
            // frames.
            if (++j == nextEmit) {
                const double p = running / static_cast<double>(n400);
                blocks.blockPowers.push_back(p);
                blocks.momentary.push_back(lufsOfPower(p));
                nextEmit += hop;
            }
            sumLR += l * r;
            sumLL += l * l;
            sumRR += r * r;
            total += l * l + r * r;
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
        }
        framesRead += static_cast<std::uint64_t>(count);
    }
    // The trailing partial second is averaged over its own frames. It is pushed before the failure
    // check, so a failed read still leaves the seconds already read.
    if (secondCount > 0)
        out.lufsPerSecond.push_back(static_cast<float>(lufsOfPower(secondSum / static_cast<double>(secondCount))));
    if (failed) {
        note = kReadFailedNote;
        out.note = note;
        return false;
    }
    // Gated as every integrated loudness of the analyzer is.
    int gated = 0;
    out.integratedLufs = zel::integratedLoudness(blocks, &gated);
    out.gatedBlockCount = static_cast<std::uint64_t>(gated);
    out.maxBlockLufs = -120.0;
    for (double l : blocks.momentary) out.maxBlockLufs = std::max(out.maxBlockLufs, l);
    out.peakDbfs = peak > 0.0 ? std::max(-120.0, 20.0 * std::log10(peak)) : -120.0;
    // The floor of 1 frame avoids dividing by zero; an empty source gives -120 dB.
    const double ms = total / (2.0 * static_cast<double>(std::max<std::uint64_t>(1, framesRead)));
    out.rmsDb = ms > 0.0 ? std::max(-120.0, 10.0 * std::log10(ms + 1e-20)) : -120.0;
    const double root = std::sqrt(sumLL * sumRR);
    // Zero when either channel is silent.
    out.correlation = root > 0.0 ? sumLR / root : 0.0;
    out.valid = true;
    out.note.clear();
    note.clear();
    return true;
}

}  // namespace araplugin
