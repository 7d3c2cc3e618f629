// Opening a graph node's editor when its plug-in was loaded on another thread
// (threaded hosting off): the plug-in is moved to the calling thread with its
// state, cables and bypass, and its editor opens there.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "graph/node_graph.h"
#include "tests/threads/thread_probe.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/node_editor.h"

namespace {

// Builds the state text that restore and save use here: a 4-byte little-endian length, the
// component bytes, then a zero length for an empty second block, all base64-encoded. For "ABCD"
// that is 04 00 00 00, the four letters, then 00 00 00 00, twelve bytes before encoding.
std::string stateText(const std::string& componentBytes) {
    std::vector<unsigned char> bytes;
    auto length = [&bytes](std::uint32_t n) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    };
    length(static_cast<std::uint32_t>(componentBytes.size()));
    bytes.insert(bytes.end(), componentBytes.begin(), componentBytes.end());
    length(0);
    return zel::base64Encode(bytes);
}

// Orders by source, then by destination, so two cable lists compare equal whatever order the graph
// returns them in.
std::vector<zel::Cable> sorted(std::vector<zel::Cable> cables) {
    std::sort(cables.begin(), cables.end(),
              [](const zel::Cable& a, const zel::Cable& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    return cables;
}

}  // namespace

TEST(NodeEditor, PlugInOfAnotherThreadMovesToTheEditorsThread) {
    threadtest::unmanagedWindows();
    zel::NodeGraph graph;
    // The graph is built on a thread that then ends, so the plug-in's owner is not the test
    // thread. A failed ASSERT inside the lambda only leaves the lambda, and the null check below
    // then stops the test.
    std::thread([&graph] {
        graph.insertBuiltin(0, zel::kGainNode);
        std::string loadError;
        ASSERT_TRUE(graph.insertPlugin(1, testhost::fixturePath("ZELFixtureEditor"), "Editor", "ZEL",
                                       threadtest::editorClass(), &loadError))
            << loadError;
        graph.chainNodes();
        graph.addCable(zel::kAudioInput, 1);  // a parallel path besides the chain
        graph.setBypass(1, true);
    }).join();
    vst3host::HostedInstance* before = graph.getInstance(1);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->thread, nullptr);
    ASSERT_NE(before->ownerThreadId, GetCurrentThreadId());
    // State, cables and bypass are all set before the move, so the checks after it show that each
    // one survived.
    ASSERT_TRUE(vst3host::restoreInstanceState(*before, stateText("ABCD")));
    const std::vector<zel::Cable> cables = sorted(graph.getCables());

    std::string error;
    // Opening here moves the plug-in, so the instance is fetched again rather than reusing before.
    ASSERT_TRUE(vst3host::openNodeEditor(graph, 1, "Moved", error)) << error;
    vst3host::HostedInstance* after = graph.getInstance(1);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->ownerThreadId, GetCurrentThreadId());
    EXPECT_TRUE(vst3host::isEditorOpen(after));
    ASSERT_EQ(threadtest::editorWindows().size(), 1u);
    HWND window = threadtest::editorWindows().front();
    // The frame belongs to the calling thread.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    EXPECT_EQ(sorted(graph.getCables()), cables);
    zel::NodeSummary node;
    ASSERT_TRUE(graph.getNodeSummary(1, node));
    EXPECT_EQ(node.bypass, 1);
    EXPECT_EQ(node.path, testhost::fixturePath("ZELFixtureEditor"));
    std::string saved;
    ASSERT_TRUE(vst3host::saveInstanceState(*after, saved));
    EXPECT_EQ(saved, stateText("ABCD"));

    // Asked again: it already lives here, so the open window comes to the front.
    ASSERT_TRUE(vst3host::openNodeEditor(graph, 1, "Moved", error)) << error;
    // Same pointer: the second open neither moved nor reloaded the plug-in.
    EXPECT_EQ(graph.getInstance(1), after);
    EXPECT_EQ(threadtest::editorWindows().size(), 1u);

    vst3host::closeEditor(after);
    EXPECT_FALSE(IsWindow(window));
    graph.clearGraph();
}
