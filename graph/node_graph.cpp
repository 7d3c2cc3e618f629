/*
 * Keeps the node list and the cables under one mutex. After an edit the graph is re-planned
 * through planLocked, which rebuilds the processing order, the path figures and the delay taps,
 * and then bumpGeneration is called. Plug-in loads, parameter calls and state saves run with the
 * lock released, on counted references. Reload paths check afterwards that the node still holds
 * the same instance before they swap a result in. Cable endpoints and side-chain sources name
 * nodes by index and shift whenever a node is inserted or removed. A snapshot copies each node's
 * summary but shares its live meters.
 */
#include "graph/node_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/env.h"
#include "base/log.h"
#include "graph/isolation_choice.h"
#include "graph/path_figures.h"
#include "vst3/controller.h"

namespace zel {

namespace {

// The timeout, in milliseconds, handed to loads on an instance thread.
constexpr std::int32_t kLoadTimeoutMs = 120000;

bool threadedHosting() {
    // Read once, on the first call. Only a value whose first character is '1' turns threaded
    // hosting on.
    static const bool threaded = [] {
        const auto v = envVar("ZEL_THREADED_HOSTING");
        return v && !v->empty() && (*v)[0] == '1';
    }();
    return threaded;
}

struct LoadResult {
    InstanceHandle instance;
    // Starts as failed, so a result that never receives an instance reports failure.
    bool failed = true;
    std::string error;
    std::int32_t parameterCount = 0;
    std::int32_t latency = 0;
    std::uint32_t tail = 0;
};

// Loads one plug-in on the calling thread or, with threaded hosting, on an
// instance thread of its own. Called without the graph lock.
LoadResult loadPlugin(const std::string& path, const vst3host::ClassId& classId, const std::string& name,
                      bool isolated, double rate, std::int32_t block) {
    LoadResult result;
    // Isolation takes precedence over threaded hosting. The in-process path loads into a fresh
    // instance and keeps it only on success, so the instance of a failed load is destroyed when
    // this function returns.
    if (isolated) {
        result.instance.reset(vst3host::loadIsolatedInstance(path, classId, name, rate, block, result.error));
    } else if (threadedHosting()) {
        bool busy = false;
        vst3host::InstanceThread* thread =
            vst3host::loadOnInstanceThread(path, classId, rate, block, result.error, busy, kLoadTimeoutMs);
        if (thread != nullptr) result.instance.reset(vst3host::threadInstance(thread));
    } else {
        InstanceHandle instance(new vst3host::HostedInstance());
        if (vst3host::loadInstance(*instance, path, classId, rate, block, result.error))
            result.instance = std::move(instance);
    }
    // The figures are read only from a loaded instance. A failed result keeps zero figures
    // together with the error text.
    if (result.instance) {
        result.failed = false;
        result.parameterCount = vst3host::parameterCount(*result.instance);
        result.latency = result.instance->latency;
        result.tail = result.instance->tail;
    }
    return result;
}

bool isBuiltin(const GraphNode& node) { return node.kind == kGainNode || node.kind == kPanNode; }

std::string lowered(const std::string& text) {
    std::string out = text;
    // Lowers ASCII letters only; any other byte stays as it is.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

NodeGraph::NodeGraph() {
    // A fresh graph passes its input straight to its output.
    cables_.push_back(Cable{kAudioInput, kAudioOutput});
    publishSnapshotLocked();  // no other thread knows the graph yet
}

NodeGraph::~NodeGraph() { clearGraph(); }

// ---- editing -------------------------------------------------------------

std::int32_t NodeGraph::insertNodeLocked(std::int32_t position, GraphNode node) {
    const std::int32_t count = static_cast<std::int32_t>(nodes_.size());
    // A negative or out-of-range position appends the node at the end.
    const std::int32_t index = (position < 0 || position >= count) ? count : position;
    // Node buffers are sized to whichever is larger, the grown buffer size or the announced block,
    // so a block already planned for does not allocate.
    const std::size_t frames = std::max<std::size_t>(bufferFrames_, static_cast<std::size_t>(blockSize_));
    node.left.assign(frames, 0.0f);
    node.right.assign(frames, 0.0f);
    // The lone input-to-output cable is the default of an empty graph; it is dropped so that the
    // first node is not bypassed by it. Otherwise endpoints at or after the new index shift up,
    // and negative endpoints never do. Example: inserting at 1 turns 0→1 into 0→2 and 1→2 into
    // 2→3.
    if (cables_.size() == 1 && cables_[0] == Cable{kAudioInput, kAudioOutput}) {
        cables_.clear();  // the new node starts unconnected
    } else {
        for (Cable& c : cables_) {
            if (c.from >= index) ++c.from;
            if (c.to >= index) ++c.to;
        }
    }
    // Side-chain sources name nodes by index too and move with them.
    for (GraphNode& other : nodes_)
        if (other.sideChain >= index) ++other.sideChain;
    nodes_.insert(nodes_.begin() + index, std::move(node));
    reserveScratch();
    planLocked();
    publishCount();
    bumpGeneration();
    return index;
}

bool NodeGraph::insertPlugin(std::int32_t position, const std::string& path, const std::string& name,
                             const std::string& vendor, const vst3host::ClassId& classId,
                             std::string* error, std::int32_t isolate) {
    // A negative isolate follows the default rule; 0 forces the node in process and any positive
    // value forces it out.
    const bool isolated = isolate < 0 ? runsIsolated(classId) : isolate != 0;
    double rate;
    std::int32_t block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rate = sampleRate_;
        block = blockSize_;
    }
    LoadResult loaded = loadPlugin(path, classId, name, isolated, rate, block);
    if (error != nullptr) *error = loaded.error;
    GraphNode node;
    node.isolated = isolated ? 1 : 0;
    node.path = path;
    node.name = name;
    node.vendor = vendor;
    node.error = loaded.error;
    node.classId = classId;
    node.kind = kPluginNode;
    node.failed = loaded.failed ? 1 : 0;
    node.parameterCount = loaded.parameterCount;
    node.latency = loaded.latency;
    node.tail = loaded.tail;
    node.instance = std::move(loaded.instance);
    // The node is inserted even when the load failed, marked failed with its error, so that it
    // keeps its place in the graph. The return value reports only whether the load succeeded.
    std::lock_guard<std::mutex> guard(lock_);
    insertNodeLocked(position, std::move(node));
    return !loaded.failed;
}

void NodeGraph::insertMissingPlugin(std::int32_t position, const std::string& name, const std::string& vendor,
                                    const vst3host::ClassId& classId, const std::string& error) {
    // The node gets no path, so reloadPlugins and reloadNode never try to load it.
    GraphNode node;
    node.name = name;
    node.vendor = vendor;
    node.error = error;
    node.classId = classId;
    node.kind = kPluginNode;
    node.failed = 1;
    std::lock_guard<std::mutex> guard(lock_);
    insertNodeLocked(position, std::move(node));
}

bool NodeGraph::insertBuiltin(std::int32_t position, std::int32_t kind) {
    if (kind != kGainNode && kind != kPanNode) return false;
    GraphNode node;
    node.name = builtinName(kind);
    node.vendor = "ZEL";
    node.kind = kind;
    node.parameterCount = 1;
    std::lock_guard<std::mutex> guard(lock_);
    insertNodeLocked(position, std::move(node));
    return true;
}

void NodeGraph::removeNode(std::int32_t index) {
    GraphNode removed;  // destroyed after the lock is released: unloads the instance there
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return;
        removed = std::move(nodes_[static_cast<std::size_t>(index)]);
        nodes_.erase(nodes_.begin() + index);
        // Cables that touch the removed node are dropped, and higher endpoints then shift down.
        // Example, removing node 1: 0→1 and 1→2 go, and 2→3 becomes 1→2.
        cables_.erase(std::remove_if(cables_.begin(), cables_.end(),
                                     [index](const Cable& c) { return c.from == index || c.to == index; }),
                      cables_.end());
        for (Cable& c : cables_) {
            if (c.from > index) --c.from;
            if (c.to > index) --c.to;
        }
        for (GraphNode& other : nodes_) {
            // A side chain fed by the removed node reverts to none.
            if (other.sideChain == index)
                other.sideChain = kNoSideChain;
            else if (other.sideChain > index)
                --other.sideChain;
        }
        order_.clear();
        planLocked();
        publishCount();
        bumpGeneration();
    }
}

void NodeGraph::setBypass(std::int32_t index, bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!validIndex(index)) return;
    // Nothing is re-planned: planLocked does not read the bypass flag, so the paths and figures
    // stay as they were.
    nodes_[static_cast<std::size_t>(index)].bypass = on ? 1 : 0;
    bumpGeneration();
}

