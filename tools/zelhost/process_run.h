// Command "process": streams WAV files through a plug-in block by block.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vst3/vst3.h"

namespace zelhost {

struct ProcessOptions {
    std::string module;
    std::string inPath;
    std::string outPath;
    std::vector<std::string> sidePaths;  // input buses 1, 2, ...
    int blockSize = 512;
    double sampleRate = 0.0;             // 0: the input file's rate
    bool useProxy = false;
    std::string classId;                 // stored-order hex; empty: the first audio module class
    std::vector<std::pair<vst3::ParamID, double>> parameters;  // normalized, sent with the first block
    // Built-in nodes (1 gain, 2 pan) appended to the instance's graph through
    // the module's diagnostic export before processing starts.
    std::vector<int> debugBuiltins;
};

// Returns the process exit code: 0 on success, 1 with `error` set otherwise.
// On success `summary` holds a one-line JSON description of the run.
int runProcess(const ProcessOptions& options, std::string& summary, std::string& error);

}  // namespace zelhost
