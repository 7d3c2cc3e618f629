/*
 * Builds paths under the user's application-data folder, and creates a path's parent folder before
 * a file is written there.
 */
#include "assistant/app_folder.h"

#include "base/env.h"
#include "base/file_io.h"

namespace zel {

std::string appDataFile(const std::string& name) {
    return joinPath(joinPath(envVar("APPDATA").value_or("."), "ZELAnalyzer"), name);
}

void makeParentFolder(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos && sep > 0) makeDirectory(path.substr(0, sep));
}

}  // namespace zel
