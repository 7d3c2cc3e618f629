/*
 * Builds the McpBackend the endpoint calls into: callTool holds g_callMutex for the whole call,
 * hands dispatchTool the newest analysis report, the kept loudness target and a retained instance,
 * then releases the instance and keeps whatever target the tool left; catalogue and report read
 * process state directly.
 */
#include "assistant/mcp_live_backend.h"

#include <cstdint>
#include <mutex>

#include "analysis/analysis_worker.h"
#include "assistant/tool_catalogue.h"
#include "assistant/tool_dispatch.h"
#include "mixer/capture_source.h"
#include "mixer/current_instance.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

std::mutex g_callMutex;                    // one outside call at a time
// Touched only inside callTool under g_callMutex, so a target one tool sets carries to later
// calls.
double g_targetLufs = kDefaultTargetLufs;  // set_reference_target, kept between calls

// The instance the user works with, with one more reference; null when the
// process has none.
InstanceContext* retainGraphOwner() {
    const std::vector<InstanceContext*> contexts = snapshotContexts();
    if (contexts.empty()) return nullptr;
    InstanceContext* chosen = nullptr;
    const std::uint64_t current = currentInstance();
    const std::uint64_t feeding = captureSource().source();
    // Both loops keep the last match; zero from either source means none.
    for (InstanceContext* c : contexts)
        if (current != 0 && c->peerId.load() == current) chosen = c;
    if (chosen == nullptr)
        for (InstanceContext* c : contexts)
            if (feeding != 0 && static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c)) == feeding) chosen = c;
    if (chosen == nullptr) chosen = contexts.front();
    // A context released between the snapshot and here is no longer found.
    static thread_local InstanceContext* found = nullptr;
    found = nullptr;
    if (!withContext(chosen->peerId.load(), [](InstanceContext& context) {
            retainContext(&context);
            found = &context;
        }))
        return nullptr;
    return found;
}

}  // namespace

McpBackend liveMcpBackend() {
    McpBackend backend;
    backend.catalogue = [] { return toolCatalogue(); };
    backend.callTool = [](const std::string& name, const std::string& arguments) {
        std::lock_guard<std::mutex> lock(g_callMutex);
        ToolContext context;
        context.features = readLatestReport();
        context.targetLufs = g_targetLufs;
        InstanceContext* owner = retainGraphOwner();
        ToolCall call;
        call.id = "mcp";
        call.name = name;
        call.arguments = arguments;
        std::string result = dispatchTool(call, context, owner);
        if (owner != nullptr) releaseContext(owner);
        g_targetLufs = context.targetLufs;
        return result;
    };
    backend.report = [] {
        const std::string text = workerReportText();
        // An empty report becomes "{}" so the resource still holds a JSON object.
        return text.empty() ? std::string("{}") : text;
    };
    return backend;
}

}  // namespace zel
