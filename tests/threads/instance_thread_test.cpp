// Plug-ins loaded on instance threads of their own: where they live, the one
// load at a time rule, time-outs and failures with their texts, graphs that
// load on instance threads when ZEL_THREADED_HOSTING says so, and the
// shutdown sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/env.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/threads/thread_probe.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/instance_thread.h"

using testhost::fixturePath;
using threadtest::editorClass;
using threadtest::waitUntil;

namespace {

constexpr int kTimeoutMs = 120000;

vst3host::HostedInstance* loadThreaded(const std::string& name, const vst3host::ClassId& cid, std::string& error,
                                       bool& busy, int timeoutMs = kTimeoutMs) {
    vst3host::InstanceThread* thread =
        vst3host::loadOnInstanceThread(fixturePath(name), cid, 48000.0, 256, error, busy, timeoutMs);
    return vst3host::threadInstance(thread);
}

// Threads of the process are back to `count` (an instance thread has ended).
bool threadsBackTo(int count) {
    return waitUntil([count] { return threadtest::processThreadCount() <= count; }, 10000);
}

// The graph reads ZEL_THREADED_HOSTING once, at its first plug-in load; this
// sets it in the live environment before any test runs.
class ThreadedHostingOn : public ::testing::Environment {
public:
    void SetUp() override {
        zel::setEnvVar("ZEL_THREADED_HOSTING", "1");
        threadtest::unmanagedWindows();
    }
};
const auto* const threadedHosting = ::testing::AddGlobalTestEnvironment(new ThreadedHostingOn);

}  // namespace

TEST(InstanceThread, LoadsOnAThreadOfItsOwnAndStopsWhenReleased) {
    const int before = threadtest::processThreadCount();
    std::string error;
    bool busy = true;
    vst3host::HostedInstance* instance = loadThreaded("ZELFixtureEditor", editorClass(), error, busy);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_FALSE(busy);
    EXPECT_NE(instance->thread, nullptr);
    EXPECT_NE(instance->ownerThreadId, 0u);
    EXPECT_NE(instance->ownerThreadId, GetCurrentThreadId());
    EXPECT_FALSE(vst3host::isInstanceThread());
    EXPECT_EQ(threadtest::processThreadCount(), before + 1);

    // Processing runs on the caller's (audio) thread.
    std::vector<float> left(256, 0.25f), right(256, -0.5f);
    EXPECT_TRUE(vst3host::processInstance(*instance, left.data(), right.data(), 256));
    EXPECT_FLOAT_EQ(left[10], 0.25f);
    EXPECT_FLOAT_EQ(right[10], -0.5f);

    vst3host::releaseInstance(instance);
    EXPECT_TRUE(threadsBackTo(before));
}

TEST(InstanceThread, SecondLoadWhileOneRunsFailsAtOnce) {
    // Load once so the module is mapped and its exports can be reached.
    std::string error;
    bool busy = false;
    vst3host::HostedInstance* warm = loadThreaded("ZELFixtureEditor", editorClass(), error, busy);
    ASSERT_NE(warm, nullptr) << error;
    vst3host::releaseInstance(warm);

    // The first load stays inside the plug-in's initialize() until released
    // (or a minute passed).
    threadtest::setInitializeDelay(60000);
    std::atomic<bool> firstDone{false};
    vst3host::HostedInstance* first = nullptr;
    std::string firstError;
    std::thread loader([&] {
        bool b = false;
        first = loadThreaded("ZELFixtureEditor", editorClass(), firstError, b);
        firstDone = true;
    });
    EXPECT_TRUE(waitUntil([] { return threadtest::loadsInInitializeDelay() == 1; }, 30000)) << "no load in initialize()";
    std::string secondError;
    bool secondBusy = false;
    vst3host::HostedInstance* second = loadThreaded("ZELFixtureEditor", editorClass(), secondError, secondBusy);
    // It did not wait for the first: that one is still inside initialize().
    EXPECT_EQ(threadtest::loadsInInitializeDelay(), 1);
    EXPECT_FALSE(firstDone.load());
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(secondBusy);
    EXPECT_EQ(secondError, "another plug-in is still loading");
    threadtest::endInitializeDelay();
    loader.join();
    threadtest::setInitializeDelay(0);
    ASSERT_NE(first, nullptr) << firstError;
    vst3host::releaseInstance(first);

    // The flag is free again once the first load finished.
    vst3host::HostedInstance* third = loadThreaded("ZELFixtureEditor", editorClass(), secondError, secondBusy);
    ASSERT_NE(third, nullptr) << secondError;
    EXPECT_FALSE(secondBusy);
    vst3host::releaseInstance(third);
}

TEST(InstanceThread, TimedOutLoadLeavesAThreadThatStopsOnItsOwn) {
    const int before = threadtest::processThreadCount();
    threadtest::setInitializeDelay(1200);
    std::string error;
    bool busy = false;
    vst3host::HostedInstance* instance = loadThreaded("ZELFixtureEditor", editorClass(), error, busy, 200);
    threadtest::setInitializeDelay(0);
    EXPECT_EQ(instance, nullptr);
    EXPECT_FALSE(busy);
    EXPECT_EQ(error, "plug-in load timed out");
    // Another load may start at once, while the late one is still running.
    vst3host::HostedInstance* next = loadThreaded("ZELFixtureEditor", editorClass(), error, busy);
    ASSERT_NE(next, nullptr) << error;
    vst3host::releaseInstance(next);
    EXPECT_TRUE(threadsBackTo(before));
}

