/*
 * Splits script text into lines and turns each line into a ScriptCommand, checking the command
 * name and its argument count against a fixed table of allowed ranges. Parsing stops at the first
 * bad line, and commands from earlier lines stay appended to `commands`.
 */
#include "tools/zelhost/editor_script.h"

#include <map>
#include <sstream>

namespace zelhost {
namespace {

// Command name -> (least, most) arguments.
const std::map<std::string, std::pair<int, int>>& commandTable() {
    // Each pair is the inclusive least and most number of words after the command name. For
    // example, "type" accepts 2 to 256 words and "drag" accepts 4 or 5. The table is a
    // function-local static, so it is built once, on first use.
    static const std::map<std::string, std::pair<int, int>> table = {
        {"wait", {1, 1}},       {"move", {2, 2}},        {"down", {2, 2}},      {"up", {2, 2}},
        {"click", {2, 2}},      {"dblclick", {2, 2}},    {"rdown", {2, 2}},     {"mdown", {2, 2}},
        {"mup", {2, 2}},        {"wheel", {3, 3}},       {"key", {1, 1}},       {"keyup", {1, 1}},       {"drag", {4, 5}},
        {"screenshot", {1, 1}}, {"print", {1, 2}},       {"call", {1, 7}},      {"bandpoint", {2, 2}},
        {"reopen", {0, 0}},     {"resources", {0, 0}},   {"paints", {1, 1}},    {"cycles", {1, 2}},
        {"stress", {1, 1}},     {"capture", {0, 0}},   {"checkgain", {1, 1}}, {"windows", {1, 1}},
        {"audio", {1, 1}},      {"bench", {1, 1}},       {"countpaints", {1, 1}},
        {"type", {2, 256}},     {"enter", {2, 2}},       {"second", {1, 1}},    {"target", {1, 1}},
        {"setcursor", {0, 0}},  {"cancelmode", {0, 0}},  {"wirelog", {1, 1}},   {"opencycles", {2, 2}},
        {"orphan", {0, 0}},
    };
    return table;
}

}  // namespace

bool parseEditorScript(const std::string& text, std::vector<ScriptCommand>& commands, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops a trailing carriage return so that CRLF files parse like LF files; otherwise the
        // last word of each line would end in '\r'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        ScriptCommand c;
        c.line = number;
        // A blank or whitespace-only line fails the extraction and is skipped. A line is a comment
        // only when its first word starts with '#'; a '#' later on the line becomes an ordinary
        // argument.
        if (!(words >> c.name) || c.name[0] == '#') continue;
        // Arguments are whitespace-separated words with no quoting, so text with spaces arrives as
        // several arguments.
        for (std::string w; words >> w;) c.args.push_back(w);
        auto it = commandTable().find(c.name);
        if (it == commandTable().end()) {
            error = "script line " + std::to_string(number) + ": unknown command \"" + c.name + "\"";
            return false;
        }
        const int n = static_cast<int>(c.args.size());
        // For example, "drag 1 2 3" gives n = 3, which is below the least of 4, so it is rejected
        // with "takes 4..5 arguments".
        if (n < it->second.first || n > it->second.second) {
            error = "script line " + std::to_string(number) + ": \"" + c.name + "\" takes " +
                    std::to_string(it->second.first) + ".." + std::to_string(it->second.second) + " arguments";
            return false;
        }
        commands.push_back(std::move(c));
    }
    return true;
}

}  // namespace zelhost
