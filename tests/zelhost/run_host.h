// Runs zelhost.exe as a process of its own, the way a user or a script would,
// with its output and error streams caught.
#pragma once

#include <string>
#include <vector>

namespace testhost {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the zelhost named by ZELHOST_EXE with `args` (waits up to 120 s).
RunResult runHost(const std::vector<std::string>& args);

std::wstring widen(const std::string& s);
std::string env(const char* name);  // "" when unset
std::string slurp(const std::string& path);

}  // namespace testhost
