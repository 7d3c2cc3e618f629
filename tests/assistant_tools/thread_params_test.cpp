// A channel plug-in lives on an instance thread of its own: the tools' reads
// and writes of its parameters are made on that thread. Windows only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <vector>

#include "tests/assistant_tools/tool_harness.h"
#include "vst3host/instance_thread.h"

using tooltest::call;

TEST(ThreadParams, ChannelPlugInIsReachedOnItsOwnThread) {
    tooltest::installTestModules();
    zel::InstanceContext& ctx = tooltest::primary();
    tooltest::reset(ctx);
    // Passing nullptr restores the default loader, which undoes any earlier loadChannelsHere made
    // in the same process.
    zel::setChannelLoader(nullptr);  // the default: an instance thread per channel plug-in
    std::string error;
    ASSERT_TRUE(ctx.mixer->loadChannelPlugin(4, tooltest::gainModulePath(), "", "", nullptr, error)) << error;

    DWORD ownerThread = 0;
    DWORD jobThread = 0;
    ASSERT_TRUE(ctx.mixer->withChannelInstance(4, [&](vst3host::HostedInstance& in) {
        ASSERT_NE(in.thread, nullptr);
        // The owner thread is read before the job runs. The job records the thread it ran on, and
        // the last argument bounds the wait for it.
        ownerThread = in.thread->threadId.load();
        EXPECT_TRUE(vst3host::runOnInstanceThread(
            in, [&](vst3host::HostedInstance&) { jobThread = GetCurrentThreadId(); }, 5000));
    }));
    EXPECT_NE(ownerThread, GetCurrentThreadId());
    EXPECT_EQ(jobThread, ownerThread);

    // The value is set through display text, and the result echoes the plug-in's own formatting of
    // it.
    const zel::JsonValue set = call(&ctx, "set_plugin_parameter", R"({"channel":4,"name":"Gain","text":"-6 dB"})");
    EXPECT_TRUE(zel::boolMember(set, "accepted", false)) << zel::writeJson(set);
    EXPECT_EQ(zel::stringMember(set, "display", ""), "-6.00 dB");
    const zel::JsonValue params = call(&ctx, "get_plugin_parameters", R"({"channel":4})");
    ASSERT_EQ(params.find("parameters")->items.size(), 1u) << zel::writeJson(params);
    EXPECT_EQ(zel::stringMember(params.find("parameters")->items[0], "display", ""), "-6.00 dB");

    // Two blocks of a steady 0.5 are processed, and the level is taken from the last sample. A
    // gain of -6 dB gives about 0.2506, and 20·log10(0.2506/0.5) ≈ -6.0.
    std::vector<float> in(64, 0.5f), out(64);
    ASSERT_TRUE(ctx.mixer->processChannelStrip(4, in.data(), nullptr, out.data(), nullptr, 64));
    ASSERT_TRUE(ctx.mixer->processChannelStrip(4, in.data(), nullptr, out.data(), nullptr, 64));
    EXPECT_NEAR(20.0 * std::log10(out[63] / 0.5), -6.0, 1e-3);
    // This resets the shared primary context so that later tests start from an empty state.
    tooltest::reset(ctx);
}
