// Command "mcp": serves ZELAnalyzer's tools to an MCP client with no DAW. One
// instance streams the input file in a loop in real time (so the capture and
// the analysis hold it) while the module's endpoint answers over HTTP on
// 127.0.0.1, or over standard input and output with --stdio. It ends at
// Ctrl+C or when its standard input ends; with --out the file is then
// streamed once more through the edited graph into that file.
#pragma once

#include <string>
#include <vector>

namespace zelhost {

struct McpOptions {
    std::string module;
    std::string inPath;
    std::string outPath;  // empty: nothing is written
    int port = 47800;
    bool stdio = false;
    int blockSize = 512;
};

int runMcp(const McpOptions& options, std::string& error);
bool parseMcpArgs(const std::vector<std::string>& args, McpOptions& options, std::string& error);

extern const char* const kMcpUsage;

}  // namespace zelhost
