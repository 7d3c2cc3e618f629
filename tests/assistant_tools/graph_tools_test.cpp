// Graph tools on a real instance context with the built-in nodes: edits
// checked through the graph, the rack and the rendered audio; the editor
// hand-over; another track of a session; and calls that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assistant/editor_bridge.h"
#include "graph/builtin_param.h"
#include "tests/assistant_tools/tool_harness.h"

using tooltest::call;
using tooltest::errorOf;
using tooltest::number;

namespace {

// Every test shares the harness's primary context. Resetting it before and after each test keeps
// nodes, cables and rack slots from leaking into the next test.
class GraphTools : public ::testing::Test {
protected:
    void SetUp() override { tooltest::reset(ctx); }
    void TearDown() override { tooltest::reset(ctx); }
    zel::InstanceContext& ctx = tooltest::primary();
};

// A gain node wired between the terminals.
void wiredGain(zel::InstanceContext& ctx) {
    // Leaves slot 0 holding a gain at its default, with the only path Audio Input (-1) → slot 0 →
    // Audio Output (-2). A fatal assertion here returns only from this helper, not from the
    // calling test.
    ASSERT_EQ(errorOf(call(&ctx, "insert_plugin", R"({"query":"Volume"})")), "");
    ASSERT_TRUE(zel::boolMember(call(&ctx, "connect_nodes", R"({"from":-1,"to":0})"), "connected", false));
    ASSERT_TRUE(zel::boolMember(call(&ctx, "connect_nodes", R"({"from":0,"to":-2})"), "connected", false));
}

}  // namespace

TEST_F(GraphTools, InsertGainSetMinusSixDecibelsRendersMinusSix) {
    // "volume" selects the gain built-in. The reply names the node 增益 and lists the text forms
    // that set_plugin_parameter accepts.
    const zel::JsonValue inserted = call(&ctx, "insert_plugin", R"({"query":"volume"})");
    EXPECT_EQ(zel::writeJson(inserted),
              R"({"inserted":true,"slot":0,"name":"增益","vendor":"ZEL","builtin":true,"parameters":1,)"
              R"("latencySamples":0,"note":"native node - one parameter, set it with set_plugin_parameter (text )"
              R"~(\"-6 dB\" / \"L30\" / \"Center\")"})~");
    // A new node starts unconnected: nothing reaches the output yet.
    EXPECT_EQ(ctx.graph.getCables().size(), 0u);
    // The reply holds exactly connected, from and to, with no error member.
    EXPECT_EQ(call(&ctx, "connect_nodes", R"({"from":-1,"to":0})").members.size(), 3u);
    EXPECT_EQ(zel::writeJson(call(&ctx, "connect_nodes", R"({"from":0,"to":-2})")),
              R"({"connected":true,"from":0,"to":-2})");
    // Levels are in dB. With the gain at its default of 0.5, the signal passes at 0 dB.
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, 0.0, 1e-4);

    const zel::JsonValue set = call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"gain","text":"-6 dB"})");
    // The shown pairs fit dB = 48 × (value − 0.5): -6 dB gives 0.375, 0.75 gives +12 dB, and 0.5
    // is 0 dB.
    EXPECT_EQ(zel::writeJson(set), R"({"slot":0,"id":0,"value":0.375,"display":"-6.0 dB","accepted":true})");
    const tooltest::Levels levels = tooltest::renderLevels(ctx.graph);
    // Both channels drop by the same 6 dB.
    EXPECT_NEAR(levels.left, -6.0, 1e-3);
    EXPECT_NEAR(levels.right, -6.0, 1e-3);

    // The rack follows: slot, value and cables, also in the rack file.
    {
        // The rack is read while holding the document lock.
        std::lock_guard<std::recursive_mutex> document(ctx.documentLock);
        ASSERT_EQ(ctx.rack.slots.size(), 1u);
        EXPECT_EQ(ctx.rack.slots[0].builtin, zel::kGainNode);
        EXPECT_FLOAT_EQ(ctx.rack.slots[0].param, 0.375f);
        // Edges are stored in the order they were connected, as {from, to}.
        EXPECT_EQ(ctx.rack.edges, (std::vector<zel::RackEdge>{{-1, 0}, {0, -2}}));
    }
    // The serialised state carries the same kind and value.
    EXPECT_NE(tooltest::worldState(ctx).find(R"("builtin":1,"param":0.375)"), std::string::npos);

    // By value, by id.
    EXPECT_EQ(zel::writeJson(call(&ctx, "set_plugin_parameter", R"({"slot":0,"id":0,"value":0.75})")),
              R"({"slot":0,"id":0,"value":0.75,"display":"+12.0 dB","accepted":true})");
    // +12 dB at 0.75, as the mapping above gives.
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, 12.0, 1e-3);
}

