// The editor side of the assistant's bridge: an action is executed at most
// once, and one the worker gave up on is never executed late.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "assistant/editor_bridge.h"

namespace zel {
namespace {

int fakeWindow = 0;

TEST(EditorBridge, NoEditorMeansNotHandedOver) {
    bridgeSetEditorOpen(false, nullptr);
    auto action = std::make_shared<AiAction>();
    bool handedOver = true;
    std::string text;
    EXPECT_FALSE(runOnEditor(action, handedOver, text, 50));
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(takeNextAction(), nullptr);
}

TEST(EditorBridge, TimedOutActionIsAbandonedAndNeverExecuted) {
    bridgeSetEditorOpen(true, &fakeWindow);
    auto action = std::make_shared<AiAction>();
    bool handedOver = true;
    std::string text;
    EXPECT_FALSE(runOnEditor(action, handedOver, text, 30));
    EXPECT_FALSE(handedOver);
    EXPECT_TRUE(action->abandoned);
    EXPECT_EQ(takeNextAction(), nullptr);  // taken out of the queue
    EXPECT_FALSE(beginExecution(action));  // and refused if the editor still had it
    bridgeSetEditorOpen(false, nullptr);
}

TEST(EditorBridge, ExecutedOnceAndReported) {
    bridgeSetEditorOpen(true, &fakeWindow);
    auto action = std::make_shared<AiAction>();
    action->kind = 3;
    std::thread editor([] {
        std::shared_ptr<AiAction> taken;
        while ((taken = takeNextAction()) == nullptr) std::this_thread::yield();
        ASSERT_TRUE(beginExecution(taken));
        EXPECT_FALSE(beginExecution(taken));  // never twice
        completeAction(taken, true, "done");
    });
    bool handedOver = false;
    std::string text;
    EXPECT_TRUE(runOnEditor(action, handedOver, text, 5000));
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(text, "done");
    editor.join();
    bridgeSetEditorOpen(false, nullptr);
}

TEST(EditorBridge, ClosingTheEditorAbandonsQueuedActions) {
    bridgeSetEditorOpen(true, &fakeWindow);
    auto action = std::make_shared<AiAction>();
    EXPECT_NE(postToEditor(action), -2);
    bridgeSetEditorOpen(false, nullptr);
    EXPECT_TRUE(action->abandoned);
    EXPECT_FALSE(beginExecution(action));
    EXPECT_EQ(takeNextAction(), nullptr);
}

}  // namespace
}  // namespace zel