bool NodeGraph::addCable(std::int32_t from, std::int32_t to) {
    std::lock_guard<std::mutex> guard(lock_);
    if (from == to) return false;
    if (from != kAudioInput && !validIndex(from)) return false;
    if (to != kAudioOutput && !validIndex(to)) return false;
    const Cable cable{from, to};
    // A cable that already exists counts as success and changes nothing.
    if (std::find(cables_.begin(), cables_.end(), cable) != cables_.end()) return true;
    cables_.push_back(cable);
    // The cable is added tentatively and the order is walked. If some node never reaches in-degree
    // zero, the cable closed a loop and is taken back out.
    if (hasLoop()) {
        cables_.pop_back();
        return false;
    }
    planLocked();
    bumpGeneration();
    return true;
}

bool NodeGraph::removeCable(std::int32_t from, std::int32_t to) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = std::find(cables_.begin(), cables_.end(), Cable{from, to});
    if (it == cables_.end()) return false;
    cables_.erase(it);
    planLocked();
    bumpGeneration();
    return true;
}

bool NodeGraph::replaceCables(const std::vector<Cable>& cables) {
    std::lock_guard<std::mutex> guard(lock_);
    // Every cable is checked before the current set is touched, so a rejected list leaves the
    // graph unchanged.
    for (const Cable& cable : cables) {
        if (cable.from == cable.to) return false;
        if (cable.from != kAudioInput && !validIndex(cable.from)) return false;
        if (cable.to != kAudioOutput && !validIndex(cable.to)) return false;
    }
    std::vector<Cable> previous = std::move(cables_);
    cables_ = cables;
    if (hasLoop()) {
        cables_ = std::move(previous);
        return false;
    }
    // Only sets rebuild_: processingOrder rebuilds the order on its next call. Taps and figures
    // are not re-planned here.
    rebuild_ = 1;
    bumpGeneration();
    return true;
}

