// Command "ara": zelhost as an ARA 2 host. It reaches the plug-in's ARA
// factory the way a DAW does, describes a document of WAV sources laid end to
// end on one track (with a tempo and a bar signature), binds a component to it
// in the chosen roles, plays the regions through it, and reports what the
// analyzer makes of the arrangement.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct AraOptions {
    std::string module;
    std::vector<std::string> sources;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    int blockSize = 512;
    int knownRoles = 7;
    int assignedRoles = 7;
    bool silentInput = false;   // feed silence instead of the regions' audio
    int destroySource = -1;     // a source destroyed after playback (with its region and modification)
    bool documentFirst = false; // destroy the document controller before the component
    bool plain = false;         // no document at all: a host without ARA
    double rate = 0.0;          // the project's rate; 0: the first source's
    std::string out;            // a WAV of what the processing produced over the whole arrangement
    bool realtime = false;      // process in real-time mode (no waiting for audio not read yet)
};

extern const char* kAraUsage;

bool parseAraArgs(const std::vector<std::string>& args, AraOptions& options, std::string& error);
// 0 on success with a one-line JSON summary; 1 with `error` otherwise.
int runAra(const AraOptions& options, std::string& summary, std::string& error);

}  // namespace zelhost
