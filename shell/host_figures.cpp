#include "shell/host_figures.h"

#include "mixer/instance_context.h"
#include "vst3host/hosted_instance.h"

namespace zel {

namespace {

// How long a restart waits for a plug-in's own thread (a reload loads it again).
constexpr std::int32_t kRestartCallTimeoutMs = 20000;

std::int32_t serviceOnOwnThread(vst3host::HostedInstance& instance) {
    std::int32_t acted = 0;
    vst3host::runOnInstanceThread(
        instance, [&](vst3host::HostedInstance& own) { acted = vst3host::serviceRestart(own); }, kRestartCallTimeoutMs);
    return acted;
}

std::int32_t forwardOnOwnThread(vst3host::HostedInstance& instance) {
    std::int32_t forwarded = 0;
    vst3host::runOnInstanceThread(
        instance, [&](vst3host::HostedInstance& own) { forwarded = vst3host::forwardOutputChanges(own); },
        kRestartCallTimeoutMs);
    return forwarded;
}

// The channels whose strips this instance runs: all eight when it sums the
// mixer, its own when it is a channel instance, none otherwise.
template <class Action>
void forProcessedChannels(InstanceContext& context, Action action) {
    if (context.mixer == nullptr) return;
    const std::int32_t role = context.mixerRole.load(std::memory_order_relaxed);
    if (role == kRoleSumming) {
        for (std::int32_t k = 0; k < kMixerChannels; ++k) action(k);
    } else if (role == kRoleChannel) {
        action(context.channel.load(std::memory_order_relaxed));
    }
}

}  // namespace

PathFigures instanceFigures(InstanceContext& context) {
    PathFigures strips;
    if (context.mixer != nullptr) {
        const std::int32_t role = context.mixerRole.load(std::memory_order_relaxed);
        if (role == kRoleSumming)
            strips = context.mixer->sumFigures();
        else if (role == kRoleChannel)
            strips = context.mixer->stripFigures(context.channel.load(std::memory_order_relaxed));
    }
    return inSeries(strips, context.graph.hostFigures());
}

void serviceHostedRestarts(InstanceContext& context) {
    // Output changes first: a controller may answer one with a restart request.
    context.graph.forwardOutputChanges(&forwardOnOwnThread);
    context.graph.serviceRestarts(&serviceOnOwnThread);
    forProcessedChannels(context, [&](std::int32_t k) {
        context.mixer->forwardChannelOutputChanges(k, &forwardOnOwnThread);
        context.mixer->serviceChannelRestart(k, &serviceOnOwnThread);
    });
}

}  // namespace zel