void NodeGraph::setSideChain(std::int32_t index, std::int32_t source) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!validIndex(index)) return;
    // A node cannot be its own side-chain source. The audio input and none are always accepted.
    const bool accepted = source == kAudioInput || source == kNoSideChain ||
                          (validIndex(source) && source != index);
    if (!accepted) return;
    nodes_[static_cast<std::size_t>(index)].sideChain = source;
    planLocked();
    bumpGeneration();
}

bool listInstanceParams(vst3host::HostedInstance& instance, std::vector<ParamListEntry>& out) {
    out.clear();
    std::int32_t count = 0;
    std::vector<ParamListEntry> read;
    // The list is read on the instance's own thread. If that thread is not reached within the
    // timeout, false is returned and out stays empty. Entries that cannot be described are
    // skipped, so out may be shorter than count. Success requires the plug-in to report at least
    // one parameter.
    const bool reached = vst3host::runOnInstanceThread(
        instance,
        [&](vst3host::HostedInstance& own) {
            count = vst3host::parameterCount(own);
            for (std::int32_t i = 0; i < count; ++i) {
                ParamListEntry entry;
                if (!vst3host::describeParameter(own, i, entry.description)) continue;
                entry.displayText = vst3host::parameterText(own, entry.description.id, entry.description.currentValue);
                entry.defaultText = vst3host::parameterText(own, entry.description.id, entry.description.defaultValue);
                read.push_back(std::move(entry));
            }
        },
        kParamListTimeoutMs);
    if (!reached) return false;
    out = std::move(read);
    return count > 0;
}

// Parameter calls into a hosted plug-in are made after the lock is released,
// on a counted reference to its instance: a call can be a round trip to the
// plug-in's own thread, and the audio thread must not wait for it.

bool NodeGraph::setParam(std::int32_t index, std::uint32_t paramId, double value) {
    InstanceRef instance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (isBuiltin(node)) {
            // Built-ins have only parameter 0. NaN is refused and other values are clamped: 1.3
            // stores 1.0.
            if (paramId != 0 || std::isnan(value)) return false;
            node.value = std::clamp(value, 0.0, 1.0);
            bumpGeneration();
            return true;
        }
        instance = node.instance.share();
    }
    // A failed or missing node has an empty reference, so the call yields false.
    return instance && vst3host::setParameter(*instance, paramId, value);
}

