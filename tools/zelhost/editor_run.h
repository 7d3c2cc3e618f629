// Command "editor": opens a module's editor in a visible host window the way
// a DAW does (createView, attached to an HWND, message loop on the main
// thread, audio on its own thread), plays a script of posted mouse and key
// input and diagnostic calls, and saves screenshots of the editor.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct EditorOptions {
    std::string module;
    int tracks = 1;
    std::string language;    // "en", "zh" or empty (the user's setting)
    std::string screenshot;  // PNG of the editor's client area at the end
    std::string script;      // commands, one per line (see kEditorUsage)
    double checkGainDb = 0.0;
    bool checkGain = false;  // verify every block of track 1 is input x gain
    bool audio = true;       // --audio off: no blocks until the script says "audio on"
    std::string appData;     // --appdata: the run's APPDATA (default: a new folder under TEMP)
};

int runEditor(const EditorOptions& options, std::string& summary, std::string& error);
bool parseEditorArgs(const std::vector<std::string>& args, EditorOptions& options, std::string& error);

extern const char* const kEditorUsage;

}  // namespace zelhost
