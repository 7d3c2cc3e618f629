// The state of one plug-in instance, shared by its processor, its controller,
// its editor and the assistant's tools: its graph, its rack, its session and
// the session's mixer, its peer id, mixer role and channel, and its wake-up
// window. The process-wide registry of live contexts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "mixer/edit_history.h"
#include "mixer/mixer.h"
#include "mixer/rack.h"

namespace zel {

class AnalyzerProcessor;
struct Session;

// Mixer roles.
constexpr std::int32_t kRoleSumming = 0;
constexpr std::int32_t kRoleChannel = 1;
constexpr std::int32_t kRoleNeither = 2;

struct InstanceContext {
    Session* session = nullptr;
    NodeGraph graph;
    Mixer* mixer = nullptr;  // the session's
    Rack rack;               // guarded by documentLock
    std::atomic<std::uint64_t> peerId{0};
    // Read by the audio thread; changed by the session under its lock.
    std::atomic<std::int32_t> mixerRole{kRoleSumming};
    std::atomic<std::int32_t> channel{0};
    bool isPrivate = false;  // has a session of its own (made on an instance thread)
    bool first = false;      // the first context created in the process: owns the rack file
    bool stateApplied = false;
    std::string lastAppliedText;
    bool controllerAttached = false;
    // Held by the processor and by a paired controller; changed under the
    // registry lock.
    std::int32_t referenceCount = 1;
    // Set and cleared by the processor itself; read by other threads (the
    // offline render) only under processorLock.
    AnalyzerProcessor* processor = nullptr;
    std::mutex processorLock;
    std::recursive_mutex documentLock;
    std::atomic<void*> wakeWindow{nullptr};
    std::atomic<std::uint8_t> draining{0};
    std::atomic<std::uint64_t> publishCount{0};
    std::atomic<std::int32_t> drainCount{0};
    std::int32_t publishedChannel = -1;  // under the session lock
    EditHistory history;  // undo and redo of this instance's rack
};

// Makes a new context (count 1): registers it, joins the session (a private
// one on an instance thread), loads the rack file for the process's first
// context, publishes and arms the wake-up window.
InstanceContext* createContext();
// The same, taking `id` as its peer id.
InstanceContext* createContextWithId(std::uint64_t id);
// Drops one reference; the last one unregisters the context, clears its
// graph, leaves the session and destroys it.
void releaseContext(InstanceContext* context);
// Adds a reference to a live context.
void retainContext(InstanceContext* context);
// The live context with this peer id, or null.
InstanceContext* findContextById(std::uint64_t id);
// The live context with this id, or a new one that takes it.
InstanceContext* findOrCreateContextById(std::uint64_t id);
// The oldest live context that no controller is attached to, or null.
InstanceContext* firstUnattachedContext();
// The live contexts in creation order, copied under the registry lock.
std::vector<InstanceContext*> snapshotContexts();
// Runs `action` on the live context with this id while holding a reference
// to it; false when there is none.
bool withContext(std::uint64_t id, void (*action)(InstanceContext&));

// Tells whether the calling thread is a hosted plug-in's instance thread;
// contexts made there get a private session. Set by the hosting layer.
using InstanceThreadProbe = bool (*)();
void setInstanceThreadProbe(InstanceThreadProbe probe);

// Rebuilds the live graph from the context's rack: built-in and plug-in
// slots in order (missing class ids resolved from the module and written back
// into the rack), bypass and side-chain from the slots, then the rack's edges,
// or a serial chain when it has none.
void rebuildGraphFromRack(InstanceContext& context);

}  // namespace zel