bool NodeGraph::setParamByText(std::int32_t index, std::uint32_t paramId, const std::string& text) {
    InstanceRef instance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (isBuiltin(node)) {
            // parseBuiltinText writes node.value directly. When it finds no number it returns
            // false and leaves the value as it was.
            if (paramId != 0 || !parseBuiltinText(node.kind, text, node.value)) return false;
            bumpGeneration();
            return true;
        }
        instance = node.instance.share();
    }
    return instance && vst3host::setParameterFromText(*instance, paramId, text);
}

bool NodeGraph::formatParam(std::int32_t index, std::uint32_t paramId, double value, std::string& text) {
    InstanceRef instance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (isBuiltin(node)) {
            if (paramId != 0) return false;
            // Formats the value passed in, not the node's current value.
            text = builtinDisplay(node.kind, value);
            return true;
        }
        instance = node.instance.share();
    }
    if (!instance) return false;
    text = vst3host::parameterText(*instance, paramId, value);
    return true;
}

bool NodeGraph::findParam(std::int32_t index, const std::string& query, std::uint32_t& id,
                          std::int32_t& paramIndex) {
    InstanceRef instance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (isBuiltin(node)) {
            // A case-insensitive substring test against the title: "AI" finds "Gain". An empty
            // query matches every built-in.
            if (lowered(builtinTitle(node.kind)).find(lowered(query)) == std::string::npos) return false;
            id = 0;
            paramIndex = 0;
            return true;
        }
        instance = node.instance.share();
    }
    return instance && vst3host::findParameter(*instance, query, id, paramIndex);
}

bool NodeGraph::listParams(std::int32_t index, std::vector<ParamListEntry>& out) {
    out.clear();
    InstanceRef instance;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (isBuiltin(node)) {
            ParamListEntry entry;
            entry.description.id = 0;
            entry.description.title = builtinTitle(node.kind);
            entry.description.units = builtinUnits(node.kind);
            entry.description.stepCount = 0;
            // 0.5 is the built-ins' default, so the default text is simply the display of 0.5.
            entry.description.defaultValue = 0.5;
            entry.description.currentValue = node.value;
            entry.displayText = builtinDisplay(node.kind, node.value);
            entry.defaultText = builtinDisplay(node.kind, 0.5);
            out.push_back(std::move(entry));
            return true;
        }
        instance = node.instance.share();
    }
    return instance && listInstanceParams(*instance, out);
}

vst3host::HostedInstance* NodeGraph::getInstance(std::int32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns a raw pointer that holds no reference of its own; shareInstance gives a counted one.
    return validIndex(index) ? nodes_[static_cast<std::size_t>(index)].instance.get() : nullptr;
}

InstanceRef NodeGraph::shareInstance(std::int32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    return validIndex(index) ? nodes_[static_cast<std::size_t>(index)].instance.share() : InstanceRef();
}

void NodeGraph::keepState(std::int32_t index, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (validIndex(index)) nodes_[static_cast<std::size_t>(index)].keptState = text;
}

std::string NodeGraph::keptState(std::int32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    return validIndex(index) ? nodes_[static_cast<std::size_t>(index)].keptState : std::string();
}

// Replaces every cable with a straight chain. Example with 3 nodes: input→0, 0→1, 1→2, 2→output;
// with no nodes, input→output.
void NodeGraph::chainLocked() {
    cables_.clear();
    const std::int32_t n = static_cast<std::int32_t>(nodes_.size());
    if (n == 0) {
        cables_.push_back(Cable{kAudioInput, kAudioOutput});
    } else {
        cables_.push_back(Cable{kAudioInput, 0});
        for (std::int32_t i = 0; i + 1 < n; ++i) cables_.push_back(Cable{i, i + 1});
        cables_.push_back(Cable{n - 1, kAudioOutput});
    }
    planLocked();
    bumpGeneration();
}

void NodeGraph::chainNodes() {
    std::lock_guard<std::mutex> guard(lock_);
    chainLocked();
}

void NodeGraph::clearGraph() {
    std::vector<GraphNode> removed;  // unloaded after the lock is released
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The nodes are moved out so that their plug-ins unload after the lock is released. A
        // pending format reload is dropped, since no node is left to reload.
        removed.swap(nodes_);
        order_.clear();
        chainLocked();
        reconfigure_.store(0, std::memory_order_release);
        publishCount();
        bumpGeneration();
    }
}

// ---- processing order ------------------------------------------------------