TEST_F(GraphTools, PanBypassDisconnectRemove) {
    wiredGain(ctx);
    ASSERT_EQ(errorOf(call(&ctx, "insert_plugin", R"({"query":"pan"})")), "");  // appended at slot 1
    // Drops the direct cable, so the signal reaches the output only through the pan node.
    ASSERT_EQ(errorOf(call(&ctx, "disconnect_nodes", R"({"from":0,"to":-2})")), "");
    call(&ctx, "connect_nodes", R"({"from":0,"to":1})");
    call(&ctx, "connect_nodes", R"({"from":1,"to":-2})");
    EXPECT_TRUE(zel::boolMember(call(&ctx, "set_plugin_parameter", R"({"slot":1,"name":"Pan","text":"L100"})"),
                                "accepted", false));
    tooltest::Levels levels = tooltest::renderLevels(ctx.graph);
    // Hard left takes the right channel below -60 dB.
    EXPECT_LT(levels.right, -60.0);
    EXPECT_NEAR(levels.left, 0.0, 1e-4);  // hard left keeps the left side as it is

    EXPECT_EQ(zel::writeJson(call(&ctx, "bypass_plugin", R"({"slot":1,"bypass":true})")), R"({"slot":1,"bypass":true})");
    // Bypassing the pan brings the right channel back to 0 dB, and the rack records the flag.
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).right, 0.0, 1e-4);
    EXPECT_TRUE(ctx.rack.slots[1].bypass);
    EXPECT_EQ(zel::writeJson(call(&ctx, "bypass_plugin", R"({"slot":1,"bypass":false})")), R"({"slot":1,"bypass":false})");

    EXPECT_EQ(zel::writeJson(call(&ctx, "disconnect_nodes", R"({"from":0,"to":1})")),
              R"({"disconnected":true,"from":0,"to":1})");
    // The second call finds no cable, so disconnected is false and no error member is added.
    EXPECT_EQ(zel::writeJson(call(&ctx, "disconnect_nodes", R"({"from":0,"to":1})")),
              R"({"disconnected":false,"from":0,"to":1})");
    EXPECT_LT(tooltest::renderLevels(ctx.graph).left, -100.0);  // no path to the output any more

    const zel::JsonValue rack = call(&ctx, "get_rack");
    EXPECT_EQ(number(rack, "count"), 2.0);
    // After 0→1 is removed, what remains is the cable into slot 0 and the pan's cable to the
    // output.
    EXPECT_EQ(zel::writeJson(*rack.find("edges")), R"([{"from":-1,"to":0},{"from":1,"to":-2}])");
    EXPECT_EQ(zel::writeJson(rack.find("slots")->items[1]),
              R"({"slot":1,"name":"声像","vendor":"ZEL","bypass":false,"failed":false,"parameters":1,)"
              R"("latencySamples":0,"builtin":true})");

    // Removing slot 0 also drops its cable from Audio Input and moves the pan to slot 0, so the
    // pan's edge 1→-2 becomes 0→-2.
    EXPECT_EQ(zel::writeJson(call(&ctx, "remove_plugin", R"({"slot":0})")),
              R"({"removed":true,"slot":0,"name":"增益","remaining":1})");
    EXPECT_EQ(ctx.rack.slots.size(), 1u);
    EXPECT_EQ(ctx.rack.slots[0].builtin, zel::kPanNode);
    EXPECT_EQ(ctx.rack.edges, (std::vector<zel::RackEdge>{{0, -2}}));
}

