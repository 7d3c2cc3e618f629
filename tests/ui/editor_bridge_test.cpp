// The assistant's bridge to the open editors: actions go to an editor of the
// instance they edit (or are not handed over, so the tools edit directly),
// are executed at most once and never late; a question waits for the user's
// pick in an open editor; closing one editor leaves the others working.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "assistant/assistant_session.h"
#include "assistant/editor_bridge.h"
#include "assistant/tool_dispatch.h"
#include "base/json.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

int windowA = 0, windowB = 0;
constexpr std::uint64_t kTrackA = 101, kTrackB = 202;

std::shared_ptr<AiAction> actionFor(std::uint64_t target, int kind = 3) {
    auto action = std::make_shared<AiAction>();
    action->kind = kind;
    action->target = target;
    return action;
}

// Plays the editor of `window`: takes the next action meant for it and
// reports it done.
std::thread editorOf(void* window, const char* result) {
    return std::thread([window, result] {
        std::shared_ptr<AiAction> taken;
        while ((taken = takeNextAction(window)) == nullptr) std::this_thread::yield();
        ASSERT_TRUE(beginExecution(taken));
        EXPECT_FALSE(beginExecution(taken));  // never twice
        completeAction(taken, true, result);
    });
}

// Answers (or cancels, index -1) the next question shown in `window`.
std::thread userOf(void* window, int index) {
    return std::thread([window, index] {
        std::shared_ptr<AiChoice> shown;
        while ((shown = currentChoice(window)) == nullptr) std::this_thread::yield();
        if (index < 0) {
            AssistantSession::instance().cancel();
        } else {
            EXPECT_FALSE(answerChoice(static_cast<int>(shown->options.size())));  // not an option
            EXPECT_TRUE(answerChoice(index));
        }
    });
}

class EditorBridge : public ::testing::Test {
protected:
    void SetUp() override { bridgeSetEditorOpen(false, nullptr); }
    void TearDown() override { bridgeSetEditorOpen(false, nullptr); }
};

TEST_F(EditorBridge, NoEditorOfTheTargetMeansNotHandedOver) {
    bridgeSetEditorOpen(true, &windowB, kTrackB);
    bool handedOver = true;
    std::string text;
    EXPECT_FALSE(runOnEditor(actionFor(kTrackA), handedOver, text, 50));
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(takeNextAction(), nullptr);
}

TEST_F(EditorBridge, TimedOutActionIsAbandonedAndNeverExecuted) {
    bridgeSetEditorOpen(true, &windowA, kTrackA);
    auto action = actionFor(kTrackA);
    bool handedOver = true;
    std::string text;
    EXPECT_FALSE(runOnEditor(action, handedOver, text, 30));
    EXPECT_FALSE(handedOver);
    EXPECT_TRUE(action->abandoned);
    EXPECT_EQ(takeNextAction(), nullptr);  // taken out of the queue
    EXPECT_FALSE(beginExecution(action));  // and refused if the editor still had it
}

TEST_F(EditorBridge, ActionGoesToAnEditorOfItsTrackAndSurvivesClosingAnother) {
    bridgeSetEditorOpen(true, &windowA, kTrackA);
    bridgeSetEditorOpen(true, &windowB, kTrackB);
    bridgeSetEditorOpen(false, &windowB);  // closing B leaves A's editor working
    EXPECT_TRUE(bridgeEditorOpen());
    std::thread editor = editorOf(&windowA, "done");
    bool handedOver = false;
    std::string text;
    EXPECT_TRUE(runOnEditor(actionFor(kTrackA), handedOver, text, 20000));
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(text, "done");
    editor.join();

    bridgeSetEditorOpen(true, &windowB, kTrackB);
    std::thread editorB = editorOf(&windowB, "B did it");
    EXPECT_TRUE(runOnEditor(actionFor(kTrackB), handedOver, text, 20000));
    EXPECT_EQ(text, "B did it");
    editorB.join();
}

