// The editor of a plug-in that runs in a process of its own: its window is a
// child of the node editor's frame (or a window the frame owns) with the
// plug-in's size, sizes travel both ways, closing the frame closes the view
// there, and a plug-in host that crashes (in attached(), or while the editor
// is open) fails the node and leaves no window behind, the test process
// running on.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/env.h"
#include "graph/node_graph.h"
#include "tests/threads/thread_probe.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/node_editor.h"

namespace {

// fixtures/CMakeLists.txt: reports 320 x 200, asks for 360 x 230 in attached().
constexpr unsigned kSizedId = 0x32;
constexpr unsigned kCrashId = 0x33;
constexpr int kAskedWidth = 360, kAskedHeight = 230;

// One out-of-process node of an editor fixture build.
struct IsolatedNode {
    zel::NodeGraph graph;
    IsolatedNode(const std::string& name, unsigned id) {
        std::string error;
        EXPECT_TRUE(graph.insertPlugin(0, testhost::fixturePath(name), name, "ZEL", threadtest::classOf(id), &error, 1))
            << error;
        graph.chainNodes();
    }
    vst3host::HostedInstance* instance() { return graph.getInstance(0); }
    zel::NodeSummary summary() {
        zel::NodeSummary s;
        graph.getNodeSummary(0, s);
        return s;
    }
    // Services the graph's restarts (as the editor's timer does) until the node failed.
    bool failed() {
        return threadtest::waitUntil([this] {
            graph.serviceRestarts([](vst3host::HostedInstance& in) { return vst3host::serviceRestart(in); });
            return summary().failed != 0;
        });
    }
};

DWORD processOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

BOOL CALLBACK collectOwned(HWND window, LPARAM found) {
    auto* pair = reinterpret_cast<std::pair<HWND, HWND>*>(found);
    if (GetWindow(window, GW_OWNER) == pair->first) pair->second = window;
    return TRUE;
}

// The plug-in host's view window in the frame: its child, or a window it owns.
HWND viewWindowOf(HWND frame, bool owned) {
    if (!owned) return GetWindow(frame, GW_CHILD);
    std::pair<HWND, HWND> found{frame, nullptr};
    EnumWindows(collectOwned, reinterpret_cast<LPARAM>(&found));
    return found.second;
}

bool sized(HWND window, int width, int height) {
    const SIZE s = threadtest::clientSizeOf(window);
    return s.cx == width && s.cy == height;
}

// Under Wine a child window of another process's window is not drawn, so the
// plug-in host gives the view an owned window there unless told otherwise.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace

class IsolatedEditor : public testing::Test {
protected:
    void SetUp() override {
        threadtest::unmanagedWindows();
        zel::setEnvVar("ZEL_ISOLATION_EDITOR_PLACEMENT", nullptr);
    }
    void TearDown() override { zel::setEnvVar("ZEL_ISOLATION_EDITOR_PLACEMENT", nullptr); }
};

TEST_F(IsolatedEditor, ViewIsPlacedInTheFrameWithItsSizeAndClosesWithIt) {
    struct Case {
        const char* placement;  // ZEL_ISOLATION_EDITOR_PLACEMENT
        bool owned;
    };
    for (const Case c : {Case{"child", false}, Case{nullptr, underWine()}}) {
        SCOPED_TRACE(c.placement != nullptr ? c.placement : "default");
        zel::setEnvVar("ZEL_ISOLATION_EDITOR_PLACEMENT", c.placement);
        IsolatedNode node("ZELFixtureEditorSized", kSizedId);
        ASSERT_NE(node.instance(), nullptr);
        std::string error;
        ASSERT_TRUE(vst3host::openNodeEditor(node.graph, 0, "Sized", error)) << error;
        ASSERT_EQ(threadtest::editorWindows().size(), 1u);
        const HWND frame = threadtest::editorWindows().front();
        EXPECT_TRUE(vst3host::isEditorOpen(node.instance()));

        const HWND view = viewWindowOf(frame, c.owned);
        ASSERT_NE(view, nullptr);
        EXPECT_NE(processOf(view), GetCurrentProcessId());  // the plug-in host's window
        EXPECT_EQ(GetAncestor(view, GA_PARENT) == frame, !c.owned);
        EXPECT_EQ(IsWindowVisible(frame) != FALSE, !c.owned);  // an owned view's frame stays hidden
        // The size the view asked for while attaching.
        EXPECT_TRUE(threadtest::waitUntil([&] { return sized(view, kAskedWidth, kAskedHeight); }));
        if (c.owned) {
            threadtest::waitUntil([] { return false; }, 400);  // the plug-in host paints
            EXPECT_GT(threadtest::captureWindow(view, "isolated_editor.bmp", true), 0.9)
                << "the plug-in's drawing fills its window";
        } else {
            // The frame fits the view, and the view follows the frame.
            EXPECT_TRUE(threadtest::waitUntil([&] { return sized(frame, kAskedWidth, kAskedHeight); }));
            SetWindowPos(frame, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
            const SIZE client = threadtest::clientSizeOf(frame);
            EXPECT_TRUE(threadtest::waitUntil([&] { return sized(view, client.cx, client.cy); }));
        }

        // Open again: to the front, no second frame.
        EXPECT_TRUE(vst3host::openNodeEditor(node.graph, 0, "Sized", error)) << error;
        EXPECT_EQ(threadtest::editorWindows().size(), 1u);

        vst3host::closeEditor(node.instance());
        EXPECT_FALSE(vst3host::isEditorOpen(node.instance()));
        EXPECT_TRUE(threadtest::editorWindows().empty());
        EXPECT_TRUE(threadtest::waitUntil([&] { return !IsWindow(view); }));
        EXPECT_FALSE(node.summary().failed);
    }
}

TEST_F(IsolatedEditor, CrashInAttachedFailsTheNodeAndLeavesNoWindow) {
    IsolatedNode node("ZELFixtureCrashEditor", kCrashId);
    ASSERT_NE(node.instance(), nullptr);
    std::string error;
    EXPECT_FALSE(vst3host::openNodeEditor(node.graph, 0, "Crash", error));
    EXPECT_EQ(error, "plug-in crashed: ZELFixtureCrashEditor");
    EXPECT_TRUE(threadtest::editorWindows().empty());
    EXPECT_FALSE(vst3host::isEditorOpen(node.instance()));
    ASSERT_TRUE(node.failed());
    EXPECT_EQ(node.summary().error, "plug-in crashed: ZELFixtureCrashEditor");
}

TEST_F(IsolatedEditor, PlugInHostEndingWhileTheEditorIsOpenClosesTheFrame) {
    IsolatedNode node("ZELFixtureEditorSized", kSizedId);
    std::string error;
    ASSERT_TRUE(vst3host::openNodeEditor(node.graph, 0, "Ends", error)) << error;
    const HWND frame = threadtest::editorWindows().front();
    HANDLE host = OpenProcess(PROCESS_TERMINATE, FALSE, processOf(viewWindowOf(frame, underWine())));
    ASSERT_NE(host, nullptr);
    TerminateProcess(host, 0xC0000005u);
    CloseHandle(host);
    EXPECT_TRUE(threadtest::waitUntil([] { return threadtest::editorWindows().empty(); }));
    EXPECT_FALSE(vst3host::isEditorOpen(node.instance()));
    ASSERT_TRUE(node.failed());
    EXPECT_EQ(node.summary().error, "plug-in crashed: ZELFixtureEditorSized");
    vst3host::closeEditor(node.instance());  // nothing left to close
}

// Removing the node or loading it again (restart, moving it between
// processes) unloads the instance under an open editor: the frame must go
// before the instance its timer reads.
TEST_F(IsolatedEditor, UnloadingTheNodeClosesItsOpenEditorFirst) {
    IsolatedNode node("ZELFixtureEditorSized", kSizedId);
    std::string error;
    ASSERT_TRUE(vst3host::openNodeEditor(node.graph, 0, "Restart", error)) << error;
    ASSERT_EQ(threadtest::editorWindows().size(), 1u);
    ASSERT_TRUE(node.graph.restartPlugin(0));
    EXPECT_TRUE(threadtest::editorWindows().empty());
    EXPECT_EQ(node.summary().failed, 0);
    ASSERT_TRUE(vst3host::openNodeEditor(node.graph, 0, "Remove", error)) << error;
    ASSERT_EQ(threadtest::editorWindows().size(), 1u);
    node.graph.removeNode(0);
    EXPECT_TRUE(threadtest::editorWindows().empty());
}
