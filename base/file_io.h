// Small file helpers with UTF-8 paths on every platform.
#pragma once

#include <cstddef>
#include <string>

namespace zel {

// Appends bytes to a file, creating it. False when it cannot be opened or written.
bool appendFile(const std::string& path, const char* data, size_t size);
bool readFile(const std::string& path, std::string& out);
// Writes a whole file so that a crash or a full disk never leaves a truncated
// one behind: a temporary file beside it is written and flushed, then renamed
// over the target.
bool writeFileReplacing(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
bool makeDirectory(const std::string& path);

}  // namespace zel
