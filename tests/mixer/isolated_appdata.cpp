// Points APPDATA at a folder of this test process before any test runs, so
// the rack file that the process's first instance reads and writes is the
// test's own (Wine sets APPDATA itself, so the test's environment cannot).
#include <filesystem>
#include <string>

#include "base/env.h"

#ifdef _WIN32
#include <process.h>
#define ZEL_TEST_PID _getpid()
#else
#include <unistd.h>
#define ZEL_TEST_PID getpid()
#endif

namespace {

struct IsolatedAppData {
    IsolatedAppData() {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("zel_mixer_appdata_" + std::to_string(ZEL_TEST_PID));
        std::filesystem::create_directories(folder);
        zel::setEnvVar("APPDATA", folder.string().c_str());
    }
};

const IsolatedAppData isolated;

}  // namespace
