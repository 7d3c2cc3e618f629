// Command "session": several instances of a module in one process, each its
// own track with its own input WAV, processed on one audio thread in track
// order the way a DAW runs them, while the main thread pumps window messages
// like a DAW's UI thread. Inside ZELAnalyzer the instances form one session.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct SessionRemoteInsert {
    int track = 0;
    int kind = 1;  // 1 gain, 2 pan
};

struct SessionMixerSetting {
    int channel = 0;
    double gainDb = 0.0;
    double pan = 0.0;
    bool mute = false;
    bool solo = false;
};

struct SessionOptions {
    std::string module;
    std::vector<std::string> tracks;  // input WAV per instance, in creation order
    std::string outDir;               // track1.wav, track2.wav, ...
    int blockSize = 512;
    // Queued through the module's diagnostic exports before audio starts; the
    // run waits (pumping messages) until each target instance applied them.
    std::vector<SessionRemoteInsert> remoteInserts;
    std::vector<SessionMixerSetting> mixer;
};

// Returns the exit code: 0 on success, 1 with `error` otherwise. `summary`
// holds one line of JSON: the run's figures and the module's session.
int runSession(const SessionOptions& options, std::string& summary, std::string& error);

// Reads the command's arguments after BUNDLE. False with `error` for bad ones.
bool parseSessionArgs(const std::vector<std::string>& args, SessionOptions& options, std::string& error);

// Usage lines of the command.
extern const char* const kSessionUsage;

}  // namespace zelhost