void NodeGraph::reserveScratch() {
    inDegree_.reserve(nodes_.size());
    queue_.reserve(nodes_.size());
    order_.reserve(nodes_.size());
}

// Runs a topological walk. It counts each node's incoming node-to-node cables, queues the nodes
// with none, and queues each successor once its last input has been taken. Cables from the input
// or to the output are not counted. It returns how many nodes were reached; fewer than the node
// count means there is a loop. With keep false, order_ is left untouched.
std::size_t NodeGraph::walkOrder(bool keep) {
    const std::size_t n = nodes_.size();
    inDegree_.assign(n, 0);
    for (const Cable& c : cables_)
        if (c.from >= 0 && c.to >= 0) ++inDegree_[static_cast<std::size_t>(c.to)];
    queue_.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (inDegree_[i] == 0) queue_.push_back(static_cast<std::int32_t>(i));
    if (keep) order_.clear();
    for (std::size_t head = 0; head < queue_.size(); ++head) {
        const std::int32_t node = queue_[head];
        if (keep) order_.push_back(node);
        for (const Cable& c : cables_) {
            if (c.from != node || c.to < 0) continue;
            if (--inDegree_[static_cast<std::size_t>(c.to)] == 0) queue_.push_back(c.to);
        }
    }
    return queue_.size();
}

void NodeGraph::rebuildOrder() {
    // When there is a loop, order_ is left empty, so no node runs.
    if (walkOrder(true) < nodes_.size()) order_.clear();  // a loop: nothing runs
    rebuild_ = 0;
}

bool NodeGraph::hasLoop() { return walkOrder(false) < nodes_.size(); }

std::vector<std::int32_t> NodeGraph::processingOrder() {
    std::lock_guard<std::mutex> guard(lock_);
    if (rebuild_) rebuildOrder();
    return order_;
}

std::int32_t NodeGraph::lastLogKey() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastLogKey_;
}

// ---- processing format -------------------------------------------------------

bool NodeGraph::setProcessFormat(double sampleRate, std::int32_t blockSize) {
    // The negated test also catches NaN. The defaults are 48000 Hz and 512 frames.
    if (!(sampleRate > 0.0)) sampleRate = 48000.0;
    if (blockSize <= 0) blockSize = 512;
    std::lock_guard<std::mutex> guard(lock_);
    // Grow the buffers here, also for an unchanged format, so that blocks up
    // to the announced size never allocate on the audio thread.
    const std::size_t frames = static_cast<std::size_t>(blockSize);
    // Buffers only grow. Announcing 256 after 1024 keeps 1024 frames, so a later 1024-frame block
    // does not allocate.
    if (frames > bufferFrames_ || outLeft_.size() < frames) {
        for (GraphNode& node : nodes_) {
            if (node.left.size() < frames) node.left.resize(frames, 0.0f);
            if (node.right.size() < frames) node.right.resize(frames, 0.0f);
        }
        outLeft_.resize(std::max(outLeft_.size(), frames), 0.0f);
        outRight_.resize(std::max(outRight_.size(), frames), 0.0f);
        bufferFrames_ = std::max(bufferFrames_, frames);
    }
    // An unchanged format still re-plans the delay lines for the block, but returns false so that
    // no reload follows.
    if (sampleRate == sampleRate_ && blockSize == blockSize_) {
        planLocked();  // delay lines for the announced block
        return false;
    }
    sampleRate_ = sampleRate;
    blockSize_ = blockSize;
    planLocked();
    // Tells reloadPlugins to load every plug-in again at the new format.
    reconfigure_.store(1, std::memory_order_release);
    return true;
}

double NodeGraph::sampleRate() {
    std::lock_guard<std::mutex> guard(lock_);
    return sampleRate_;
}

std::int32_t NodeGraph::blockSize() {
    std::lock_guard<std::mutex> guard(lock_);
    return blockSize_;
}