TEST_F(GraphTools, InsertPositionsAndLoops) {
    for (int i = 0; i < 3; ++i) call(&ctx, "insert_plugin", R"({"query":"gain"})");
    // An index past the end appends: with three gains present, index 20 lands at slot 3.
    EXPECT_EQ(number(call(&ctx, "insert_plugin", R"({"query":"pan","index":20})"), "slot"), 3.0);
    // A valid index inserts at that position and shifts the later slots up by one.
    EXPECT_EQ(number(call(&ctx, "insert_plugin", R"({"query":"pan","index":1})"), "slot"), 1.0);
    EXPECT_EQ(ctx.rack.slots[1].builtin, zel::kPanNode);
    call(&ctx, "connect_nodes", R"({"from":0,"to":1})");
    // 0→1 already exists, so 1→0 would close a loop and is refused. The reply keeps connected
    // false and gives the reason.
    EXPECT_EQ(zel::writeJson(call(&ctx, "connect_nodes", R"({"from":1,"to":0})")),
              R"({"connected":false,"from":1,"to":0,"error":"invalid connection or it would create a loop"})");
    // Slots above 8 are edited directly.
    for (int i = 0; i < 6; ++i) call(&ctx, "insert_plugin", R"({"query":"trim"})");
    // 3 gains, 2 pans and 6 trims make 11 nodes. The next insert takes slot 11, and the rack grows
    // to 12 slots.
    EXPECT_EQ(ctx.graph.nodeCount(), 11);
    EXPECT_EQ(number(call(&ctx, "insert_plugin", R"({"query":"trim"})"), "slot"), 11.0);
    EXPECT_EQ(ctx.rack.slots.size(), 12u);
}

// An editor that performs the handed-over actions on the graph, as the canvas
// does, and records what it was given.
namespace {
// Copies of every action handed to fakeEditor, and the context whose graph it edits. The test sets
// both before installing the runner.
std::vector<zel::AiAction> editorLog;
zel::InstanceContext* editorContext = nullptr;

// Reports each action as handed over and applies it to the graph itself. The return value says
// whether the graph accepted the change; unknown kinds fail with a reason.
bool fakeEditor(const std::shared_ptr<zel::AiAction>& a, bool& handedOver, std::string& result) {
    handedOver = true;
    editorLog.push_back(*a);
    zel::NodeGraph& g = editorContext->graph;
    switch (a->kind) {
        case zel::kActionConnect: return g.addCable(a->from, a->to);
        case zel::kActionDisconnect: return g.removeCable(a->from, a->to);
        case zel::kActionInsert: return g.insertBuiltin(a->slot, a->builtinKind);
        case zel::kActionRemove: g.removeNode(a->slot); return true;
        case zel::kActionBypass: g.setBypass(a->slot, a->bypass != 0); return true;
        case zel::kActionSetParam: return g.setParam(a->slot, a->paramId, a->value);
        default: result = "unknown action"; return false;
    }
}
}  // namespace

// wiredGain's insert and two connects, then set, bypass and remove, make six actions in all. Each
// one goes through the runner, because only slot 0 is used.
TEST_F(GraphTools, FirstNineSlotsGoThroughTheOpenEditor) {
    editorLog.clear();
    editorContext = &ctx;
    zel::setEditorActionRunner(&fakeEditor);
    wiredGain(ctx);
    EXPECT_TRUE(zel::boolMember(call(&ctx, "set_plugin_parameter", R"({"slot":0,"id":0,"value":0.375})"), "accepted",
                                false));
    EXPECT_EQ(zel::writeJson(call(&ctx, "bypass_plugin", R"({"slot":0,"bypass":true})")), R"({"slot":0,"bypass":true})");
    EXPECT_TRUE(zel::boolMember(call(&ctx, "remove_plugin", R"({"slot":0})"), "removed", false));
    // Removed before the assertions, so a failed check cannot leave the runner installed for later
    // tests.
    zel::setEditorActionRunner(nullptr);
    ASSERT_EQ(editorLog.size(), 6u);
    EXPECT_EQ(editorLog[0].kind, zel::kActionInsert);
    // The insert action names the built-in as "builtin:1", the gain kind.
    EXPECT_EQ(editorLog[0].text1, "builtin:1");
    EXPECT_EQ(editorLog[0].builtinKind, zel::kGainNode);
    EXPECT_EQ(editorLog[1].kind, zel::kActionConnect);
    EXPECT_EQ(editorLog[3].kind, zel::kActionSetParam);
    // The set-parameter action carries the node's name and the normalised value.
    EXPECT_EQ(editorLog[3].text2, "增益");
    EXPECT_DOUBLE_EQ(editorLog[3].value, 0.375);
    EXPECT_EQ(editorLog[5].kind, zel::kActionRemove);
    // The editor's removal left the graph empty.
    EXPECT_EQ(ctx.graph.nodeCount(), 0);
}

