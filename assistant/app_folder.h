// The assistant's files in the user's application-data folder.
#pragma once

#include <string>

namespace zel {

// APPDATA (or "." when unset) + "\ZELAnalyzer\" + name.
std::string appDataFile(const std::string& name);

// Creates the folder that holds `path` (up to its last "\" or "/", when that
// is not the first character), one level deep; the result is not checked.
void makeParentFolder(const std::string& path);

}  // namespace zel
