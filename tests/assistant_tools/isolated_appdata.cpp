// Points APPDATA at a fresh folder of this test process before any test runs
// and removes it when the process ends, so that the rack file the tools save
// is the test's own and no later test process (Wine reuses process ids)
// finds it.
#include <filesystem>
#include <string>
#include <system_error>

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
    std::filesystem::path folder;
    IsolatedAppData()
        : folder(std::filesystem::temp_directory_path() /
                 ("zel_assistant_tools_appdata_" + std::to_string(ZEL_TEST_PID))) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        zel::setEnvVar("APPDATA", folder.string().c_str());
    }
    ~IsolatedAppData() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const IsolatedAppData isolated;

}  // namespace