namespace {
// Accepts each action but reports failure with a reason, and changes nothing.
bool refusingEditor(const std::shared_ptr<zel::AiAction>&, bool& handedOver, std::string& result) {
    handedOver = true;
    result = "the canvas refused the edit";
    return false;
}
}  // namespace

TEST_F(GraphTools, AnEditorThatDidNotActIsReportedAsSuch) {
    wiredGain(ctx);
    zel::setEditorActionRunner(&refusingEditor);
    // The refusal becomes the reply's error, and the counts describe the graph as it stayed.
    EXPECT_EQ(zel::writeJson(call(&ctx, "remove_plugin", R"({"slot":0})")),
              R"({"removed":false,"slot":0,"name":"增益","remaining":1,"error":"the canvas refused the edit"})");
    EXPECT_EQ(errorOf(call(&ctx, "bypass_plugin", R"({"slot":0,"bypass":true})")), "the canvas refused the edit");
    // Even a cable that would be valid is reported as not connected.
    EXPECT_FALSE(zel::boolMember(call(&ctx, "connect_nodes", R"({"from":-1,"to":-2})"), "connected", true));
    zel::setEditorActionRunner(nullptr);
    // With the runner cleared, the gain from wiredGain is still in the graph.
    EXPECT_EQ(ctx.graph.nodeCount(), 1);
}

TEST_F(GraphTools, ParameterListingPagingAndSearch) {
    wiredGain(ctx);
    // A full listing gives value and display plus the default and its display.
    EXPECT_EQ(zel::writeJson(call(&ctx, "get_plugin_parameters", R"({"slot":0})")),
              R"({"slot":0,"name":"增益","parameterCount":1,"matched":1,"offset":0,"parameters":[)"
              R"({"id":0,"title":"Gain","units":"dB","value":0.5,"display":"+0.0 dB","default":0.5,)"
              R"("defaultDisplay":"+0.0 dB"}]})");
    // namesOnly drops the two default fields but keeps value and display.
    EXPECT_EQ(zel::writeJson(call(&ctx, "get_plugin_parameters", R"({"slot":0,"namesOnly":true})")),
              R"({"slot":0,"name":"增益","parameterCount":1,"matched":1,"offset":0,"parameters":[)"
              R"({"id":0,"title":"Gain","units":"dB","value":0.5,"display":"+0.0 dB"}]})");
    // A search that matches no title returns an empty list with a note that quotes the search text
    // as given.
    EXPECT_EQ(zel::writeJson(call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"THRESH"})")),
              R"({"slot":0,"name":"增益","parameterCount":1,"matched":0,"offset":0,"parameters":[],)"
              R"("note":"no parameter title matched 'THRESH'"})");
    // An offset past the end returns an empty page and no note, while matched still counts every
    // match.
    EXPECT_EQ(zel::writeJson(call(&ctx, "get_plugin_parameters", R"({"slot":0,"offset":10,"limit":0})")),
              R"({"slot":0,"name":"增益","parameterCount":1,"matched":1,"offset":10,"parameters":[]})");
}

