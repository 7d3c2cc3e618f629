// The hosted plug-in's editor inside ZELPluginHost.exe: its view in a window
// of this process placed into the module's frame window (a child of it, or a
// top-level window it owns where the child is refused). Main thread only.
#pragma once

#include <windows.h>

#include <string>

#include "vst3host/hosted_instance.h"
#include "vst3host/isolation_block.h"

namespace plughost {

// Opens the view (closing one still open). On failure `error` says why; on
// success it may hold a note (attached() refused, the open went on).
bool openPluginView(vst3host::HostedInstance& instance, const std::string& title, HWND frame,
                    vst3host::EditorAnswer& answer, std::string& error);
// Closes the view and its window, when there is one.
void closePluginView();

}  // namespace plughost