bool NodeGraph::reloadPlugins() {
    std::vector<LoadResult> results;
    std::vector<std::uint8_t> loaded;  // which results belong to plug-in nodes
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The flag is checked and cleared under the lock. A format change that arrives during the
        // loads sets it again, and a later call reloads again.
        if (!reconfigure_.load()) return false;
        reconfigure_.store(0, std::memory_order_release);
        results.resize(nodes_.size());
        loaded.assign(nodes_.size(), 0);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string path, name;
        vst3host::ClassId classId;
        std::int32_t kind;
        bool isolated;
        double rate;
        std::int32_t block;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The node list may have shrunk while the lock was released.
            if (i >= nodes_.size()) break;
            const GraphNode& node = nodes_[i];
            path = node.path;
            name = node.name;
            classId = node.classId;
            kind = node.kind;
            isolated = node.isolated != 0;
            rate = sampleRate_;
            block = blockSize_;
        }
        // For built-ins and nodes without a path, loaded stays 0, so the last phase leaves them
        // alone.
        if (kind == kGainNode || kind == kPanNode || path.empty()) continue;  // no path: nothing to load
        results[i] = loadPlugin(path, classId, name, isolated, rate, block);
        loaded[i] = 1;
    }
    std::vector<InstanceHandle> setAside;  // released after the lock
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::size_t count = std::min(nodes_.size(), results.size());
        for (std::size_t i = 0; i < count; ++i) {
            // Results are applied by index, to whichever node holds that index now.
            if (!loaded[i]) continue;
            GraphNode& node = nodes_[i];
            LoadResult& result = results[i];
            // The old instance moves to setAside and is destroyed when the function returns, after
            // the lock is released.
            if (node.instance && node.instance.get() != result.instance.get()) setAside.push_back(std::move(node.instance));
            node.instance = std::move(result.instance);
            node.failed = result.failed ? 1 : 0;
            node.error = result.error;
            node.parameterCount = result.parameterCount;
            node.latency = result.latency;
            node.tail = result.tail;
        }
        planLocked();
        bumpGeneration();
    }
    return true;
}

bool NodeGraph::setIsolated(std::int32_t index, bool on) { return reloadNode(index, on ? 1 : 0); }

bool NodeGraph::restartPlugin(std::int32_t index) { return reloadNode(index, -1); }

bool NodeGraph::reloadNode(std::int32_t index, std::int32_t isolate) {
    InstanceRef old;
    bool on = false;
    std::string path, name;
    vst3host::ClassId classId;
    double rate;
    std::int32_t block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        if (node.kind != kPluginNode || node.path.empty()) return false;
        on = isolate < 0 ? node.isolated != 0 : isolate != 0;
        // A requested isolation that is already in effect needs no reload; the result reports
        // whether the node currently works. A restart passes -1 and always reloads.
        if (isolate >= 0 && (node.isolated != 0) == on) return !node.failed;
        old = node.instance.share();
        path = node.path;
        name = node.name;
        classId = node.classId;
        rate = sampleRate_;
        block = blockSize_;
    }
    // A plug-in whose process ended gives the state it last saved.
    std::string state;
    if (old) vst3host::saveInstanceState(*old, state);
    // An empty save falls back to the text that keepState stored.
    if (state.empty()) state = keptState(index);
    LoadResult loaded = loadPlugin(path, classId, name, on, rate, block);
    // A state that will not restore is only logged; the new instance is kept all the same.
    if (loaded.instance && !state.empty() && !vst3host::restoreInstanceState(*loaded.instance, state))
        logLinef("graph: %s did not take its state back in its new process", name.c_str());
    InstanceHandle setAside;  // released after the lock
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!validIndex(index)) return false;
        GraphNode& node = nodes_[static_cast<std::size_t>(index)];
        // If another edit replaced the instance during the load, the freshly loaded one is
        // discarded when this function returns.
        if (node.instance.get() != old.get()) return false;  // the node changed meanwhile
        setAside = std::move(node.instance);
        node.isolated = on ? 1 : 0;
        node.instance = std::move(loaded.instance);
        node.failed = loaded.failed ? 1 : 0;
        node.error = loaded.error;
        node.parameterCount = loaded.parameterCount;
        node.latency = loaded.latency;
        node.tail = loaded.tail;
        // A failed reload keeps the state, so that a later restart can restore it.
        if (loaded.failed) node.keptState = state;
        bumpGeneration();
    }
    return !loaded.failed;
}

// ---- what the host is told ---------------------------------------------------

PathFigures NodeGraph::hostFigures() {
    std::lock_guard<std::mutex> guard(lock_);
    return planFigures_;
}