// A missing cable end is Audio Input (from) or Audio Output (to), and a
// bypass_plugin call without bypass bypasses the slot.
TEST_F(GraphTools, MissingArgumentsTakeTheirDefaults) {
    // The cases run in order, and each depends on the cables the one before left behind. At first
    // there is no direct Input→Output cable, so the first disconnect reports false. The connect
    // then adds that cable, the next two calls remove it and 0→-2, and the last restores 0→-2.
    wiredGain(ctx);
    struct Case {
        const char* tool;
        const char* args;
        const char* result;
    } cases[] = {
        {"disconnect_nodes", "{}", R"({"disconnected":false,"from":-1,"to":-2})"},
        {"connect_nodes", "{}", R"({"connected":true,"from":-1,"to":-2})"},
        {"disconnect_nodes", R"({"to":-2})", R"({"disconnected":true,"from":-1,"to":-2})"},
        {"disconnect_nodes", R"({"from":0})", R"({"disconnected":true,"from":0,"to":-2})"},
        {"connect_nodes", R"({"from":0})", R"({"connected":true,"from":0,"to":-2})"},
    };
    for (const Case& k : cases) {
        const zel::JsonValue r = call(&ctx, k.tool, k.args);
        EXPECT_EQ(r.find("error"), nullptr) << k.tool << " " << k.args << ": " << zel::writeJson(r);
        EXPECT_EQ(zel::writeJson(r), k.result) << k.tool << " " << k.args;
    }
    // Without a bypass argument the slot is bypassed; passing false turns bypass off again.
    EXPECT_TRUE(zel::boolMember(call(&ctx, "bypass_plugin", R"({"slot":0})"), "bypass", false));
    EXPECT_FALSE(zel::boolMember(call(&ctx, "bypass_plugin", R"({"slot":0,"bypass":false})"), "bypass", true));
}

