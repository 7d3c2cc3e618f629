// Command "assist": drives ZELAnalyzer's assistant without a DAW. The input
// file is streamed through one instance as a DAW would (so the capture and the
// analysis hold it), a prompt goes to the assistant session while the audio
// keeps running, the transcript and the tool calls are printed as they come,
// and after the run the file is streamed once more into the output file.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct AssistOptions {
    std::string module;
    std::string inPath;
    std::string outPath;   // empty: no second pass is written
    std::string prompt;
    std::string protocol;  // empty: the saved settings' value
    std::string baseUrl;
    std::string model;
    int blockSize = 512;
    int timeoutSeconds = 600;  // the longest a run may take
};

// Returns the exit code: 0 when the run ended with an answer, 1 with `error`.
int runAssist(const AssistOptions& options, std::string& error);

// Reads the command's arguments after BUNDLE. False with `error` for bad ones.
bool parseAssistArgs(const std::vector<std::string>& args, AssistOptions& options, std::string& error);

extern const char* const kAssistUsage;

}  // namespace zelhost
