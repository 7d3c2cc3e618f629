// The fixture modules installed the way users install plug-ins: copied into
// the standard VST 3 folder under a ProgramFiles folder of the test's own,
// which the process environment then names.
#pragma once

#include <string>

#include "vst3host/hosted_instance.h"

namespace testhost {

// Installs every fixture bundle once per process and points ProgramFiles at
// it (ProgramFiles(x86) and LOCALAPPDATA are cleared). Returns the VST 3 folder.
const std::string& installFixtures();

// Windows path of an installed fixture bundle.
std::string fixturePath(const std::string& name);

// A Unix path as Wine's Windows path (drive Z:).
std::string windowsPath(const std::string& unixPath);

// Class IDs of the fixtures.
vst3host::ClassId probeClass(unsigned id);  // the probe variants, by their PROBE_ID
vst3host::ClassId gainClass();
vst3host::ClassId sideSumClass();
vst3host::ClassId delayClass(unsigned id);  // the delay variants, by their DELAY_ID

// An export of a loaded fixture module, found by its file name; null when the
// module is not loaded or lacks it.
void* fixtureExport(const std::string& name, const char* exportName);
int liveObjects(const std::string& name);
int initCount(const std::string& name);

}  // namespace testhost
