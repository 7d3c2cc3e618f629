// Crash memory where plug-ins are not hosted: nothing is marked or remembered.
#include "vst3host/crash_memory.h"

namespace vst3host {

std::int32_t claimCrashMark(const ClassId&, const std::string&) { return -1; }
void setCrashMark(std::int32_t, std::int32_t) {}
void releaseCrashMark(std::int32_t) {}
void closeCrashMarks() {}
void disableCrashMarks() {}
bool crashedBefore(const ClassId&) { return false; }
bool moduleCrashedBefore(const std::string&) { return false; }
std::vector<std::string> takeCrashNotices() { return {}; }

}  // namespace vst3host