void NodeGraph::planLocked() {
    rebuildOrder();
    const std::size_t n = nodes_.size();
    std::vector<NodeTiming> timings(n);
    std::vector<std::int32_t> sides(n, kNoSideChain);
    for (std::size_t i = 0; i < n; ++i) {
        const GraphNode& node = nodes_[i];
        sides[i] = node.sideChain;
        // Bypassed and restarting plug-ins keep their figures: the renderer
        // passes their input as late as they would.
        if (node.kind != kPluginNode || node.failed || !node.instance) continue;
        // A negative reported latency counts as 0.
        timings[i].latency = static_cast<std::uint32_t>(std::max<std::int32_t>(node.latency, 0));
        timings[i].tail = node.tail;
    }
    // As used below, the plan's cableDelay is indexed like cables_ and its sideDelay like nodes_.
    const PathPlan plan = planPaths(timings, cables_, sides);
    planFigures_ = plan.figures;

    // Taps: a cable that stays keeps its tap, and a new delay fades in from
    // the old one; a new cable starts at its delay.
    std::vector<DelayTap> taps(cables_.size());
    std::vector<std::uint8_t> reused(plannedCables_.size(), 0);
    for (std::size_t k = 0; k < cables_.size(); ++k) {
        taps[k].delay = plan.cableDelay[k];
        for (std::size_t j = 0; j < plannedCables_.size(); ++j) {
            // Cables are matched by their endpoints, and each old tap is taken at most once.
            // Example: a kept cable whose delay goes from 100 to 250 keeps 100 as previous and
            // fades to 250 over kAlignFadeFrames.
            if (reused[j] || !(plannedCables_[j] == cables_[k]) || j >= cableTaps_.size()) continue;
            reused[j] = 1;
            taps[k] = cableTaps_[j];
            taps[k].retarget(plan.cableDelay[k]);
            break;
        }
    }
    cableTaps_.swap(taps);
    plannedCables_ = cables_;

    // How late each source is read, and the rings that hold it.
    std::uint32_t inputLongest = 0;
    std::vector<std::uint32_t> longest(n, 0);
    // For each source, records the longest delay at which any tap reads it. The output endpoint
    // and kNoSideChain name no source and are ignored.
    auto needs = [&](std::int32_t source, const DelayTap& tap) {
        if (source == kAudioInput) inputLongest = std::max(inputLongest, tap.longest());
        if (source >= 0 && static_cast<std::size_t>(source) < n)
            longest[static_cast<std::size_t>(source)] = std::max(longest[static_cast<std::size_t>(source)], tap.longest());
    };
    for (std::size_t k = 0; k < cables_.size(); ++k) needs(cables_[k].from, cableTaps_[k]);
    const std::size_t frames = std::max<std::size_t>(bufferFrames_, static_cast<std::size_t>(blockSize_));
    for (std::size_t i = 0; i < n; ++i) {
        GraphNode& node = nodes_[i];
        // A tap that is still reading fades to its new delay. An idle one jumps straight to it.
        if (node.sideTap.active())
            node.sideTap.retarget(plan.sideDelay[i]);
        else
            node.sideTap = DelayTap{plan.sideDelay[i]};  // read at once so far: nothing to fade from
        if (node.sideTap.active()) {
            needs(node.sideChain, node.sideTap);
            if (node.sideLeft.size() < frames) node.sideLeft.resize(frames, 0.0f);
            if (node.sideRight.size() < frames) node.sideRight.resize(frames, 0.0f);
        }
        // The node's own latency, capped at kMaxAlignDelay, sets the pass line that, as noted
        // above, hands on a bypassed or restarting plug-in's input.
        const std::uint32_t own = std::min(timings[i].latency, kMaxAlignDelay);
        if (node.passLine.inUse())
            node.passTap.retarget(own);  // fades from the history it has
        else
            node.passTap = DelayTap{own};  // no history yet to fade from
        node.passLine.plan(node.passTap.longest(), frames);
    }
    // Each node's history ring is sized for the latest read of its output; a longest delay of 0
    // frees it.
    for (std::size_t i = 0; i < n; ++i) nodes_[i].history.plan(longest[i], frames);
    inputHistory_.plan(inputLongest, frames);
    if (tapLeft_.size() < frames) tapLeft_.resize(frames, 0.0f);
    if (tapRight_.size() < frames) tapRight_.resize(frames, 0.0f);
}

std::int32_t NodeGraph::forwardOutputChanges(const RestartService& forward) {
    std::vector<InstanceRef> waiting;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // References are collected under the lock, and forward runs without it.
        for (GraphNode& node : nodes_)
            if (node.instance && node.instance->outputChanges.waiting()) waiting.push_back(node.instance.share());
    }
    std::int32_t forwarded = 0;
    // Returns the sum of forward's results.
    for (const InstanceRef& instance : waiting) forwarded += forward(*instance);
    return forwarded;
}

