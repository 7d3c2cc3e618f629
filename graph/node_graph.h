// The per-instance node graph: hosted plug-in nodes and the built-in gain and
// pan nodes, the cables between them and the two ports, the processing order,
// and the read-only snapshot the editor and the assistant's tools read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/builtin_param.h"
#include "graph/cable.h"
#include "graph/delay_line.h"
#include "graph/path_figures.h"
#include "vst3host/hosted_instance.h"

namespace zel {

// Gives a hosted instance back to the hosting layer (unload, or quit its thread).
struct InstanceRelease {
    void operator()(vst3host::HostedInstance* instance) const { vst3host::releaseInstance(instance); }
};

// A counted reference to a hosted instance that keeps it loaded: taken under
// the owner's lock, used after the lock is released, so that a call into the
// plug-in (a round trip to its own thread) never holds the lock the audio
// thread needs. The instance is released when the last reference goes, on the
// thread that drops it.
using InstanceRef = std::shared_ptr<vst3host::HostedInstance>;

// The one owner of a hosted instance (a graph node or a mixer channel). It
// hands out InstanceRefs; the instance is released through the hosting layer
// once the owner and every reference let it go.
class InstanceHandle {
public:
    InstanceHandle() = default;
    explicit InstanceHandle(vst3host::HostedInstance* instance) { reset(instance); }
    InstanceHandle(InstanceHandle&&) noexcept = default;
    InstanceHandle& operator=(InstanceHandle&&) noexcept = default;
    InstanceHandle(const InstanceHandle&) = delete;
    InstanceHandle& operator=(const InstanceHandle&) = delete;

    void reset(vst3host::HostedInstance* instance = nullptr) {
        if (instance != nullptr)
            instance_.reset(instance, InstanceRelease{});
        else
            instance_.reset();
    }
    vst3host::HostedInstance* get() const { return instance_.get(); }
    vst3host::HostedInstance& operator*() const { return *instance_; }
    vst3host::HostedInstance* operator->() const { return instance_.get(); }
    explicit operator bool() const { return instance_ != nullptr; }
    bool operator==(std::nullptr_t) const { return instance_ == nullptr; }
    InstanceRef share() const { return instance_; }

private:
    InstanceRef instance_;
};

// The meters of one node: written by the renderer on the audio thread with
// relaxed stores, read by any thread at any time without a lock. Each node
// keeps them in an allocation of their own, so that their address stays put
// while nodes are inserted and removed around them, and a snapshot that still
// names a removed node reads its last values safely.
struct NodeMeters {
    std::atomic<float> inputPeak{0.0f};
    std::atomic<float> outputPeak{0.0f};
    std::atomic<std::int32_t> failureCount{0};
};

struct GraphNode {
    std::string path;    // module path; empty for built-ins
    std::string name;
    std::string vendor;
    std::string error;   // last load failure
    vst3host::ClassId classId{};
    std::int32_t kind = kPluginNode;
    double value = 0.5;  // built-in parameter, normalised
    // The built-in's linear factors for `value`, as the renderer last worked
    // them out (for factorsOf); audio thread, under the graph's lock.
    double factorsOf = -1.0;
    double factorLeft = 1.0, factorRight = 1.0;
    // The renderer's notes of the block it is rendering (audio thread, under
    // the graph's lock): how the node is wired this block and, once it has
    // run, the peak of each side of its output.
    std::int32_t inputs = 0;       // cables that feed it
    std::int32_t lastInput = -1;   // the last of them in the cable list
    std::int32_t readers = 0;      // cables that leave it
    std::int32_t sideReaders = 0;  // plug-ins that hear it as their side-chain
    std::int32_t runNext = -1;     // the built-in it feeds alone, in one pass (graph/render_graph.cpp)
    float peakLeft = 0.0f, peakRight = 0.0f;
    InstanceHandle instance;
    std::uint8_t bypass = 0;
    std::uint8_t failed = 0;
    // Its plug-in runs in a process of its own ("Run in its own process").
    std::uint8_t isolated = 0;
    // Its plug-in is being restarted off the lock (serviceRestarts): the
    // renderer passes the node's input, as for bypass, until it is back.
    std::uint8_t restarting = 0;
    std::shared_ptr<NodeMeters> meters = std::make_shared<NodeMeters>();  // never null in a node of the graph
    std::int32_t parameterCount = 0;
    std::int32_t latency = 0;  // samples the plug-in reported; the other paths are delayed to match
    std::uint32_t tail = 0;    // samples; vst3host::kInfiniteTail: never silent
    std::int32_t sideChain = kNoSideChain;
    std::string keptState;  // saved plug-in state of a node without an instance
    std::vector<float> left;   // work buffers during a render
    std::vector<float> right;
    // Delay compensation, planned under the lock off the audio thread
    // (NodeGraph::planLocked) and run by the renderer:
    DelayRing history;   // the node's output, for cables and side-chains that read it late
    DelayRing passLine;  // its summed input, so that it passes (bypassed,
    DelayTap passTap;    // restarting) as late as its plug-in would
    DelayTap sideTap;    // where its side-chain input reads its source's history
    std::vector<float> sideLeft, sideRight;  // the delayed side-chain input of a block
};

struct NodeSummary {
    std::string name;
    std::string vendor;
    std::string path;
    std::int32_t kind = kPluginNode;
    vst3host::ClassId classId{};
    std::string error;
    std::uint8_t bypass = 0;
    std::uint8_t failed = 0;
    std::int32_t parameterCount = 0;
    std::int32_t latency = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    std::int32_t failureCount = 0;
    std::uint32_t tail = 0;
    std::uint8_t isolated = 0;
};

// What readers see of the graph. The editing thread builds a new one under
// the graph's lock after every change and publishes it whole; nothing in it
// changes afterwards except the meters, which are live. Readers take the
// latest with one atomic load and never wait for the lock the audio thread
// takes.
struct GraphSnapshot {
    std::uint64_t generation = 0;  // the graph's generation it was built at
    std::vector<Cable> cables;
    std::vector<NodeSummary> nodes;  // peaks and failure counts are read from `meters`
    std::vector<std::shared_ptr<const NodeMeters>> meters;  // one per node

