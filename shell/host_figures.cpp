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

// A channel strip's figures: its plug-in's latency, and that latency plus
// its tail as the strip's ringing; nothing while bypassed or failed.
PathFigures channelFigures(Mixer& mixer, std::int32_t channel) {
    ChannelSnapshot snapshot;
    if (!mixer.channelSnapshot(channel, snapshot) || snapshot.bypass || snapshot.failed) return {};
    PathFigures own;
    mixer.withChannelInstance(channel, [&](vst3host::HostedInstance& instance) {
        const auto latency = static_cast<std::uint32_t>(instance.latency > 0 ? instance.latency : 0);
        own = inSeries(PathFigures{latency, latency}, PathFigures{0, instance.tail});
    });
    return own;
}

}  // namespace

PathFigures instanceFigures(InstanceContext& context) {
    PathFigures strips;
    forProcessedChannels(context, [&](std::int32_t k) { strips = inParallel(strips, channelFigures(*context.mixer, k)); });
    return inSeries(strips, context.graph.hostFigures());
}

void serviceHostedRestarts(InstanceContext& context) {
    context.graph.serviceRestarts(&serviceOnOwnThread);
    forProcessedChannels(context, [&](std::int32_t k) {
        context.mixer->withChannelInstance(k, [](vst3host::HostedInstance& instance) {
            if (instance.restartRequests.load(std::memory_order_acquire) != 0) serviceOnOwnThread(instance);
        });
    });
}

}  // namespace zel
