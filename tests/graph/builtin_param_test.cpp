/*
 * Checks the built-in Pan and Gain parameters: how typed text is parsed, clamped and shown back,
 * how stored values round for display, which factors the audio laws give, and how a NodeGraph
 * routes list, set, format and find calls to built-in nodes. Pan is stored from 0 (L100) through
 * 0.5 (Center) to 1 (R100), and Gain maps -24..+24 dB linearly onto 0..1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "graph/builtin_param.h"
#include "graph/node_graph.h"

namespace {

// One row of the table: a built-in kind, the text typed, and whether that text parses.
struct TextCase {
    int kind;
    const char* text;
    bool ok;
    double stored;       // checked when ok
    const char* shown;   // display of the stored value, checked when ok
};

TEST(BuiltinParam, TypedTextIsParsedClampedAndShownBack) {
    // Pan text maps L n to 0.5 - n/200 and R n to 0.5 + n/200, so L30 gives 0.35 and a bare -40
    // reads as L40, 0.3; case and spaces are forgiven, while a missing or NaN number is refused.
    // Gain maps dB to (dB/24 + 1)/2, so -6 gives 0.375, and it clamps beyond ±24.
    const TextCase cases[] = {
        {zel::kPanNode, "L30", true, 0.35, "L30"},
        {zel::kPanNode, "r100", true, 1.0, "R100"},
        {zel::kPanNode, "center", true, 0.5, "Center"},
        {zel::kPanNode, "Center", true, 0.5, "Center"},
        {zel::kPanNode, "L150", true, 0.0, "L100"},
        {zel::kPanNode, " R 20 ", true, 0.6, "R20"},
        {zel::kPanNode, "-40", true, 0.3, "L40"},
        {zel::kPanNode, "l0", true, 0.5, "Center"},
        {zel::kPanNode, "x", false, 0, nullptr},
        {zel::kPanNode, "L", false, 0, nullptr},
        {zel::kPanNode, " \t ", false, 0, nullptr},
        {zel::kPanNode, "Lnan", false, 0, nullptr},
        {zel::kGainNode, "-6 dB", true, 0.375, "-6.0 dB"},
        {zel::kGainNode, "+30", true, 1.0, "+24.0 dB"},
        {zel::kGainNode, "-100dB", true, 0.0, "-24.0 dB"},
        {zel::kGainNode, "0", true, 0.5, "+0.0 dB"},
        {zel::kGainNode, "3.5", true, (3.5 / 24 + 1) / 2, "+3.5 dB"},
        {zel::kGainNode, "dB", false, 0, nullptr},
        {zel::kGainNode, "", false, 0, nullptr},
        {zel::kGainNode, "nan", false, 0, nullptr},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeded with a value that no case stores, so a refused parse that wrote anything would
        // show.
        double value = 0.123;
        ASSERT_EQ(zel::parseBuiltinText(c.kind, c.text, value), c.ok);
        if (!c.ok) {
            EXPECT_EQ(value, 0.123);  // untouched
            continue;
        }
        EXPECT_NEAR(value, c.stored, 1e-12);
        EXPECT_EQ(zel::builtinDisplay(c.kind, value), c.shown);
    }
}

TEST(BuiltinParam, PanDisplayRoundsToWholePercent) {
    EXPECT_EQ(zel::builtinDisplay(zel::kPanNode, 0.5 - 0.0024), "Center");  // 0.48 % rounds to 0
    // 0.0026 past center is 0.52 percent, which rounds to R1.
    EXPECT_EQ(zel::builtinDisplay(zel::kPanNode, 0.5 + 0.0026), "R1");
    EXPECT_EQ(zel::builtinDisplay(zel::kPanNode, 0.0), "L100");
    EXPECT_EQ(zel::builtinDisplay(zel::kGainNode, 0.5), "+0.0 dB");
}

TEST(BuiltinParam, FactorsFollowTheGainAndEqualPowerPanLaws) {
    // Gain 0.5 is 0 dB, unity; 1.0 is +24 dB, 10^(24/20) ≈ 15.849, and 0.0 is its inverse. Pan 0.5
    // gives sqrt(0.5) to each side so the summed power stays 1, and 0 is hard left.
    EXPECT_DOUBLE_EQ(zel::gainFactor(0.5), 1.0);
    EXPECT_NEAR(zel::gainFactor(1.0), 15.848931924611133, 1e-12);
    EXPECT_NEAR(zel::gainFactor(0.0), 1.0 / 15.848931924611133, 1e-12);
    double l = 0, r = 0;
    zel::panFactors(0.5, l, r);
    EXPECT_NEAR(l, 0.70710678, 1e-8);
    EXPECT_NEAR(r, 0.70710678, 1e-8);
    zel::panFactors(0.0, l, r);
    EXPECT_DOUBLE_EQ(l, 1.0);
    EXPECT_DOUBLE_EQ(r, 0.0);
}

TEST(BuiltinParam, GraphParameterOperationsOnBuiltins) {
    zel::NodeGraph g;
    // Inserting at -1 appends, so Gain is node 0 and Pan is node 1; each built-in has the single
    // parameter id 0.
    ASSERT_TRUE(g.insertBuiltin(-1, zel::kGainNode));
    ASSERT_TRUE(g.insertBuiltin(-1, zel::kPanNode));

    EXPECT_TRUE(g.setParamByText(1, 0, "L30"));
    std::vector<zel::ParamListEntry> list;
    ASSERT_TRUE(g.listParams(1, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].description.title, "Pan");
    EXPECT_EQ(list[0].description.units, "");
    EXPECT_NEAR(list[0].description.currentValue, 0.35, 1e-12);
    EXPECT_EQ(list[0].description.defaultValue, 0.5);
    EXPECT_EQ(list[0].displayText, "L30");
    EXPECT_EQ(list[0].defaultText, "Center");

    EXPECT_FALSE(g.setParamByText(1, 0, "x"));
    ASSERT_TRUE(g.listParams(1, list));
    EXPECT_NEAR(list[0].description.currentValue, 0.35, 1e-12);  // a failed parse keeps the value

    EXPECT_FALSE(g.setParam(0, 1, 0.7));  // only parameter 0 exists
    // 7.0 is held to 1.0, which shows as +24.0 dB below.
    EXPECT_TRUE(g.setParam(0, 0, 7.0));   // clamped
    ASSERT_TRUE(g.listParams(0, list));
    EXPECT_EQ(list[0].description.title, "Gain");
    EXPECT_EQ(list[0].description.units, "dB");
    EXPECT_EQ(list[0].displayText, "+24.0 dB");
    // NaN is refused rather than clamped.
    EXPECT_FALSE(g.setParam(0, 0, std::nan("")));

    std::string text;
    // formatParam shows a given value through the node's law; an unknown parameter or node gives
    // false.
    EXPECT_TRUE(g.formatParam(0, 0, 0.375, text));
    EXPECT_EQ(text, "-6.0 dB");
    EXPECT_FALSE(g.formatParam(0, 3, 0.375, text));
    EXPECT_FALSE(g.formatParam(5, 0, 0.375, text));

    // id and index start at 99 so the test sees them overwritten.
    std::uint32_t id = 99;
    std::int32_t index = 99;
    // The search ignores case and matches part of the title, so GA finds Gain, while pan does not
    // match a Gain node.
    EXPECT_TRUE(g.findParam(0, "GA", id, index));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(g.findParam(0, "pan", id, index));
    EXPECT_TRUE(g.findParam(1, "Pan", id, index));
    // Node 2 does not exist.
    EXPECT_FALSE(g.listParams(2, list));
}

}  // namespace