    // Node `index` with its meters as they are now; false when out of range.
    bool summary(std::int32_t index, NodeSummary& out) const;
};

struct PathFigures;

// One entry of a node's parameter list.
struct ParamListEntry {
    vst3host::ParameterDescription description;
    std::string displayText;  // of the current value
    std::string defaultText;  // of the default value
};

// How long the whole parameter list of a plug-in may take on its own thread.
constexpr std::int32_t kParamListTimeoutMs = 5000;

// Every parameter of a hosted plug-in with its display texts, read in one trip
// to the plug-in's own thread. False when the trip failed or the plug-in has
// no parameters. Called without any lock the audio thread takes.
bool listInstanceParams(vst3host::HostedInstance& instance, std::vector<ParamListEntry>& out);

class NodeGraph {
public:
    NodeGraph();
    ~NodeGraph();
    NodeGraph(const NodeGraph&) = delete;
    NodeGraph& operator=(const NodeGraph&) = delete;

    // Editing. Each takes the lock itself; plug-ins are loaded and unloaded
    // outside it.
    // `isolate`: 1 runs the plug-in in a process of its own, 0 in this one,
    // -1 as the default of graph/isolation_choice.h says for its class.
    bool insertPlugin(std::int32_t position, const std::string& path, const std::string& name,
                      const std::string& vendor, const vst3host::ClassId& classId,
                      std::string* error = nullptr, std::int32_t isolate = -1);
    // Moves a plug-in node into a process of its own or back into this one:
    // its plug-in is loaded again there and given its state back. False when
    // the node is no plug-in node or the new load failed (the node then fails
    // and keeps its state).
    bool setIsolated(std::int32_t index, bool on);
    // "Restart plug-in": loads the node's plug-in again (in its own process
    // when the node runs out of process) and gives it the state it last
    // saved, which a plug-in whose process crashed still hands out. False
    // when the node is no plug-in node or the load failed.
    bool restartPlugin(std::int32_t index);
    // A plug-in node that stays failed with `error` and loads nothing, now or
    // on a reload (a restored module that is not installed).
    void insertMissingPlugin(std::int32_t position, const std::string& name, const std::string& vendor,
                             const vst3host::ClassId& classId, const std::string& error);
    bool insertBuiltin(std::int32_t position, std::int32_t kind);
    void removeNode(std::int32_t index);
    void setBypass(std::int32_t index, bool on);
    bool addCable(std::int32_t from, std::int32_t to);
    bool removeCable(std::int32_t from, std::int32_t to);
    // Replaces every cable at once (one generation step, no block sees a
    // half-built set). Refused (false, nothing changed) when an endpoint is
    // not a port or node, a cable joins a node to itself, or the set loops.
    bool replaceCables(const std::vector<Cable>& cables);
    void setSideChain(std::int32_t index, std::int32_t source);
    bool setParam(std::int32_t index, std::uint32_t paramId, double value);
    bool setParamByText(std::int32_t index, std::uint32_t paramId, const std::string& text);
    bool formatParam(std::int32_t index, std::uint32_t paramId, double value, std::string& text);
    bool findParam(std::int32_t index, const std::string& query, std::uint32_t& id,
                   std::int32_t& paramIndex);
    bool listParams(std::int32_t index, std::vector<ParamListEntry>& out);
    vst3host::HostedInstance* getInstance(std::int32_t index);
    // A counted reference to the node's instance (null for built-ins and
    // nodes without one), for calls made after the lock is released.
    InstanceRef shareInstance(std::int32_t index);
    // The saved plug-in state of a node that has no instance (its module is
    // not installed or failed to load), handed back unchanged on the next save.
    void keepState(std::int32_t index, const std::string& text);
    std::string keptState(std::int32_t index);
    void chainNodes();
    void clearGraph();

