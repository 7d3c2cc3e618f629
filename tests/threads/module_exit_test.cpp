// The module's ExitDll with the real ZELAnalyzer.vst3: with nothing running it
// returns at once and the module unloads; with a hosted plug-in whose thread
// does not stop it returns after the 5 s wait, logs the pin, and the module
// stays mapped, so the late thread still runs the module's code safely.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "tests/shell/module_under_test.h"
#include "tests/support/fresh_process.h"
#include "tests/threads/thread_probe.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"

using shelltest::ModuleUnderTest;

namespace {

using ExitProc = bool (*)();
using MixerLoadProc = int (*)(int, const char*);
constexpr const char* kPinLine = "module: pinned, a plug-in editor thread is still alive";

long long timedExit(const ModuleUnderTest& module, bool& result) {
    auto exitDll = reinterpret_cast<ExitProc>(module.symbol("ExitDll"));
    const auto start = std::chrono::steady_clock::now();
    result = exitDll != nullptr && exitDll();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// In a fresh copy of this program: a module that another case pinned stays
// pinned for the rest of the process.
TEST(ModuleExit, WithNothingRunningReturnsAtOnceAndDoesNotPin) {
    ZEL_IN_FRESH_PROCESS({
        ASSERT_FALSE(ModuleUnderTest::stillMapped());
        ModuleUnderTest module;
        std::string error;
        ASSERT_TRUE(module.load(&error)) << error;
        const std::size_t from = shelltest::wireLog().size();
        bool result = false;
        EXPECT_LT(timedExit(module, result), 1000);
        EXPECT_TRUE(result);
        EXPECT_EQ(shelltest::wireLog().find(kPinLine, from), std::string::npos);
        module.unload();
        // The log writer gives its module reference back as its thread ends, a
        // moment after ExitDll saw it stop.
        for (int i = 0; i < 200 && ModuleUnderTest::stillMapped(); ++i) Sleep(10);
        EXPECT_FALSE(ModuleUnderTest::stillMapped());
    });
}

TEST(ModuleExit, ThreadThatNeverQuitsPinsTheModule) {
    ModuleUnderTest module;
    std::string error;
    ASSERT_TRUE(module.load(&error)) << error;
    vst3::IPluginFactory* factory = module.factory();
    vst3::PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), vst3::kResultOk);
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, vst3::IComponent::iid, &obj), vst3::kResultOk);
    auto* component = static_cast<vst3::IComponent*>(obj);

    // A mixer channel hosts the plug-in on an instance thread of its own.
    const int threadsBefore = threadtest::processThreadCount();
    auto mixerLoad = reinterpret_cast<MixerLoadProc>(module.symbol("ZEL_DebugMixerLoad"));
    ASSERT_NE(mixerLoad, nullptr);
    ASSERT_EQ(mixerLoad(0, testhost::fixturePath("ZELFixtureHang").c_str()), 1);
    EXPECT_GT(threadtest::processThreadCount(), threadsBefore);
    component->release();

    const std::size_t from = shelltest::wireLog().size();
    bool result = false;
    const long long took = timedExit(module, result);
    EXPECT_TRUE(result);
    EXPECT_GE(took, 4900);
    EXPECT_LT(took, 9000);
    auto hangState = reinterpret_cast<int (*)()>(testhost::fixtureExport("ZELFixtureHang", "ZELFixture_HangState"));
    auto releaseHang = reinterpret_cast<void (*)()>(testhost::fixtureExport("ZELFixtureHang", "ZELFixture_ReleaseHang"));
    ASSERT_NE(hangState, nullptr);
    ASSERT_NE(releaseHang, nullptr);
    EXPECT_EQ(hangState(), 1);  // the thread is still inside the plug-in
    EXPECT_TRUE(shelltest::waitForLogText("thread: 1 instance thread(s) did not stop - module will be pinned", from));
    EXPECT_TRUE(shelltest::waitForLogText(kPinLine, from));

    // The host unloads the module; it stays mapped.
    vst3::GetFactoryProc getFactory =
        reinterpret_cast<vst3::GetFactoryProc>(module.symbol("GetPluginFactory"));
    ASSERT_NE(getFactory, nullptr);
    HMODULE handle = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(getFactory)), &handle));
    EXPECT_TRUE(FreeLibrary(handle));  // the test's LoadLibrary reference
    EXPECT_TRUE(ModuleUnderTest::stillMapped());

    // The late thread finishes inside the module's code, then the module is
    // still usable.
    releaseHang();
    EXPECT_TRUE(threadtest::waitUntil([&] { return hangState() == 2; }, 5000));
    EXPECT_TRUE(threadtest::waitUntil([&] { return threadtest::processThreadCount() <= threadsBefore; }, 5000));
    vst3::IPluginFactory* again = getFactory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 3);
    EXPECT_TRUE(ModuleUnderTest::stillMapped());
}
