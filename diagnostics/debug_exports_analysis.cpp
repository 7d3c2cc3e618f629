// Diagnostic exports of the analysis side: the worker's latest report and an
// offline render of the captured audio through an instance's graph.
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/analysis_worker.h"
#include "base/export.h"
#include "base/json.h"
#include "graph/offline_render.h"
#include "mixer/instance_context.h"
#include "shell/analyzer_processor.h"

// The worker's current report text ("{}" before the first report).
ZEL_EXPORT const char* ZEL_DebugSnapshot() {
    static std::string text;
    text = zel::workerReportText();
    return text.c_str();
}

// Renders the newest `seconds` of the capture through the graph of the first
// context that has a processor and compares wet with dry.
ZEL_EXPORT const char* ZEL_DebugRender(double seconds) {
    static std::string text;
    zel::RenderTarget render;
    bool found = false;
    for (zel::InstanceContext* context : zel::snapshotContexts()) {
        if (zel::processorRenderTarget(*context, render)) {
            found = true;
            break;
        }
    }
    if (!found) {
        text = "{\"error\":\"no processor\"}";
        return text.c_str();
    }
    zel::RenderResult wet, dry;
    std::string error;
    if (!zel::renderCapture(&render, seconds, &wet, &dry, nullptr, &error)) {
        zel::JsonValue o = zel::JsonValue::object();
        zel::setMember(o, "error", zel::JsonValue(error));
        text = zel::writeJson(o);
        return text.c_str();
    }
    const zel::FeatureRecord& w = wet.features;
    const zel::FeatureRecord& d = dry.features;
    // An unmeasurable loudness is -infinity in the record; "%.2f" would make
    // that "-inf", which is not JSON. It reads -120 like every unmeasured level.
    auto level = [](double v) { return std::isfinite(v) ? v : -120.0; };
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"wetLufs\":%.2f,\"dryLufs\":%.2f,\"wetRms\":%.2f,\"dryRms\":%.2f,\"band0Wet\":%.2f,"
                  "\"band0Dry\":%.2f,\"tiltWet\":%.3f,\"tiltDry\":%.3f,\"corrWet\":%.3f,\"corrDry\":%.3f,"
                  "\"wetPeak\":%.2f,\"seconds\":%.2f}",
                  level(w.integratedLufs), level(d.integratedLufs), w.rmsDb, d.rmsDb, w.bandsDb[0], d.bandsDb[0],
                  w.tiltDbPerOctave, d.tiltDbPerOctave, w.correlation, d.correlation, w.samplePeakDb, wet.seconds);
    text = buf;
    return text.c_str();
}