    // The latest published snapshot: one atomic load, no lock the audio
    // thread takes. Every edit publishes before it returns, so an editor
    // reads back its own change at once. Any thread but the audio thread.
    std::shared_ptr<const GraphSnapshot> snapshot() const { return snapshot_.load(std::memory_order_acquire); }
    bool getNodeSummary(std::int32_t index, NodeSummary& out) const { return snapshot()->summary(index, out); }
    std::vector<Cable> getCables() const { return snapshot()->cables; }

    // The host's processing format. A change of either value marks the graph
    // for reconfiguration: the renderer leaves audio untouched until
    // reloadPlugins() has reloaded every hosted plug-in with the new values.
    bool setProcessFormat(double sampleRate, std::int32_t blockSize);
    // Lock-free: the editor asks on every frame.
    bool reconfigurePending() const { return reconfigure_.load(std::memory_order_acquire) != 0; }
    double sampleRate();
    std::int32_t blockSize();
    // Reloads the hosted plug-in nodes when the graph is marked for
    // reconfiguration; false when it is not.
    bool reloadPlugins();

    // The graph's latency and tail as the host is told them (graph/path_figures.h):
    // failed and built-in nodes count as passing their input at once, a
    // bypassed plug-in keeps its latency (its input is delayed by it, so that
    // bypassing it moves no path in time and the host needs no restart).
    // Takes the lock; never the audio thread.
    PathFigures hostFigures();
    // Acts on the restart requests of the hosted plug-ins, each through
    // `service` (vst3host::serviceRestart, run on the plug-in's own thread;
    // it returns the flags it acted on). The lock is held only to park the
    // nodes that asked (the renderer then passes their input while every
    // other node keeps processing) and to take them back with their new
    // latency, tail and parameter count; the restart itself, a reload
    // included, runs without it. True when a node changed. Never the audio thread.
    using RestartService = std::function<std::int32_t(vst3host::HostedInstance&)>;
    bool serviceRestarts(const RestartService& service);
    // Hands the output parameter changes the hosted plug-ins reported while
    // processing to their controllers, each through `forward`
    // (vst3host::forwardOutputChanges, run on the plug-in's own thread),
    // without the lock; a controller may answer with a restart request, which
    // serviceRestarts then acts on. Returns what `forward` returned, summed.
    // Never the audio thread.
    std::int32_t forwardOutputChanges(const RestartService& forward);

