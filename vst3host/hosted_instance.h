// One hosted VST 3 plug-in as the node graph (and later the mixer) sees it:
// the load, the processing call, the parameter operations and the release.
// The hosting implementation defines these functions; until it exists the
// product links the placeholder, in which every load fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vst3host {

// A processor class ID: 16 bytes in the COM-compatible byte order.
using ClassId = std::array<std::uint8_t, 16>;

// The thread that owns an instance loaded with threaded hosting.
struct InstanceThread;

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

// The hosting implementation adds the plug-in's interfaces and its other
// bookkeeping here; the fields below are the ones its users read.
struct HostedInstance {
    HostedInstance() = default;
    ~HostedInstance();  // unloads first
    HostedInstance(const HostedInstance&) = delete;
    HostedInstance& operator=(const HostedInstance&) = delete;

    InstanceThread* thread = nullptr;  // owning instance thread, or none
    std::int32_t latency = 0;          // samples reported at load
};

// Staged load of one class of the module at `path`, set up for stereo 32-bit
// processing in place. On failure `error` holds the reason and the record is
// left empty.
bool loadInstance(HostedInstance& instance, const std::string& path, const ClassId& classId,
                  double sampleRate, std::int32_t blockSize, std::string& error);
void unloadInstance(HostedInstance& instance);

// Runs the plug-in over the buffers in place (right may be null). Audio thread.
bool processInstance(HostedInstance& instance, float* left, float* right, std::int32_t frames);
// Feeds input bus 1..7 on the next processing calls; null left means none.
void setSideInput(HostedInstance& instance, std::int32_t bus, const float* left, const float* right);

std::int32_t parameterCount(HostedInstance& instance);
bool describeParameter(HostedInstance& instance, std::int32_t index, ParameterDescription& out);
bool setParameter(HostedInstance& instance, std::uint32_t id, double value);
bool setParameterFromText(HostedInstance& instance, std::uint32_t id, const std::string& text);
std::string parameterText(HostedInstance& instance, std::uint32_t id, double value);
bool findParameter(HostedInstance& instance, const std::string& text, std::uint32_t& id,
                   std::int32_t& index);

// Threaded hosting: loads on an instance thread of its own and waits up to
// `timeoutMs`. Null on failure (with `error`; `busy` when another load runs).
InstanceThread* loadOnInstanceThread(const std::string& path, const ClassId& classId,
                                     double sampleRate, std::int32_t blockSize,
                                     std::string& error, bool& busy, std::int32_t timeoutMs);
// The instance an instance thread owns.
HostedInstance* threadInstance(InstanceThread* thread);

// Gives an instance up: one that lives on an instance thread has that thread
// asked to quit (which unloads it there); any other is unloaded and destroyed
// at once on the calling thread. Null is ignored.
void releaseInstance(HostedInstance* instance);

}  // namespace vst3host
