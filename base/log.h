// The event log (zel_wire.log) and the optional host-debug log (zel_host.log),
// both in the folder named by TEMP (the current folder when it is unset).
#pragma once

#include <string>

namespace zel {

// The build tag written to the load marker and returned by the build export.
constexpr const char* kBuildTag = "b1026-2119";

// One line "HH:MM:SS.mmm p<pid> t<tid> <text>" appended to zel_wire.log.
// Never blocks on the audio thread: there the line is queued with its time
// stamp and thread id and written by a background writer.
void logLine(const char* text);
inline void logLine(const std::string& text) { logLine(text.c_str()); }
// printf-style convenience for logLine.
void logLinef(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// printf-style step-by-step traces into zel_host.log, only when ZEL_HOST_DEBUG
// starts with "1" (read once per process, at the first call).
void hostDebug(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void hostDebugText(const char* text);

// The folder of the log files: TEMP, or "." when unset. No trailing separator.
std::string tempFolder();

// Waits until every line queued from the audio thread so far is in the file.
// For tests and shutdown; never call it on the audio thread.
void flushLog();

}  // namespace zel

namespace zel {
// Writes what the audio thread queued and ends the background log writer (it
// starts again when needed). For the module's shutdown export.
void stopLogWriter();
}  // namespace zel
