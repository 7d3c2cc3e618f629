// One hosted VST 3 plug-in: its component, audio processor and (optional) edit
// controller, the host-side objects it was given, its pending parameter
// changes and the trace of its last load; and the operations the graph, the
// mixer and the assistant's tools use on it. Owned by exactly one graph node
// or mixer channel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vst3host/output_queue.h"

namespace vst3 {
class IComponent;
class IAudioProcessor;
class IEditController;
class IConnectionPoint;
class IPlugView;
}  // namespace vst3

namespace vst3host {

// A processor class ID: 16 bytes in the COM-compatible byte order.
using ClassId = std::array<std::uint8_t, 16>;

// The thread that owns an instance loaded with threaded hosting.
struct InstanceThread;

class MessageProxy;
class InstanceHandler;
class ParamChanges;

// The link to the process of its own that runs a plug-in out of the DAW's
// process (vst3host/isolated_instance.h).
struct IsolatedLink;

// A restart flag of the hosting layer's own, above the standard's: an
// out-of-process plug-in's host process ended (crashed, or was ended after
// it hung). serviceRestart answers it, and the owner fails the node.
constexpr std::int32_t kHostProcessEnded = 1 << 24;

// Pending parameter changes kept between two processing blocks; later ones are dropped.
constexpr std::int32_t kMaxPendingChanges = 256;
// Audio buses passed per direction in a processing call.
constexpr std::int32_t kMaxProcessBuses = 8;

// getTailSamples' value for a plug-in that never falls silent (vst3::kInfiniteTail).
constexpr std::uint32_t kInfiniteTail = 0xFFFFFFFFu;

// What a hosted plug-in tells about one of its parameters.
struct ParameterDescription {
    std::uint32_t id = 0;
    std::string title;  // UTF-8
    std::string units;  // UTF-8
    std::int32_t stepCount = 0;
    double defaultValue = 0.0;  // normalised
    std::int32_t flags = 0;
    double currentValue = 0.0;  // normalised
};

struct PendingChange {
    std::uint32_t id = 0;
    double value = 0.0;  // normalised
};

// Left and right source buffers of an input bus above 0 (right may be null).
struct SideInput {
    const float* left = nullptr;
    const float* right = nullptr;
};

struct HostedInstance {
    HostedInstance() = default;
    ~HostedInstance();  // unloads first
    HostedInstance(const HostedInstance&) = delete;
    HostedInstance& operator=(const HostedInstance&) = delete;

    vst3::IComponent* component = nullptr;       // counted
    vst3::IAudioProcessor* processor = nullptr;  // counted
    vst3::IEditController* controller = nullptr; // counted, may be null
    vst3::IConnectionPoint* componentPoint = nullptr;   // counted, may be null
    vst3::IConnectionPoint* controllerPoint = nullptr;  // counted, may be null
    MessageProxy* proxyToController = nullptr;  // "ctrl<-comp"
    MessageProxy* proxyToComponent = nullptr;   // "comp<-ctrl"
    InstanceHandler* handler = nullptr;
    ParamChanges* changes = nullptr;     // made at the first processing call (the load's probe block)
    ParamChanges* outChanges = nullptr;  // the plug-in's output changes of a block; made with `changes`
    // The last value of each output change of a block, queued by the audio
    // thread for the controller (forwardOutputChanges); `outputDrain`
    // serialises the readers and is never taken on the audio thread.
    OutputQueue outputChanges;
    std::mutex outputDrain;

    std::mutex lock;  // guards pending only; the audio thread never waits for it
    std::array<PendingChange, kMaxPendingChanges> pending{};
    std::int32_t pendingCount = 0;
    // Set (under `lock`) when a change is queued, cleared by the block that
    // takes the changes: the audio thread tries the lock only when it is set.
    std::atomic<bool> pendingQueued{false};

    InstanceThread* thread = nullptr;  // owning instance thread, or none
    // Set when the plug-in runs in a process of its own: every operation
    // below then goes to that process, and the pointers above stay null.
    IsolatedLink* isolated = nullptr;  // owned
    // Slot of the crash memory's marker file (vst3host/crash_memory.h) held
    // by an in-process instance, or -1.
    std::int32_t crashMark = -1;
    std::uint32_t ownerThreadId = 0;   // thread that ran the staged load
    std::string path;                  // module path of the last successful load
    ClassId classId{};                 // class of the last successful load
    std::string loadTrace;             // trace of the last load

