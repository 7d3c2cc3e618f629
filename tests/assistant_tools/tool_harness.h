// Runs the assistant's tools against real instance contexts (graph, rack,
// session, mixer) without a language model: a tool call in, its result JSON
// out, and the rendered audio to check what an edit did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/tool_dispatch.h"
#include "base/json.h"
#include "mixer/session.h"

namespace tooltest {

// The process's first context (it owns the rack file); lives for the whole
// test run and is reset to an empty graph, rack and mixer by reset().
zel::InstanceContext& primary();
void reset(zel::InstanceContext& context);

// Contexts a test adds, released when it ends.
struct MoreContexts {
    std::vector<zel::InstanceContext*> list;
    zel::InstanceContext* add();
    ~MoreContexts();
};

// Dispatches one call and parses its result (which must be a JSON object).
zel::JsonValue call(zel::InstanceContext* owner, const std::string& name, const std::string& arguments = "{}");
std::string callText(zel::InstanceContext* owner, const std::string& name, const std::string& arguments = "{}");
std::string errorOf(const zel::JsonValue& result);  // "" when the result is no error

// Level change in dB, left and right, of a steady 0.25 block rendered
// through the graph.
struct Levels {
    double left = 0.0;
    double right = 0.0;
};
Levels renderLevels(zel::NodeGraph& graph);

// Everything a failed call must leave as it was.
std::string worldState(zel::InstanceContext& context);

// The plug-in the hosted tests insert: a gain whose parameter "Gain" reads
// and takes dB text ("-6.00 dB"); factor = 2 x normalised value.
std::string gainModuleName();
std::string gainModulePath();
// Makes the test modules installed (fixtures under Windows, fakes natively).
void installTestModules();
// Loads channel plug-ins on the calling thread from now on.
void loadChannelsHere();

double number(const zel::JsonValue& object, const char* key);

// A test on the primary context with the test modules installed.
class ModulesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    zel::InstanceContext& ctx = primary();
};

}  // namespace tooltest
