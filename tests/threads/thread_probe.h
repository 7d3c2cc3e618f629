// What the threads tests look at in the process: its threads, handles and
// hosted editor windows, the fixtures' exports, and waiting with the test
// thread's messages dispatched.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "vst3host/hosted_instance.h"

namespace threadtest {

int processThreadCount();
// Whether a thread of this process with that id still runs.
bool threadRuns(unsigned long threadId);
// Makes this test program's windows unmanaged under the emulator; call before
// the first window is made.
void unmanagedWindows();
unsigned long processHandleCount();
// Top-level windows of class "ZELPluginEditorWnd" in this process.
std::vector<HWND> editorWindows();

// Waits up to `timeoutMs` for `done`, dispatching this thread's messages.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// The editor and hang fixtures; a build of the editor fixture by its EDITOR_ID.
vst3host::ClassId classOf(unsigned id);
vst3host::ClassId editorClass();
vst3host::ClassId hangClass();
long editorStat(int which);
void setEditorSize(int width, int height);
void setResizeInAttached(int width, int height);
// The editor fixture's initialize() waits `ms` (0: not at all); a wait in
// progress can be ended early, and how many loads are in it can be read.
void setInitializeDelay(int ms);
void endInitializeDelay();
int loadsInInitializeDelay();

// The client size of a window and its place on the screen.
SIZE clientSizeOf(HWND window);
RECT windowRectOf(HWND window);

// Copies what the window shows into a 24-bit BMP file; returns the share of
// pixels that are not the window's background colour (0 for a blank shot).
// `fromScreen` reads the screen over the client area instead of the window's
// own surface (windows of other processes inside it included).
double captureWindow(HWND window, const std::string& bmpPath, bool fromScreen = false);

}  // namespace threadtest