bool NodeGraph::serviceRestarts(const RestartService& service) {
    // Park every node whose plug-in asked; the references keep the instances
    // alive should their nodes be removed meanwhile.
    std::vector<InstanceRef> parked;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (GraphNode& node : nodes_) {
            vst3host::HostedInstance* instance = node.instance.get();
            // A node that is already restarting is skipped, so that no request is serviced twice
            // at once.
            if (instance == nullptr || node.restarting ||
                instance->restartRequests.load(std::memory_order_acquire) == 0)
                continue;
            node.restarting = 1;
            parked.push_back(node.instance.share());
        }
    }
    if (parked.empty()) return false;
    // No block runs these plug-ins now: the renderer read the flags under the lock.
    std::vector<std::int32_t> acted(parked.size(), 0);
    std::vector<std::int32_t> parameterCounts(parked.size(), 0);
    // Service calls and parameter counts run with the lock released.
    for (std::size_t i = 0; i < parked.size(); ++i) {
        acted[i] = service(*parked[i]);
        parameterCounts[i] = vst3host::parameterCount(*parked[i]);
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (GraphNode& node : nodes_) {
            if (!node.restarting) continue;
            for (std::size_t i = 0; i < parked.size(); ++i) {
                vst3host::HostedInstance* instance = parked[i].get();
                // Each parked instance is matched to the node that still holds it.
                if (node.instance.get() != instance) continue;
                node.restarting = 0;
                // A service result of 0 only clears the restarting flag.
                if (acted[i] == 0) break;
                // Asked to reload its component, yet holding neither a processor nor an isolated
                // link, means the reload failed.
                if ((acted[i] & vst3::kReloadComponent) != 0 && instance->processor == nullptr &&
                    instance->isolated == nullptr) {  // did not load again
                    node.failed = 1;
                    node.error = "the plug-in could not be reloaded";
                }
                // An out-of-process plug-in whose process ended fails its
                // node, which keeps its last saved state for a restart.
                if ((acted[i] & vst3host::kHostProcessEnded) != 0) {
                    node.failed = 1;
                    node.error = "plug-in crashed: " + node.name;
                }

                // The latency, tail and parameter count are read again, since a restart can change
                // them.
                node.latency = instance->latency;
                node.tail = instance->tail;
                node.parameterCount = parameterCounts[i];
                changed = true;
                break;
            }
        }
        if (changed) {
            planLocked();  // the paths re-align to the new latencies
            bumpGeneration();
        }
    }
    return changed;
}

// ---- snapshot ------------------------------------------------------------

void NodeGraph::publishSnapshotLocked() {
    // The snapshot is built whole before a single release store publishes it.
    auto next = std::make_shared<GraphSnapshot>();
    next->generation = generation_.load(std::memory_order_relaxed);
    next->cables = cables_;
    next->nodes.resize(nodes_.size());
    next->meters.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const GraphNode& node = nodes_[i];
        NodeSummary& s = next->nodes[i];
        s.name = node.name;
        s.vendor = node.vendor;
        s.path = node.path;
        s.kind = node.kind;
        s.classId = node.classId;
        s.error = node.error;
        s.bypass = node.bypass;
        s.failed = node.failed;
        s.parameterCount = node.parameterCount;
        s.latency = node.latency;
        s.tail = node.tail;
        s.isolated = node.isolated;
        // The meters handle is shared, not copied, so summary reads the node's current peaks.
        next->meters.push_back(node.meters);
    }
    snapshot_.store(std::move(next), std::memory_order_release);
}

bool GraphSnapshot::summary(std::int32_t index, NodeSummary& out) const {
    // A negative or past-the-end index returns false and leaves out untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes.size()) return false;
    const std::size_t i = static_cast<std::size_t>(index);
    out = nodes[i];
    const NodeMeters& live = *meters[i];
    // The loads are relaxed, so each value is current on its own but not as a set with the others.
    out.inputPeak = live.inputPeak.load(std::memory_order_relaxed);
    out.outputPeak = live.outputPeak.load(std::memory_order_relaxed);
    out.failureCount = live.failureCount.load(std::memory_order_relaxed);
    return true;
}

}  // namespace zel
