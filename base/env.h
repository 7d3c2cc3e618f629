// Environment variables and file paths, the same way on Windows and Linux.
#pragma once

#include <optional>
#include <string>

namespace zel {

// The process environment as the platform sees it now (on Windows the real
// process environment, not the C runtime's start-up copy). UTF-8.
std::optional<std::string> envVar(const char* name);

// Sets or (with nullptr) removes a variable of the process environment.
void setEnvVar(const char* name, const char* value);

// The platform's path separator.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// `folder` and `name` joined with one separator.
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace zel
