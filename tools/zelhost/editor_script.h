// The editor command's script: one command per line, "#" starts a comment.
// Coordinates are client coordinates of the editor window.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct ScriptCommand {
    int line = 0;
    std::string name;
    std::vector<std::string> args;
};

// False with `error` naming the line for an unknown command or a wrong
// argument count.
bool parseEditorScript(const std::string& text, std::vector<ScriptCommand>& commands, std::string& error);

}  // namespace zelhost