// Each bad call must leave the whole serialised state unchanged. A huge finite slot number gets
// the range error, while 1e999 gets the finite-number error. Track numbers show one higher in
// messages, so 7 reads "track 8". A value of 1.5 is rejected, not clamped.
TEST_F(GraphTools, BadCallsChangeNothing) {
    wiredGain(ctx);
    // Changes channel 1 first, so the snapshots also cover mixer state that a bad call must not
    // touch.
    call(&ctx, "set_channel", R"({"channel":1,"gainDb":-3,"name":"Kick"})");
    struct Case {
        const char* tool;
        const char* args;
        const char* error;
    } cases[] = {
        {"connect_nodes", "not json", nullptr},
        {"connect_nodes", R"({"from":"-1","to":-2})", "argument 'from' must be a number"},
        {"connect_nodes", R"({"from":1e300,"to":-2})", "'from' must be -1 (Audio Input) or a slot index"},
        {"connect_nodes", R"({"from":-1e300,"to":-2})", "'from' must be -1 (Audio Input) or a slot index"},
        {"connect_nodes", R"({"from":-1,"to":1e999})", "argument 'to' must be a finite number"},
        {"connect_nodes", R"({"from":-1,"to":-1})", "'to' must be -2 (Audio Output) or a slot index"},
        {"connect_nodes", R"({"from":0,"to":0})", "invalid connection or it would create a loop"},
        {"connect_nodes", R"({"from":-1,"to":-2,"track":7})", "track 8 has no plug-in instance in this project"},
        {"disconnect_nodes", R"({"from":5,"to":-2})", "'from' must be -1 (Audio Input) or a slot index"},
        {"disconnect_nodes", R"({"from":-1,"to":3})", "'to' must be -2 (Audio Output) or a slot index"},
        {"remove_plugin", "{}", "missing required argument 'slot'"},
        {"remove_plugin", R"({"slot":1})", "slot out of range"},
        {"remove_plugin", R"({"slot":-1e300})", "slot out of range"},
        {"remove_plugin", R"({"slot":"0"})", "argument 'slot' must be a number"},
        {"bypass_plugin", R"({"slot":0,"bypass":"yes"})", "argument 'bypass' must be true or false"},
        {"bypass_plugin", R"({"slot":3,"bypass":true})", "slot out of range"},
        {"insert_plugin", "{}", "query is required; call list_plugins first"},
        {"insert_plugin", R"({"query":""})", "query is required; call list_plugins first"},
        {"insert_plugin", R"({"query":7})", "argument 'query' must be a string"},
        {"insert_plugin", R"({"query":"no such thing here"})", "no installed VST3 module matches 'no such thing here'"},
        {"insert_plugin", R"({"query":"gain","index":"x"})", "argument 'index' must be a number"},
        {"insert_plugin", R"({"query":"gain","track":6})", "track 7 has no plug-in instance in this project"},
        {"set_plugin_parameter", R"({"slot":0})", "id or name is required"},
        {"set_plugin_parameter", R"({"id":0,"value":0.5})", "missing required argument 'slot'"},
        {"set_plugin_parameter", R"({"slot":0,"id":0})", "pass value 0..1 or text with the plug-in's display value"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"value":1.5})",
         "pass value 0..1 or text with the plug-in's display value"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"value":1e999})", "argument 'value' must be a finite number"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"text":"inf dB"})",
         "text must hold a finite number (e.g. \"-6 dB\" or \"L30\")"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"text":"-INFINITY"})",
         "text must hold a finite number (e.g. \"-6 dB\" or \"L30\")"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"text":"nan"})",
         "text must hold a finite number (e.g. \"-6 dB\" or \"L30\")"},
        {"set_plugin_parameter", R"({"slot":0,"name":"threshold","value":0.5})", "no parameter title matches 'threshold'"},
        {"set_plugin_parameter", R"({"slot":0,"id":99,"value":0.5})",
         "no parameter with id 99; read the ids with get_plugin_parameters"},
        {"set_plugin_parameter", R"({"slot":9,"id":0,"value":0.5})", "slot out of range"},
        {"set_plugin_parameter", R"({"slot":0,"id":0,"value":0.5,"name":5})", "argument 'name' must be a string"},
        {"set_plugin_parameter", R"({"channel":9,"id":0,"value":0.5})", "channel must be 0..7"},
        {"set_plugin_parameter", R"({"channel":3,"id":0,"value":0.5})",
         "channel has no plug-in; load one into the channel in the editor's mixer strip first"},
        {"get_plugin_parameters", "{}", "missing required argument 'slot'"},
        {"get_plugin_parameters", R"({"slot":4})", "slot out of range"},
        {"get_plugin_parameters", R"({"slot":0,"limit":"all"})", "argument 'limit' must be a number"},
        {"set_channel", "{}", "channel must be 0..7 (channel 0 listens to input bus A)"},
        {"set_channel", R"({"channel":8,"mute":true})", "channel must be 0..7 (channel 0 listens to input bus A)"},
        {"set_channel", R"({"channel":"1","mute":true})", "channel must be 0..7 (channel 0 listens to input bus A)"},
        {"set_channel", R"({"channel":1e300,"mute":true})", "channel must be 0..7 (channel 0 listens to input bus A)"},
        {"set_channel", R"({"channel":1})", "pass at least one of gainDb, pan, mute, solo, bypass, name, reset"},
        {"set_channel", R"({"channel":1,"name":""})", "pass at least one of gainDb, pan, mute, solo, bypass, name, reset"},
        {"set_channel", R"({"channel":1,"gainDb":-6,"pan":true})",
         "pan must be a number (-100..100) or text like \"L30\", \"R20\", \"Centre\""},
        {"set_channel", R"({"channel":1,"gainDb":-6,"pan":"Linf"})",
         "pan must be a number (-100..100) or text like \"L30\", \"R20\", \"Centre\""},
        {"set_channel", R"({"channel":1,"pan":"nan"})",
         "pan must be a number (-100..100) or text like \"L30\", \"R20\", \"Centre\""},
        {"set_channel", R"({"channel":1,"pan":"left"})",
         "pan must be a number (-100..100) or text like \"L30\", \"R20\", \"Centre\""},
        {"set_channel", R"({"channel":1,"gainDb":-6,"mute":"yes"})", "argument 'mute' must be true or false"},
        {"set_channel", R"({"channel":1,"gainDb":1e999})", "argument 'gainDb' must be a finite number"},
    };
    for (const Case& c : cases) {
        const std::string before = tooltest::worldState(ctx);
        const zel::JsonValue result = call(&ctx, c.tool, c.args);
        const std::string error = errorOf(result);
        // A null expected text means any non-empty error passes.
        if (c.error != nullptr)
            EXPECT_EQ(error, c.error) << c.tool << " " << c.args;
        else
            EXPECT_FALSE(error.empty()) << c.tool << " " << c.args;
        // The whole state is compared, so even a partial change made before the error fails the
        // case.
        EXPECT_EQ(tooltest::worldState(ctx), before) << c.tool << " " << c.args;
    }
}

