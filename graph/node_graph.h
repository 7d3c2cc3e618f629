// The per-instance node graph: hosted plug-in nodes and the built-in gain and
// pan nodes, the cables between them and the two ports, the processing order,
// and a read-only snapshot for the editor and the assistant's tools.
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
#include "vst3host/hosted_instance.h"

namespace zel {

// Cable endpoints that are not node indexes.
constexpr std::int32_t kAudioInput = -1;
constexpr std::int32_t kAudioOutput = -2;
// Side-chain source meaning "none".
constexpr std::int32_t kNoSideChain = -3;

struct Cable {
    std::int32_t from = kAudioInput;  // -1 or a node index
    std::int32_t to = kAudioOutput;   // -2 or a node index
    bool operator==(const Cable& other) const { return from == other.from && to == other.to; }
};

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

struct GraphNode {
    std::string path;    // module path; empty for built-ins
    std::string name;
    std::string vendor;
    std::string error;   // last load failure
    vst3host::ClassId classId{};
    std::int32_t kind = kPluginNode;
    double value = 0.5;  // built-in parameter, normalised
    InstanceHandle instance;
    std::uint8_t bypass = 0;
    std::uint8_t failed = 0;
    // Its plug-in is being restarted off the lock (serviceRestarts): the
    // renderer passes the node's input, as for bypass, until it is back.
    std::uint8_t restarting = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    std::int32_t failureCount = 0;
    std::int32_t parameterCount = 0;
    std::int32_t latency = 0;  // reported only, never compensated
    std::uint32_t tail = 0;    // samples; vst3host::kInfiniteTail: never silent
    std::int32_t sideChain = kNoSideChain;
    std::string keptState;  // saved plug-in state of a node without an instance
    std::vector<float> left;   // work buffers during a render
    std::vector<float> right;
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
    bool insertPlugin(std::int32_t position, const std::string& path, const std::string& name,
                      const std::string& vendor, const vst3host::ClassId& classId,
                      std::string* error = nullptr);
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

    // Snapshot for readers on other threads: refreshed when the generation
    // changed or 41 ms passed, and only when the lock is free at once.
    void refreshSnapshot();
    // The same, waiting for the lock instead of keeping the old snapshot (for
    // editors that must read back their own change; never the audio thread).
    void refreshSnapshotNow();
    bool getNodeSummary(std::int32_t index, NodeSummary& out);
    std::vector<Cable> getCables();
    // The cables as they are now, read under the graph's lock (never on the
    // audio thread): for saving and publishing right after an edit.
    std::vector<Cable> currentCables();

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
    // bypassed, failed and built-in nodes count as passing their input. Takes
    // the lock; never the audio thread.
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

    std::int32_t nodeCount() const { return nodeCount_.load(std::memory_order_acquire); }
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // The processing order, recomputed first when the cables changed; empty
    // when the cables contain a loop.
    std::vector<std::int32_t> processingOrder();
    // The renderer's last logged state key (-1 before the first log line).
    std::int32_t lastLogKey();

    std::mutex& lock() { return lock_; }

    // The monotonic nanosecond clock the snapshot ages by (replaceable in tests).
    using Clock = std::int64_t (*)();
    void setSnapshotClock(Clock clock) { clock_ = clock; }

private:
    friend bool renderGraph(NodeGraph& graph, float* left, float* right, std::int32_t samples);
    friend struct NodeGraphTestAccess;  // lets tests build states editing refuses

    void copySnapshotLocked(std::int64_t now);
    std::int32_t insertNodeLocked(std::int32_t position, GraphNode node);
    void chainLocked();
    void bumpGeneration() { generation_.fetch_add(1, std::memory_order_acq_rel); }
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
    std::vector<std::int32_t> inDegree_;  // scratch of the order walk
    std::vector<std::int32_t> queue_;
    std::atomic<std::int32_t> nodeCount_{0};
    std::atomic<std::uint64_t> generation_{0};

    std::mutex snapshotLock_;  // guards the snapshot and its stamp; never taken on the audio thread
    std::vector<Cable> snapCables_;
    std::vector<NodeSummary> snapNodes_;
    std::uint64_t stampGeneration_ = ~std::uint64_t(0);
    std::int64_t stampTime_ = 0;
    Clock clock_;
};

}  // namespace zel
