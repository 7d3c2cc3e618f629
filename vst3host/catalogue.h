// The catalogue of VST 3 modules installed in the standard folders.
#pragma once

#include <string>
#include <vector>

namespace vst3host {

struct CatalogueEntry {
    std::string path;    // bundle folder or single module file
    std::string name;    // from the module description, else the file name less its extension
    std::string vendor;  // from the module description; empty for single files
    bool isBundle = false;
};

// The folders searched, in order: ProgramFiles (or "C:\Program Files") +
// "\Common Files\VST3", then ProgramFiles(x86) and LOCALAPPDATA ones when set.
std::vector<std::string> catalogueFolders();

// Scans the folders afresh (up to four folder levels below each) and returns
// the modules sorted by name, ignoring the case of ASCII letters.
std::vector<CatalogueEntry> scanCatalogue();

// Name and vendor of a bundle from its moduleinfo.json; true when a name was found.
bool readModuleInfo(const std::string& bundlePath, std::string& name, std::string& vendor);

}  // namespace vst3host
