// What only the fake modules of the native build can show: stepped
// parameters with choices, a plug-in without parameters, a module without an
// audio class, a failed load, and a plug-in whose name holds "pan".
#include <gtest/gtest.h>

#include "graph/builtin_param.h"
#include "tests/assistant_tools/tool_harness.h"

using tooltest::call;
using tooltest::errorOf;
using tooltest::number;

namespace {

using FakeModules = tooltest::ModulesTest;

}  // namespace

TEST_F(FakeModules, SteppedParametersCarryTheirChoices) {
    ASSERT_TRUE(zel::boolMember(call(&ctx, "insert_plugin", R"({"query":"fakegain"})"), "inserted", false));
    const zel::JsonValue params = call(&ctx, "get_plugin_parameters", R"({"slot":0})");
    const auto& list = params.find("parameters")->items;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(number(list[1], "steps"), 24.0);
    ASSERT_NE(list[1].find("choices"), nullptr);
    EXPECT_EQ(list[1].find("choices")->items.size(), 25u);
    EXPECT_EQ(list[1].find("choices")->items[24].string, "mode 24");
    EXPECT_EQ(number(list[2], "steps"), 25.0);
    EXPECT_EQ(list[2].find("choices"), nullptr);
    EXPECT_EQ(list[0].find("steps"), nullptr);
    const zel::JsonValue paged = call(&ctx, "get_plugin_parameters", R"({"slot":0,"offset":1,"limit":1})");
    EXPECT_EQ(number(paged, "matched"), 3.0);
    ASSERT_EQ(paged.find("parameters")->items.size(), 1u);
    EXPECT_EQ(zel::stringMember(paged.find("parameters")->items[0], "title", ""), "Mode");
    const zel::JsonValue mode = call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"mode","text":"12"})");
    EXPECT_EQ(zel::stringMember(mode, "display", ""), "mode 12");
    EXPECT_EQ(number(mode, "id"), 5.0);
}

TEST_F(FakeModules, OddModules) {
    ASSERT_TRUE(zel::boolMember(call(&ctx, "insert_plugin", R"({"query":"empty"})"), "inserted", false));
    EXPECT_EQ(zel::writeJson(call(&ctx, "get_plugin_parameters", R"({"slot":0})")),
              R"({"slot":0,"name":"Empty Effect","parameterCount":0,"matched":0,"offset":0,"parameters":[],)"
              R"("note":"this plugin exposes no VST3 parameters to the host"})");
    EXPECT_EQ(errorOf(call(&ctx, "insert_plugin", R"({"query":"expander"})")), "module has no audio class: unknown");
    EXPECT_EQ(ctx.graph.nodeCount(), 1);
    // A failed load keeps its slot (in the graph and in the rack) and says why.
    const zel::JsonValue failed = call(&ctx, "insert_plugin", R"({"query":"fails to"})");
    EXPECT_EQ(zel::writeJson(failed),
              R"({"inserted":false,"slot":1,"name":"Fails To Load","vendor":"Fakes","parameters":0,)"
              R"("latencySamples":0,"error":"fake: module does not load"})");
    EXPECT_EQ(ctx.rack.slots.size(), 2u);
    // "SPAN" is that plug-in, not the built-in pan.
    const zel::JsonValue span = call(&ctx, "insert_plugin", R"({"query":"SPAN"})");
    EXPECT_EQ(zel::stringMember(span, "name", ""), "SPAN");
    EXPECT_EQ(span.find("builtin"), nullptr);
}