TEST_F(EditorBridge, ClosingTheEditorEndsTheWaitAtOnce) {
    bridgeSetEditorOpen(true, &windowA, kTrackA);
    auto action = actionFor(kTrackA);
    std::thread closer([] {
        // The editor has taken the action and is animating it when it closes.
        while (takeNextAction(&windowA) == nullptr) std::this_thread::yield();
        bridgeSetEditorOpen(false, &windowA);
    });
    bool handedOver = true;
    std::string text;
    // Without the close this would wait the whole 20 s limit.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runOnEditor(action, handedOver, text));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    closer.join();
    EXPECT_FALSE(handedOver);
    EXPECT_TRUE(action->abandoned);
    EXPECT_FALSE(beginExecution(action));
}

TEST_F(EditorBridge, ChoiceAnsweredCancelledOrWithoutEditor) {
    const std::vector<std::string> options = {"Limiter", "Compressor", "Both"};
    std::string error;
    EXPECT_EQ(requestChoice("Which?", options, error, kTrackA, 50), -1);
    EXPECT_EQ(error, "no editor is open, so there is nobody to choose");

    bridgeSetEditorOpen(true, &windowA, kTrackA);
    bridgeSetEditorOpen(true, &windowB, kTrackB);
    std::thread user = userOf(&windowA, 2);  // shown in the editor of the asking track
    EXPECT_EQ(requestChoice("Which?", options, error, kTrackA, 20000), 2);
    user.join();
    EXPECT_EQ(currentChoice(), nullptr);  // forgotten once answered

    std::thread stopper = userOf(&windowB, -1);  // the last-attached editor; the run is stopped
    EXPECT_EQ(requestChoice("Which?", options, error, 0, 20000), -1);
    stopper.join();
    EXPECT_EQ(error, "cancelled by the user");

    EXPECT_EQ(requestChoice("Which?", options, error, kTrackA, 30), -1);
    EXPECT_EQ(error, "the user did not choose anything in time - ask again or pick a default");
    EXPECT_EQ(currentChoice(), nullptr);
}

TEST_F(EditorBridge, ChoiceMovesToAnotherEditorWhenItsEditorCloses) {
    bridgeSetEditorOpen(true, &windowA, kTrackA);
    bridgeSetEditorOpen(true, &windowB, kTrackB);
    std::thread user([] {
        while (currentChoice(&windowB) == nullptr) std::this_thread::yield();
        bridgeSetEditorOpen(false, &windowB);
        EXPECT_NE(currentChoice(&windowA), nullptr);
        EXPECT_TRUE(answerChoice(0));
    });
    std::string error;
    EXPECT_EQ(requestChoice("Which?", {"a", "b"}, error, kTrackB, 20000), 0);
    user.join();
}

TEST_F(EditorBridge, UserChoiceToolResult) {
    bridgeSetEditorOpen(true, &windowA, kTrackA);
    std::thread user = userOf(&windowA, 1);
    ToolContext context;
    const std::string result = dispatchTool(
        {"c1", "ask_user_choice", R"({"question":"","options":["A",7,"B","C","D","E","F","G"]})"}, context, nullptr);
    user.join();
    EXPECT_EQ(result,
              R"({"question":"Choose one","index":1,"chosen":"B","note":"the user clicked this option in the picker"})");
    bridgeSetEditorOpen(false, nullptr);
    EXPECT_EQ(dispatchTool({"c2", "ask_user_choice", R"({"question":"Q","options":["A","B"]})"}, context, nullptr),
              R"({"error":"no editor is open, so there is nobody to choose"})");
}

TEST_F(EditorBridge, EditsOfATrackWithoutEditorTakeTheDirectPath) {
    InstanceContext* owner = createContext();
    bridgeSetEditorOpen(true, &windowB, owner->peerId.load() + 1000);  // someone else's editor
    ToolContext context;
    const std::string result = dispatchTool({"c1", "insert_plugin", R"({"query":"gain"})"}, context, owner);
    EXPECT_EQ(parseJson(result).find("error"), nullptr) << result;
    EXPECT_EQ(owner->graph.nodeCount(), 1);
    EXPECT_EQ(takeNextAction(), nullptr);  // nothing was queued for the other editor
    releaseContext(owner);
}

}  // namespace
}  // namespace zel
