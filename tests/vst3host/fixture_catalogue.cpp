#include "tests/vst3host/fixture_catalogue.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "base/env.h"
#include "vst3/vst3.h"

namespace fs = std::filesystem;

namespace testhost {

namespace {
vst3host::ClassId toClassId(const vst3::Uid& uid) {
    vst3host::ClassId id;
    for (int i = 0; i < 16; ++i) id[static_cast<size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    return id;
}
}  // namespace

std::string windowsPath(const std::string& unixPath) {
    std::string out = unixPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return unixPath.size() > 1 && unixPath[0] == '/' ? "Z:" + out : out;
}

const std::string& installFixtures() {
    static const std::string folder = [] {
        const char* built = std::getenv("ZEL_FIXTURE_DIR");
        // The test's own profile when it runs in one (tests of this folder
        // run side by side), else a folder next to the test.
        const char* profile = std::getenv("ZEL_PROFILE_DIR");
        const fs::path root = profile != nullptr && *profile != '\0'
                                  ? fs::path(windowsPath(profile)) / "Program Files"
                                  : fs::current_path() / "installed";
        const fs::path vst3 = root / "Common Files" / "VST3";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(vst3);
        if (built != nullptr) {
            for (const auto& entry : fs::directory_iterator(built)) {
                if (entry.path().extension() != ".vst3") continue;
                fs::copy(entry.path(), vst3 / entry.path().filename(), fs::copy_options::recursive, ec);
            }
        }
        return vst3.string();
    }();
    zel::setEnvVar("ProgramFiles", fs::path(folder).parent_path().parent_path().string().c_str());
    zel::setEnvVar("ProgramFiles(x86)", nullptr);
    zel::setEnvVar("LOCALAPPDATA", nullptr);
    return folder;
}

std::string fixturePath(const std::string& name) { return installFixtures() + "\\" + name + ".vst3"; }

vst3host::ClassId probeClass(unsigned id) { return toClassId(vst3::makeUid(0x5A454C46, 0x50520001, 0x8A11C0DE, id)); }
vst3host::ClassId gainClass() { return toClassId(vst3::makeUid(0x5A454C46, 0x47A10001, 0x8A11C0DE, 0x00000001)); }
vst3host::ClassId sideSumClass() { return toClassId(vst3::makeUid(0x5A454C46, 0x53530001, 0x8A11C0DE, 0x00000003)); }

vst3host::ClassId delayClass(unsigned id) { return toClassId(vst3::makeUid(0x5A454C46, 0x444C0001, 0x8A11C0DE, id)); }

void* fixtureExport(const std::string& name, const char* exportName) {
    HMODULE module = GetModuleHandleA((name + ".vst3").c_str());
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, exportName)) : nullptr;
}

int liveObjects(const std::string& name) {
    auto f = reinterpret_cast<int (*)()>(fixtureExport(name, "ZELFixture_LiveObjects"));
    return f != nullptr ? f() : -1;
}

int initCount(const std::string& name) {
    auto f = reinterpret_cast<int (*)()>(fixtureExport(name, "ZELFixture_InitCount"));
    return f != nullptr ? f() : -1;
}

}  // namespace testhost