TEST_F(GraphTools, AnotherTrackOfTheSession) {
    // The added contexts take the next channels. The third one is channel 2, so "track":2
    // addresses it.
    tooltest::MoreContexts more;
    zel::InstanceContext* second = more.add();
    zel::InstanceContext* third = more.add();
    ASSERT_EQ(ctx.channel.load(), 0);
    ASSERT_EQ(third->channel.load(), 2);
    // Queued for track 2's instance, applied when it drains on its own thread.
    const zel::JsonValue queued = call(&ctx, "insert_plugin", R"({"query":"gain","track":2})");
    // The call returns at once without applying anything. The reply names channel 3 and the tool
    // that was queued.
    EXPECT_EQ(zel::writeJson(queued),
              R"({"queued":true,"track":2,"channel":3,"tool":"insert_plugin","note":"queued for that track's )"
              R"(instance; it is applied on that track's message thread - read the graph again to see the result"})");
    // Nothing changes in that graph until drain runs on its context.
    EXPECT_EQ(third->graph.nodeCount(), 0);
    ASSERT_TRUE(zel::drain(*third));
    ASSERT_EQ(third->graph.nodeCount(), 1);
    EXPECT_FALSE(third->rack.slots[0].posSet);  // placed by the editor, not at 0, 0
    call(&ctx, "connect_nodes", R"({"from":-1,"to":0,"track":2})");
    call(&ctx, "connect_nodes", R"({"from":0,"to":-2,"track":2})");
    // Queued like the insert, and applied on the next drain.
    EXPECT_EQ(errorOf(call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"Gain","text":"-6 dB","track":2})")), "");
    // Checked against that track's graph before anything is queued.
    EXPECT_EQ(errorOf(call(&ctx, "bypass_plugin", R"({"slot":3,"bypass":true,"track":2})")), "slot out of range");
    // Parameter names are also checked against that track's nodes, and the gain there has no
    // Ratio.
    EXPECT_EQ(errorOf(call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"Ratio","value":0.1,"track":2})")),
              "no parameter title matches 'Ratio'");
    // Applies the two connects and the -6 dB setting in the order they were queued.
    ASSERT_TRUE(zel::drain(*third));
    EXPECT_NEAR(tooltest::renderLevels(third->graph).left, -6.0, 1e-3);
    // The calling context and the second context stay untouched.
    EXPECT_EQ(ctx.graph.nodeCount(), 0);
    EXPECT_EQ(second->graph.nodeCount(), 0);
    // The other track's state as the session publishes it.
    zel::Rack published;
    // The session's published copy of track 2's rack reflects the drained edits.
    ASSERT_TRUE(zel::readPublished(2, published));
    EXPECT_EQ(published.slots.size(), 1u);
    EXPECT_EQ(published.edges, (std::vector<zel::RackEdge>{{-1, 0}, {0, -2}}));
    // The own channel as track is this track.
    EXPECT_EQ(number(call(&ctx, "insert_plugin", R"({"query":"pan","track":0})"), "slot"), 0.0);
    // The own track is edited directly: the reply carries the slot, and the node is already in
    // this graph.
    EXPECT_EQ(ctx.graph.nodeCount(), 1);
    // Removing there, reported as queued, then applied.
    EXPECT_TRUE(zel::boolMember(call(&ctx, "remove_plugin", R"({"slot":0,"track":2})"), "queued", false));
    ASSERT_TRUE(zel::drain(*third));
    EXPECT_EQ(third->graph.nodeCount(), 0);
    // A track with no instance.
    EXPECT_EQ(errorOf(call(&ctx, "remove_plugin", R"({"slot":0,"track":5})")),
              "track 6 has no plug-in instance in this project");
}
