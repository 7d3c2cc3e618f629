// Crash memory: which plug-in classes (and modules being listed) were loading
// or processing in this process when the DAW last ended abnormally. Every in-process instance holds
// a slot of a small file mapped into memory (inflight_PID.bin in the
// ZELAnalyzer folder under APPDATA): its class is written there before its
// load and each block marks itself there while it runs (two plain stores on
// the audio thread, no call). A clean unload clears the slot and a clean exit
// removes the file. A file left by a process that is gone names the classes
// that were busy when it ended; they are remembered in plugin_crashes.json
// and run in processes of their own from then on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3host/hosted_instance.h"

namespace vst3host {

// Marker states of a slot.
constexpr std::int32_t kMarkIdle = 0;
constexpr std::int32_t kMarkLoading = 1;
constexpr std::int32_t kMarkProcessing = 2;

// Takes a slot for an instance about to load `classId`, marked as loading;
// -1 when no slot is free or the file could not be made (nothing is marked then).
// A zero class id marks a module loaded only to list its classes, by `name`.
std::int32_t claimCrashMark(const ClassId& classId, const std::string& name);
// Sets a slot's state; audio thread safe (one store into the mapping).
void setCrashMark(std::int32_t slot, std::int32_t state);
// Frees a slot (a clean unload).
void releaseCrashMark(std::int32_t slot);
// Removes this process's file (a clean exit).
void closeCrashMarks();
// A process that hosts plug-ins for the module (ZELPluginHost.exe) marks
// nothing: its crashes are the module's to report.
void disableCrashMarks();

// Whether the class was busy when the DAW last ended abnormally. Each call
// takes in the files that processes ended since left.
bool crashedBefore(const ClassId& classId);
// Whether the module of this name (vst3host/plugin_module.h moduleName) was
// loading, or had a class busy, when the DAW last ended abnormally.
bool moduleCrashedBefore(const std::string& name);
// The names of remembered classes the user has not been told about yet;
// each is returned once (and remembered as told).
std::vector<std::string> takeCrashNotices();

}  // namespace vst3host