TEST(InstanceThread, FailedLoadReportsTheThreadsText) {
    const int before = threadtest::processThreadCount();
    const struct {
        const char* fixture;
        unsigned id;
        const char* text;
    } cases[] = {
        {"ZELFixtureInitializeFails", 0x24, "IComponent::initialize failed"},
        {"ZELFixtureSetupFails", 0x27, "setupProcessing failed"},
        {"ZELFixtureMissing", 0x10, nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        bool busy = false;
        EXPECT_EQ(loadThreaded(c.fixture, testhost::probeClass(c.id), error, busy), nullptr) << c.fixture;
        EXPECT_FALSE(busy);
        if (c.text != nullptr)
            EXPECT_EQ(error, c.text) << c.fixture;
        else
            EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(threadsBackTo(before));
}

TEST(InstanceThread, GraphLoadsOnInstanceThreadsWhenThreadedHostingIsOn) {
    const int before = threadtest::processThreadCount();
    {
        zel::NodeGraph graph;
        ASSERT_TRUE(graph.insertPlugin(0, fixturePath("ZELFixtureEditor"), "Editor", "ZEL", editorClass()));
        ASSERT_TRUE(graph.insertPlugin(1, fixturePath("ZELFixtureEditor"), "Editor", "ZEL", editorClass()));
        vst3host::HostedInstance* a = graph.getInstance(0);
        vst3host::HostedInstance* b = graph.getInstance(1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a->thread, nullptr);
        EXPECT_NE(b->thread, nullptr);
        EXPECT_NE(a->ownerThreadId, b->ownerThreadId);
        EXPECT_NE(a->ownerThreadId, GetCurrentThreadId());
        EXPECT_EQ(threadtest::processThreadCount(), before + 2);
        graph.removeNode(0);  // its thread is asked to quit
        EXPECT_TRUE(threadsBackTo(before + 1));
    }
    EXPECT_TRUE(threadsBackTo(before));
}

// A parameter call into a plug-in on an instance thread is a round trip to
// that thread: made on a counted reference outside the graph's lock, it never
// makes the audio thread give its blocks up, and a node removed meanwhile
// keeps its plug-in until the call is done.
TEST(InstanceThread, ParameterRoundTripsLeaveTheGraphLockFree) {
    zel::NodeGraph graph;
    ASSERT_TRUE(graph.insertPlugin(0, fixturePath("ZELFixtureEditor"), "Editor", "ZEL", editorClass()));
    vst3host::HostedInstance* instance = graph.getInstance(0);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->thread, nullptr);
    // The plug-in's own thread; Wine may start threads of its own meanwhile,
    // so this one is watched rather than the process's count.
    const DWORD pluginThread = instance->thread->threadId.load();
    ASSERT_TRUE(threadtest::threadRuns(pluginThread));

    // Keeps the plug-in's thread busy, so that every call to it waits, and
    // watches that thread's queue: first empty, then holding the lister's call.
    std::atomic<bool> busy{false}, queueWasEmpty{false}, listerStarted{false}, callQueued{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        vst3host::runOnInstanceThread(
            *instance,
            [&](vst3host::HostedInstance&) {
                busy = true;
                while (!release) {
                    const bool posted = (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) != 0;
                    if (!posted) queueWasEmpty = true;
                    if (posted && queueWasEmpty && listerStarted) callQueued = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            kTimeoutMs);
    });
    EXPECT_TRUE(waitUntil([&] { return busy.load() && queueWasEmpty.load(); }, 10000));
    std::atomic<bool> listed{false};
    listerStarted = true;
    std::thread lister([&] {
        std::vector<zel::ParamListEntry> list;
        graph.listParams(0, list);
        listed = true;
    });
    EXPECT_TRUE(waitUntil([&] { return callQueued.load(); }, 10000)) << "the lister's call never reached the queue";

    std::vector<float> left(256, 0.25f);
    std::vector<float> right(256, 0.25f);
    int passedThrough = 0;
    for (int block = 0; block < 20; ++block)
        if (!zel::renderGraph(graph, left.data(), right.data(), 256)) ++passedThrough;
    graph.removeNode(0);
    EXPECT_FALSE(listed.load());  // still waiting, on a plug-in its reference keeps loaded

    release = true;
    holder.join();
    lister.join();
    EXPECT_TRUE(listed.load());
    EXPECT_EQ(passedThrough, 0);
    EXPECT_TRUE(waitUntil([&] { return !threadtest::threadRuns(pluginThread); }, 10000))
        << "the removed plug-in's thread still runs";
}

TEST(InstanceThread, StopInstanceThreadsStopsEveryThread) {
    const int before = threadtest::processThreadCount();
    std::string error;
    bool busy = false;
    ASSERT_NE(loadThreaded("ZELFixtureEditor", editorClass(), error, busy), nullptr) << error;
    ASSERT_NE(loadThreaded("ZELFixtureEditor", editorClass(), error, busy), nullptr) << error;
    EXPECT_EQ(threadtest::processThreadCount(), before + 2);
    EXPECT_EQ(vst3host::stopInstanceThreads(5000), 0);
    EXPECT_LE(threadtest::processThreadCount(), before);
    EXPECT_EQ(vst3host::stopInstanceThreads(5000), 0);  // nothing left
}
