// Which module a saved state or rack file may load. A project can come from
// anyone, and its module paths are plain text: only modules installed in the
// catalogue's folders are ever loaded on its behalf, as a DAW instantiates
// only installed plug-ins.
#pragma once

#include <string>

#include "vst3host/hosted_instance.h"

namespace vst3host {

// Whether `path` lies inside one of catalogueFolders() once made absolute and
// resolved (".." cannot leave a folder). Network paths (UNC, or a drive that
// maps a network share) never do.
bool insideCatalogueFolders(const std::string& path);

// The module to load for a restored node or channel that names `savedPath`
// and class `classId`: `savedPath` itself when it lies inside the catalogue's
// folders; else the installed module (catalogue order) whose classes include
// `classId` (an all-zero id matches none). Failing both: false with `error`
// "module not installed: NAME" (NAME is `name`, else the saved path).
bool installedModulePath(const std::string& savedPath, const ClassId& classId, const std::string& name,
                         std::string& path, std::string& error);

}  // namespace vst3host
