// The edit history of an instance: one step per outermost pair, nothing for a
// pair that changed nothing, a remote batch as one step, undo and redo back
// to the exact rack text, redo cleared by a new edit, the step bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/builtin_param.h"
#include "mixer/edit_history.h"
#include "mixer/session.h"

namespace {

struct OwnContext {
    zel::InstanceContext* context = zel::createContext();
    ~OwnContext() { zel::releaseContext(context); }
};

// The edits a user makes, each in a step of its own, the rack kept beside the graph.
void insertGain(zel::InstanceContext& c) {
    const zel::EditStepScope step(c, zel::StepName{"step_insert", "", zel::kGainNode});
    const std::int32_t at = c.graph.nodeCount();
    c.graph.insertBuiltin(at, zel::kGainNode);
    std::lock_guard<std::recursive_mutex> document(c.documentLock);
    c.rack.insertBuiltinSlot(at, zel::kGainNode);
}

void connect(zel::InstanceContext& c, int from, int to) {
    const zel::EditStepScope step(c, zel::StepName{"step_connect", "", 0});
    c.graph.addCable(from, to);
    std::lock_guard<std::recursive_mutex> document(c.documentLock);
    c.rack.edges.push_back({from, to});
}

void setGain(zel::InstanceContext& c, int node, double value) {
    const zel::EditStepScope step(c, zel::StepName{"step_param", "", zel::kGainNode});
    c.graph.setParam(node, 0, value);
    std::lock_guard<std::recursive_mutex> document(c.documentLock);
    c.rack.setSlotParam(node, static_cast<float>(value));
}

}  // namespace

TEST(EditHistory, StepsUndoAndRedoToTheExactRack) {
    OwnContext own;
    zel::InstanceContext& c = *own.context;
    const zel::RackSnapshot start = zel::captureRack(c);
    insertGain(c);
    connect(c, -1, 0);
    connect(c, 0, -2);
    setGain(c, 0, 0.25);
    const zel::RackSnapshot end = zel::captureRack(c);
    EXPECT_EQ(zel::undoInfo(c).name.key, "step_param");

    // A pair that changes nothing records nothing.
    { const zel::EditStepScope idle(c); }
    EXPECT_EQ(zel::undoInfo(c).name.key, "step_param");

    for (int k = 0; k < 4; ++k) ASSERT_TRUE(zel::undoEditStep(c)) << k;
    EXPECT_FALSE(zel::undoEditStep(c));
    EXPECT_EQ(zel::captureRack(c), start);
    EXPECT_EQ(c.graph.nodeCount(), 0);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(zel::redoEditStep(c)) << k;
    EXPECT_EQ(zel::captureRack(c), end);
    std::vector<zel::ParamListEntry> params;
    ASSERT_TRUE(c.graph.listParams(0, params));
    EXPECT_EQ(params.at(0).description.currentValue, 0.25);

    // A new edit after an undo clears the redo steps.
    ASSERT_TRUE(zel::undoEditStep(c));
    EXPECT_TRUE(zel::redoInfo(c).available);
    setGain(c, 0, 0.75);
    EXPECT_FALSE(zel::redoInfo(c).available);
    EXPECT_FALSE(zel::redoEditStep(c));
}

TEST(EditHistory, NestedPairsAreOneStepAndAnOpenStepRefusesUndo) {
    OwnContext own;
    zel::InstanceContext& c = *own.context;
    insertGain(c);
    const zel::RackSnapshot before = zel::captureRack(c);
    zel::beginEditStep(c, zel::StepName{"step_assistant", "", 0});
    insertGain(c);
    connect(c, 0, 1);
    setGain(c, 1, 0.375);
    EXPECT_FALSE(zel::undoEditStep(c));  // a task still running
    EXPECT_TRUE(zel::endEditStep(c));
    EXPECT_EQ(zel::undoInfo(c).name.key, "step_assistant");
    ASSERT_TRUE(zel::undoEditStep(c));
    EXPECT_EQ(zel::captureRack(c), before);
    EXPECT_EQ(zel::undoInfo(c).name.key, "step_insert");
}

TEST(EditHistory, ARemoteBatchIsOneStepOfTheInstanceItChanged) {
    OwnContext own;
    zel::InstanceContext& c = *own.context;
    const zel::RackSnapshot before = zel::captureRack(c);
    for (int k = 0; k < 2; ++k) {
        zel::RemoteEdit edit;
        edit.track = c.channel.load();
        edit.kind = zel::kEditInsert;
        edit.builtinKind = zel::kPanNode;
        edit.autoWire = 1;
        ASSERT_TRUE(zel::queueRemoteEdit(edit));
    }
    ASSERT_TRUE(zel::drain(c));
    EXPECT_EQ(c.graph.nodeCount(), 2);
    EXPECT_EQ(zel::undoInfo(c).name.key, "step_remote");
    ASSERT_TRUE(zel::undoEditStep(c));
    EXPECT_EQ(zel::captureRack(c), before);
    EXPECT_FALSE(zel::undoInfo(c).available);
}

TEST(EditHistory, KeepsAtMostTheNewestHundredSteps) {
    OwnContext own;
    zel::InstanceContext& c = *own.context;
    insertGain(c);
    for (int k = 0; k < 150; ++k) setGain(c, 0, (k % 100) / 100.0 + 0.001);
    int undone = 0;
    while (zel::undoEditStep(c)) ++undone;
    EXPECT_EQ(undone, static_cast<int>(zel::kHistoryMaxSteps));
    EXPECT_EQ(c.graph.nodeCount(), 1);  // the insert was among the oldest, dropped
    EXPECT_LE(zel::historyBytes(c), zel::kHistoryMaxBytes);
}
