// Command "process": streams WAV files through a plug-in block by block.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "tools/wav/wav_file.h"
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
    bool connect = true;                 // false: the connection points stay unconnected
    bool controllerFirst = false;        // create the controller before the component
    // Saved state given to the plug-in before activation, and its state
    // written after processing (see state_file.h); empty: none.
    std::string stateIn;
    std::string stateOut;
    std::string classId;                 // stored-order hex; empty: the first audio module class
    std::vector<std::pair<vst3::ParamID, double>> parameters;  // normalized, sent with the first block
    // Notes sent to the plug-in's first event input: a note-on at `start`
    // and a note-off `length` frames later (frames of the input file).
    struct Note {
        int pitch = 60;
        size_t start = 0;
        size_t length = 0;
        float velocity = 0.8f;  // 0..1
    };
    std::vector<Note> notes;
    // Nodes put into ZELAnalyzer's graph through its diagnostic exports before
    // processing starts, in order: a hosted plug-in (module path) is inserted
    // unconnected at the end; a built-in (1 gain, 2 pan) is appended and then
    // every node is chained in order.
    struct DebugNode {
        int builtin = 0;   // 0: hosted plug-in
        std::string path;  // module of a hosted plug-in
    };
    std::vector<DebugNode> debugNodes;
    // After the stream: wait for ZELAnalyzer's analysis of its end and add the
    // report to the summary; render the newest seconds of the capture offline
    // through the graph and add the wet/dry comparison (0: none).
    bool report = false;
    double renderSeconds = 0.0;
    // Blocks paced at the file's rate with the window messages of this (the
    // main) thread answered between them, so that a plug-in's timers run.
    bool realtime = false;
    bool isolate = false;  // --debug-plugin nodes run in processes of their own
    // No process call while every input is silent and the plug-in's tail (as
    // it reports it) has passed since the last sound; those blocks are silence.
    bool skipSilence = false;
};

// Returns the process exit code: 0 on success, 1 with `error` set otherwise.
// On success `summary` holds a one-line JSON description of the run.
int runProcess(const ProcessOptions& options, std::string& summary, std::string& error);

// Removes and dispatches every queued message of this thread (a plug-in's
// timers among them), as a DAW's main thread does between audio callbacks.
void pumpMessages();

// Reads an input WAV file; a warning of the reader goes to stderr as one line.
bool readInputWav(const std::string& path, zel::WavData& wav, std::string& error);

// Waits until the analyzer's worker has measured the end of a stream of
// `frames` frames (its report covers the whole capture) and returns the
// report; the newest report after `timeoutMs` otherwise.
class PluginModule;
zel::JsonValue waitForReport(const PluginModule& module, size_t frames, double rate, int timeoutMs, std::string& error);

}  // namespace zelhost
