// The edit history of one instance: every change of its rack (nodes, cables,
// side-chains, built-in and hosted parameter values, positions, the mixer's
// strips and labels) is kept as a pair of whole-rack snapshots, one step per
// user gesture, assistant task or applied remote edit, so that undo and redo
// put back exactly the rack (and hosted plug-ins' states) a step started or
// ended with. Kept in memory only; never saved with the project.
//
// Steps are opened and closed in nested pairs by whoever edits (the editor
// around a press and around each edit, the assistant around a task, the
// remote-edit drain around a batch); only the outermost pair records, and
// only when the rack changed in between. Any thread that may edit the rack
// may open and close steps; undo and redo run on an editing thread (the
// editor's), never the audio thread, and rebuild the graph through its usual
// operations (loads outside the locks, swaps under the graph lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/node_graph.h"

namespace zel {

struct InstanceContext;

// At most this many steps are kept; the oldest go first.
constexpr std::size_t kHistoryMaxSteps = 100;
// ... and at most this many bytes of snapshots (rack texts and plug-in states).
constexpr std::size_t kHistoryMaxBytes = 64u * 1024u * 1024u;

// What a step is called: a key of the interface strings ("step_insert") and
// the thing it acted on (a node's or a channel's name; for built-in nodes the
// kind, which the editor names in its language).
struct StepName {
    std::string key;
    std::string subject;
    std::int32_t builtinKind = 0;
};

// The rack as text (its channels brought up to date from the mixer), the
// hosted plug-ins' states by node index, and the graph's cables (the rack's
// edges may be empty for a graph that was chained when it was rebuilt).
struct RackSnapshot {
    std::string rack;
    std::vector<std::string> states;
    std::vector<Cable> cables;
    std::size_t bytes() const;
    bool operator==(const RackSnapshot&) const = default;
};

struct HistoryStep {
    StepName name;
    std::uint64_t id = 0;  // grows with every recorded step
    std::shared_ptr<const RackSnapshot> before, after;
};

// What undo or redo would do now.
struct StepInfo {
    bool available = false;
    StepName name;
    std::uint64_t id = 0;
};

class EditHistory {
public:
    EditHistory() = default;
    EditHistory(const EditHistory&) = delete;
    EditHistory& operator=(const EditHistory&) = delete;

private:
    friend void beginEditStep(InstanceContext&, const StepName&);
    friend void nameEditStep(InstanceContext&, const StepName&);
    friend bool endEditStep(InstanceContext&);
    friend bool undoEditStep(InstanceContext&);
    friend bool redoEditStep(InstanceContext&);
    friend StepInfo undoInfo(InstanceContext&);
    friend StepInfo redoInfo(InstanceContext&);
    friend std::size_t historyBytes(InstanceContext&);
    friend void clearEditHistory(InstanceContext&);

    std::mutex lock_;  // guards every field; never held while the rack is captured or restored
    std::int32_t depth_ = 0;
    bool restoring_ = false;
    std::shared_ptr<const RackSnapshot> openBefore_;
    StepName openName_;
    std::deque<HistoryStep> undo_;
    std::vector<HistoryStep> redo_;
    std::size_t bytes_ = 0;
    std::uint64_t nextId_ = 1;
};

// The context's rack now, as a snapshot.
RackSnapshot captureRack(InstanceContext& context);
// The rack text alone (channels synced from the mixer), the form the project state keeps.
std::string rackText(InstanceContext& context);

// Opens a step (or nests in the open one). `name` names a new step; a nested
// call only names it when it has no name yet.
void beginEditStep(InstanceContext& context, const StepName& name = {});
// Names the open step unless it already has a name.
void nameEditStep(InstanceContext& context, const StepName& name);
// Closes one level; the outermost records the step when the rack changed and
// clears the redo steps. True when a step was recorded.
bool endEditStep(InstanceContext& context);

// Puts back the rack before the newest step (after the newest undone one).
// False when there is none, or while a step is open (an edit in progress).
bool undoEditStep(InstanceContext& context);
bool redoEditStep(InstanceContext& context);
StepInfo undoInfo(InstanceContext& context);
StepInfo redoInfo(InstanceContext& context);
std::size_t historyBytes(InstanceContext& context);
void clearEditHistory(InstanceContext& context);

// Makes the context's rack and graph those of the snapshot: in place when the
// nodes are the same ones (values, bypass, side-chains, cables, plug-in
// states), else by rebuilding the graph from the rack; then the mixer strips,
// and the context is republished.
void restoreRack(InstanceContext& context, const RackSnapshot& snapshot);

// Opens a step for its lifetime.
class EditStepScope {
public:
    EditStepScope(InstanceContext& context, const StepName& name = {}) : context_(context) {
        beginEditStep(context_, name);
    }
    ~EditStepScope() { endEditStep(context_); }
    EditStepScope(const EditStepScope&) = delete;
    EditStepScope& operator=(const EditStepScope&) = delete;

private:
    InstanceContext& context_;
};

}  // namespace zel
