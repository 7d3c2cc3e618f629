// Renders a WAV file through every effect class of one module, each class as
// the only node of a graph (input -> plug-in -> output) fed in blocks of a
// fixed size, the way the plug-in's host processes a DAW's blocks.
//   sdk_graph_render MODULE BLOCK IN.wav OUT_DIR [CLASS_ID ...]
// With class ids, renders only those. Writes OUT_DIR/<class id>.wav per class and prints "<class id> <name>" per
// line; exit code 1 when anything fails (with the reason on stderr). Instruments
// are not rendered; a module of instruments only prints nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tools/wav/wav_file.h"
#include "vst3host/host_app.h"
#include "vst3host/plugin_module.h"

namespace {

bool renderClass(const std::string& module, const vst3host::ModuleClass& c, int block, const zel::WavData& in,
                 zel::WavData& out, std::string& error) {
    zel::NodeGraph graph;
    graph.setProcessFormat(in.sampleRate, block);
    graph.reloadPlugins();
    if (graph.reconfigurePending()) {
        error = "cannot set the processing format";
        return false;
    }
    if (!graph.insertPlugin(-1, module, c.name, c.vendor, c.classId, &error)) return false;
    graph.chainNodes();
    const size_t frames = in.samples[0].size();
    out.sampleRate = in.sampleRate;
    out.channels = 2;
    out.samples.assign(2, std::vector<float>(frames));
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block)) {
        const size_t n = std::min(frames - pos, static_cast<size_t>(block));
        const auto& l = in.samples[0];
        const auto& r = in.samples[in.channels > 1 ? 1 : 0];
        std::copy(l.begin() + static_cast<long>(pos), l.begin() + static_cast<long>(pos + n), left.begin());
        std::copy(r.begin() + static_cast<long>(pos), r.begin() + static_cast<long>(pos + n), right.begin());
        if (!zel::renderGraph(graph, left.data(), right.data(), static_cast<std::int32_t>(n))) {
            error = "the graph did not render";
            return false;
        }
        std::copy(left.begin(), left.begin() + static_cast<long>(n), out.samples[0].begin() + static_cast<long>(pos));
        std::copy(right.begin(), right.begin() + static_cast<long>(n), out.samples[1].begin() + static_cast<long>(pos));
    }
    zel::NodeSummary summary;
    if (!graph.getNodeSummary(0, summary) || summary.failed != 0 || summary.failureCount != 0) {
        error = "the node failed while processing";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: sdk_graph_render MODULE BLOCK IN.wav OUT_DIR [CLASS_ID ...]\n");
        return 2;
    }
    const std::string module = argv[1];
    const int block = std::atoi(argv[2]);
    zel::WavData in;
    std::string error;
    if (block < 1 || !zel::readWav(argv[3], in, error) || in.channels < 1) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[3], error.c_str());
        return 1;
    }
    std::vector<vst3host::ModuleClass> classes;
    if (!vst3host::listModuleClasses(module, classes, error)) {
        std::fprintf(stderr, "cannot list %s: %s\n", module.c_str(), error.c_str());
        return 1;
    }
    int rendered = 0, instruments = 0;
    for (const vst3host::ModuleClass& c : classes) {
        if (c.isInstrument) {
            ++instruments;
            continue;
        }
        const std::string id = vst3host::idHex(reinterpret_cast<const char*>(c.classId.data()));
        if (argc > 5 && std::find(argv + 5, argv + argc, id) == argv + argc) continue;
        zel::WavData out;
        if (!renderClass(module, c, block, in, out, error) ||
            !zel::writeWav(std::string(argv[4]) + "/" + id + ".wav", out, error)) {
            std::fprintf(stderr, "%s (%s): %s\n", id.c_str(), c.name.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s %s\n", id.c_str(), c.name.c_str());
        std::fflush(stdout);
        ++rendered;
    }
    if (rendered == 0 && instruments > 0 && argc == 5) return 0;  // instruments only: nothing to render
    if (rendered == 0) {
        std::fprintf(stderr, "%s has no effect class\n", module.c_str());
        return 1;
    }
    return 0;
}