    double sampleRate = 48000.0;
    std::int32_t maxBlock = 512;
    // Samples reported at load or at the last restart. Written by the thread
    // that services the plug-in while its owner (graph or mixer) holds its
    // lock; read under that lock.
    std::int32_t latency = 0;
    std::uint32_t tail = 0;  // getTailSamples the same way; kInfiniteTail: never silent
    // Restart flags (vst3::RestartFlags) the plug-in asked for and the host has not acted on yet.
    // Set from any thread (the plug-in may ask on its audio thread); taken by
    // serviceRestart.
    std::atomic<std::int32_t> restartRequests{0};
    bool active = false;
    bool processing = false;
    std::int32_t inputBuses = 1;  // audio bus counts, each at least 1
    std::int32_t outputBuses = 1;
    bool mainInputMono = false;   // input bus 0 has one channel
    std::vector<float> scratch;   // silence for unfed inputs and room for unused outputs
    std::array<SideInput, kMaxProcessBuses> sideInputs{};  // entries 1..7 used
};

// Staged load of one class of the module at `path`, set up for stereo 32-bit
// processing in place. On failure `error` holds the reason and the record is
// left empty, with the trace of the attempt.
bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId& classId,
                  double sampleRate, std::int32_t blockSize, std::string& error);
void unloadInstance(HostedInstance& instance);

// Runs the plug-in over the buffers in place (right may be null), in sub-blocks
// of at most the load's block size. Audio thread: no waiting, no allocation
// once the buffers have grown.
bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames);
// Feeds input bus 1..7 on the next processing calls; null left means none.
void setSideInput(HostedInstance& instance, std::int32_t bus, const float* left, const float* right);

// Acts on the restart requests the plug-in made, the way a host does: a
// latency change deactivates and reactivates it and reads its latency and
// tail again; a parameter change is only taken (the caller re-reads the
// parameters); a reload request saves its state, closes its editor, loads the
// same class again and restores the state. Call it on the thread the plug-in
// lives on (runOnInstanceThread) while its owner's lock keeps the audio
// thread out of processInstance. Returns the flags it acted on.
std::int32_t serviceRestart(HostedInstance& instance);

// Hands the output parameter changes the plug-in reported while processing to
// its edit controller (setParamNormalized, the last value of each), as a DAW
// does; a controller may answer with a restart request (a plug-in framework
// may report a new latency that way). Call it on the plug-in's own thread
// (runOnInstanceThread), never on the audio thread. Returns how many changes
// it handed on.
std::int32_t forwardOutputChanges(HostedInstance& instance);

// Runs `job` with the instance on the thread the plug-in lives on: at once
// when it has no instance thread or the caller is that thread; otherwise the
// job is posted to that thread and waited for up to `timeoutMs`. False when
// it did not run (the thread is gone or did not answer in time; the job is
// then dropped). The caller keeps the instance alive during the call.
bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job,
                         std::int32_t timeoutMs);

// Parameters; all need a controller (without one: 0, false or empty text).
// A plug-in that lives on an instance thread is called on that thread.
std::int32_t parameterCount(HostedInstance& instance);
bool describeParameter(HostedInstance& instance, std::int32_t index, ParameterDescription& out);
bool setParameter(HostedInstance& instance, std::uint32_t id, double value);
bool setParameterFromText(HostedInstance& instance, std::uint32_t id, const std::string& text);
std::string parameterText(HostedInstance& instance, std::uint32_t id, double value);
std::string currentParameterText(HostedInstance& instance, std::uint32_t id);
bool findParameter(HostedInstance& instance, const std::string& text, std::uint32_t& id,
                   std::int32_t& index);
// Queues a change for the next processing block (dropped when 256 are pending).
void queueParameterChange(HostedInstance& instance, std::uint32_t id, double value);

// The plug-in's component and controller state as Base64 text, and back.
bool saveInstanceState(HostedInstance& instance, std::string& text);
bool restoreInstanceState(HostedInstance& instance, const std::string& text);

// The controller's editor view that supports "HWND" (counted), or null.
vst3::IPlugView* createEditorView(HostedInstance& instance);

// Threaded hosting: loads on an instance thread of its own and waits up to
// `timeoutMs`. Null on failure (with `error`; `busy` when another load runs).
InstanceThread* loadOnInstanceThread(const std::string& path, const ClassId& classId,
                                     double sampleRate, std::int32_t blockSize,
                                     std::string& error, bool& busy, std::int32_t timeoutMs);
// Out-of-process hosting: starts a plug-in host process (ZELPluginHost.exe in
// the bundle) and loads the class there. The instance is used like any other;
// a crash or hang of the plug-in ends only that process. Null on failure,
// with `error`. `name` is the plug-in's name for the log and failure texts.
HostedInstance* loadIsolatedInstance(const std::string& path, const ClassId& classId, const std::string& name,
                                     double sampleRate, std::int32_t blockSize, std::string& error);

// The instance an instance thread owns.
HostedInstance* threadInstance(InstanceThread* thread);

// Gives an instance up: one that lives on an instance thread has that thread
// asked to quit (which unloads it there); any other is unloaded and destroyed
// at once on the calling thread. Null is ignored.
void releaseInstance(HostedInstance* instance);

// Asks every instance thread to quit and waits up to `timeoutMs` for all of
// them together (module shutdown). Returns how many are still running.
std::int32_t stopInstanceThreads(std::int32_t timeoutMs);
// Whether the calling thread is an instance thread.
bool isInstanceThread();

}  // namespace vst3host