    std::int32_t nodeCount() const { return nodeCount_.load(std::memory_order_acquire); }
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // The processing order, recomputed first when the cables changed; empty
    // when the cables contain a loop.
    std::vector<std::int32_t> processingOrder();
    // The renderer's last logged state key (-1 before the first log line).
    std::int32_t lastLogKey();

    std::mutex& lock() { return lock_; }

private:
    friend bool renderGraph(NodeGraph& graph, float* left, float* right, std::int32_t samples);
    friend struct NodeGraphTestAccess;  // lets tests build states editing refuses

    // Recomputes the processing order and the delays that align every path
    // (graph/path_figures.h), and sizes the delay lines; after every change
    // of cables, side-chains, latencies or the block size.
    void planLocked();
    // Loads a plug-in node again, in its own process (isolate 1), in this one
    // (0) or as it ran (-1), carrying its state over; 0 and 1 do nothing when
    // the node already runs that way.
    bool reloadNode(std::int32_t index, std::int32_t isolate);
    std::int32_t insertNodeLocked(std::int32_t position, GraphNode node);
    void chainLocked();
    // Every change that readers can see ends here, under the lock: the
    // generation advances and a new snapshot is published.
    void bumpGeneration() {
        generation_.fetch_add(1, std::memory_order_acq_rel);
        publishSnapshotLocked();
    }
    void publishSnapshotLocked();
    void publishCount() { nodeCount_.store(static_cast<std::int32_t>(nodes_.size()), std::memory_order_release); }
    // Runs the in-degree walk; fills order_ when `keep`. Returns the number of
    // nodes taken. Uses preallocated scratch so the audio thread does not allocate.
    std::size_t walkOrder(bool keep);
    void rebuildOrder();
    bool hasLoop();
    void reserveScratch();
    bool validIndex(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < nodes_.size();
    }

    std::mutex lock_;
    std::vector<GraphNode> nodes_;
    std::vector<Cable> cables_;
    std::vector<std::int32_t> order_;
    std::vector<float> outLeft_;  // Audio Output accumulators
    std::vector<float> outRight_;
    std::uint8_t rebuild_ = 1;
    std::int32_t lastLogKey_ = -1;
    std::int64_t lastLogNs_ = 0;     // monotonic time of the renderer's last log line
    std::uint8_t lastLogFlip_ = 0;   // that line was for a change of the applied flag only
    double sampleRate_ = 48000.0;
    std::int32_t blockSize_ = 512;
    std::atomic<std::uint8_t> reconfigure_{0};
    std::size_t bufferFrames_ = 0;  // length every work buffer has at least
    // Delay compensation (planLocked): a tap per cable, in the cables' order,
    // the cables they were planned for, the history of Audio Input, the
    // scratch a delayed source is read into, and the figures of the plan.
    std::vector<DelayTap> cableTaps_;
    std::vector<Cable> plannedCables_;
    DelayRing inputHistory_;
    std::vector<float> tapLeft_, tapRight_;
    PathFigures planFigures_;
    std::vector<std::int32_t> inDegree_;  // scratch of the order walk
    std::vector<std::int32_t> queue_;
    std::atomic<std::int32_t> nodeCount_{0};
    std::atomic<std::uint64_t> generation_{0};

    // Written by editing threads under lock_, read by anyone; never touched
    // by the audio thread.
    std::atomic<std::shared_ptr<const GraphSnapshot>> snapshot_;
};

}  // namespace zel
