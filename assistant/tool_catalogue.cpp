/*
 * Builds the function-tool list sent to the model from one static table, kTools, whose entries
 * give each tool's name, description and parameters with their JSON types. toolCatalogue walks the
 * table in order and wraps each entry in the nested type/function/parameters objects, so the table
 * order is the order the model sees. ask_user_choice is the one entry whose parameters are not
 * plain named scalars; its schema comes from addChoiceParams. isCatalogueTool answers membership
 * from the same table, so the two never disagree about which names exist.
 */
#include "assistant/tool_catalogue.h"

#include <cstring>
#include <initializer_list>

namespace zel {
namespace {

// One scalar parameter; each entry becomes one "properties" member built by param().
struct ParamSpec {
    // The member name the model must use in its arguments object.
    const char* name;
    // A JSON Schema type name copied as is; the table uses "string", "number" and "boolean".
    const char* type;
    // Passed to the model verbatim. It is the only place a default or range is stated, since
    // nothing here enforces them.
    const char* description;
};

// One tool. The lists are brace-initialised inside kTools, a static array, so their backing arrays
// last as long as the table.
struct ToolSpec {
    const char* name;
    // Kept exactly as written, because the model reads it to decide when and how to call the tool.
    const char* description;
    // Empty for tools without arguments, which still get an empty "properties" object.
    std::initializer_list<ParamSpec> params;
    // Names are copied into the "required" array without being checked against params. For
    // ask_user_choice, both names refer to members that addChoiceParams adds.
    std::initializer_list<const char*> required;
};

// The texts steer the model: they are kept exactly as they are.
const ToolSpec kTools[] = {
    {"get_loudness",
     R"~(Loudness only, cheap after every change: integratedLufs, shortTermMaxLufs, momentaryMaxLufs, rangeLu, truePeakDbtp, samplePeakDb, rmsDb, plrDb, psrDb, headroomDb. target.deltaLu / gainToTargetDb compares against the stored target (set_reference_target); source is the captured host audio.)~",
     {},
     {}},
    {"get_spectrum",
     R"~(31 third-octave band levels in dB (object keyed by centre frequency), spectral tilt in dB/octave, centroid, flatness, low/high energy ratios and the broadband flag. Negative tilt = dark, positive = bright; lowEnergyRatio well above 0.5 = boomy.)~",
     {},
     {}},
    {"get_pitch",
     R"~(Return the detected fundamental frequency (f0) in Hz, the nearest musical note with cents offset, harmonicity ratio and the first 12 harmonic magnitudes. pitched=false for noise-like material.)~",
     {},
     {}},
    {"get_dynamics",
     R"~(Return envelope timing of the strongest event: attack/decay/release in milliseconds, transient count and crest factor in dB.)~",
     {},
     {}},
    {"analyze_audio",
     R"~(All six layers in one call: loudness, spectrum, pitch/tonality, dynamics, stereo and issues (clipping, DC offset, rumble, near-Nyquist). detail "full" adds the band/partial arrays; the summary is enough for most decisions.)~",
     {
         {"detail", "string", R"~(summary or full)~"},
     },
     {}},
    {"set_reference_target",
     R"~(Record the user's loudness goal so later advice can be checked against it.)~",
     {
         {"targetLufs", "number", R"~(target integrated LUFS, e.g. -14)~"},
     },
     {"targetLufs"}},
    {"list_plugins",
     R"~(List installed VST3 modules (name, vendor, path). insert_plugin matches the exact module name, so search here first. An empty list means the app has not scanned yet: ask the user to press Scan in the canvas toolbar.)~",
     {
         {"query", "string", R"~(optional substring filter, e.g. 'compressor')~"},
         {"limit", "number", R"~(max results, default 25)~"},
     },
     {}},
    {"get_rack",
     R"~(Read the current graph: slot order, names, bypass, parameter count, latency and every cable (from -> to; -1 = Audio Input, -2 = Audio Output, otherwise a slot index). Also reports the eight mixer channels (channel, label, plug-in, gain, mute, solo) that feed the graph.)~",
     {},
     {}},
    {"read_mix_guide",
     R"~(The built-in mixing handbook. Call it with no argument to list the topics, then read the topics for the source types you are about to mix BEFORE building a chain: workflow, vocal, instrumental, drums, bass, guitar, keys, space, bus_master, problems, targets, checklist. Returns concrete starting points (high-pass, EQ, ratios, attack/release, reverb, LUFS) and, for the checklist topic, what a release-grade mix must have. A vocal and an instrumental need different chains - read both.)~",
     {
         {"topic", "string", R"~(topic id or keyword (vocal, instrumental, drums, bass, guitar, keys, space, bus_master, problems, targets, checklist, workflow); omit to list topics)~"},
     },
     {}},
    {"insert_plugin",
     R"~(Add a plugin node from an installed module. No automatic connections: wire it with connect_nodes afterwards. query matches the module name from list_plugins; index is the insertion slot (omit to append). Returns the new slot.)~",
     {
         {"query", "string", R"~(module name or substring)~"},
         {"index", "number", R"~(chain position; omit to append)~"},
         {"track", "number", R"~(another track's channel (0-based): queue the edit for that track's graph; omit for this track)~"},
     },
     {"query"}},
    {"remove_plugin",
     R"~(Unload the plugin in the given slot. Cables that touched it are dropped; reconnect the neighbours with connect_nodes.)~",
     {
         {"slot", "number", R"~(zero based slot index)~"},
         {"track", "number", R"~(another track's channel (0-based): queue the edit for that track's graph; omit for this track)~"},
     },
     {"slot"}},
    {"bypass_plugin",
     R"~(Turn a slot's processing on or off without unloading it (the signal passes through unprocessed while bypassed).)~",
     {
         {"slot", "number", R"~(zero based slot index)~"},
         {"bypass", "boolean", R"~(true to bypass)~"},
         {"track", "number", R"~(another track's channel (0-based): queue the edit for that track's graph; omit for this track)~"},
     },
     {"slot", "bypass"}},
    {"connect_nodes",
     R"~(Connect from's output to to's input (multiple incoming cables are summed). from = -1 (Audio Input) or a slot index; to = -2 (Audio Output) or a slot index. The editor animates the cable and the audio only changes when the animation finishes.)~",
     {
         {"from", "number", R"~(output: -1 = Audio Input, else slot index)~"},
         {"to", "number", R"~(input: -2 = Audio Output, else slot index)~"},
         {"track", "number", R"~(another track's channel (0-based): queue the edit for that track's graph; omit for this track)~"},
     },
     {"from", "to"}},
    {"disconnect_nodes",
     R"~(Remove the cable between an output and an input (same ids as connect_nodes).)~",
     {
         {"from", "number", R"~(output: -1 = Audio Input, else slot index)~"},
         {"to", "number", R"~(input: -2 = Audio Output, else slot index)~"},
         {"track", "number", R"~(another track's channel (0-based): queue the edit for that track's graph; omit for this track)~"},
     },
     {"from", "to"}},
    {"get_mixer",
     R"~(Read the eight-channel mixer. Channel k is track k (assigned by the order the plug-in instances were loaded) and has gain (dB), pan and the current in/out level in dBFS. The mixer is only for track level and panning: every plug-in you add lives in that track's node graph (get_rack) and is inserted with insert_plugin.)~",
     {},
     {}},
    {"set_channel",
     R"~(Set one track's level and pan in the mixer: gainDb (-24..+24 dB) and pan (number -100..100 or text "L30" / "R20" / "Centre"). name sets the strip label. This does not touch plug-ins - they live in the node graph of that track (insert_plugin / set_plugin_parameter with the slot).)~",
     {
         {"channel", "number", R"~(mixer channel 0..7 (0 = input bus A))~"},
         {"gainDb", "number", R"~(channel gain in dB, -24..+24)~"},
         {"pan", "string", R"~(pan: number -100..100 or text like "L30", "R20", "Centre")~"},
         {"name", "string", R"~(strip label, e.g. "Kick")~"},
     },
     {"channel"}},
    {"get_plugin_parameters",
     R"~(List a plugin's parameters as id, title, units, normalized value, default and step count. Use limit to narrow; ids feed set_plugin_parameter. Address a graph node with slot, or a mixer channel plug-in with channel.)~",
     {
         {"slot", "number", R"~(zero based graph slot index)~"},
         {"channel", "number", R"~(mixer channel 0..7 instead of a graph slot)~"},
         {"limit", "number", R"~(max parameters to return, default 40)~"},
         {"offset", "number", R"~(skip this many matches (paging))~"},
         {"search", "string", R"~(only titles containing this text (case-insensitive))~"},
         {"namesOnly", "boolean", R"~(only id/title/display, no defaults or choices)~"},
     },
     {"slot"}},
    {"set_plugin_parameter",
     R"~(Set one parameter on a slot. Address it with id (from get_plugin_parameters) or with name (a title substring such as "Threshold"). Pass either text with the plug-in's own display value ("-6 dB", "212 Hz", "4:1", or one of the choices of a stepped parameter) or value normalised 0..1. Prefer text: it hits the exact real value instead of a guessed normalised number. Pass channel to address a mixer channel plug-in instead of a graph slot. Returns the resulting display value.)~",
     {
         {"slot", "number", R"~(zero based graph slot index)~"},
         {"channel", "number", R"~(mixer channel 0..7 instead of a graph slot)~"},
         {"id", "number", R"~(parameter id from get_plugin_parameters)~"},
         {"name", "string", R"~(parameter title or a unique substring of it)~"},
         {"value", "number", R"~(normalised value 0..1)~"},
         {"text", "string", R"~(display value, e.g. "-6 dB" or "212 Hz")~"},
         {"track", "number", R"~(another track's channel (0-based): queue the change for that track's graph; omit for this track)~"},
     },
     {"slot"}},
    {"get_arrangement",
     R"~(Describe the song the host handed us: which mode is active (ARA or rolling capture), document name, sources and clip positions. Call this before reasoning about the whole arrangement.)~",
     {},
     {}},
    {"analyze_arrangement",
     R"~(Measure every audio source in full (integrated LUFS, peak, RMS, stereo correlation) and return a per-second loudness curve, plus the host tempo map. This is the whole-song view, unlike analyze_audio which only sees the rolling capture buffer.)~",
     {
         {"maxCurvePoints", "number", R"~(budget for the loudness curve, default 60)~"},
     },
     {}},
    {"ask_user_choice",
     R"~(Ask the user to pick one of two to six options. A picker appears to the left of the prompt box and the tool blocks until the user clicks (or the turn is stopped). Use it whenever you would otherwise have to guess something only the user knows: which plug-in to use, the target loudness, which section to work on, whether to keep or replace a node. The reply tells you which option was clicked.)~",
     {},
     {"question", "options"}},
    {"render_audio",
     R"~(Render the captured host audio through the master graph OFFLINE and measure the result. Returns features (integrated LUFS, true peak, RMS, crest, 31 third-octave bands, tilt, centroid, rolloff, flatness, low/high energy ratios, stereo correlation/width, clipping), dryFeatures for the untouched input, diffVsDry (what the chain changed) and diffVsPrevious (what changed since the last render). This is the only way to know whether a change helped: render, read the numbers, fix the biggest gap, render again. The host output is silent while the render runs (a few hundred milliseconds) - do not use it during playback if the user is listening.)~",
     {
         {"seconds", "number", R"~(how much of the capture to render, default 8)~"},
     },
     {}},
};

// Ties the table to kToolCount in the header, so adding or removing an entry without updating the
// constant stops the build.
static_assert(sizeof kTools / sizeof kTools[0] == kToolCount, "the catalogue has 22 entries");

// Builds the schema of one scalar parameter: {"type": type, "description": description}.
JsonValue param(const char* type, const char* description) {
    // Starts as an empty object, so the two members below are its only ones.
    JsonValue p = JsonValue::object();
    setMember(p, "type", type);
    setMember(p, "description", description);
    return p;
}

// ask_user_choice carries an array parameter with an item schema.
void addChoiceParams(JsonValue& properties) {
    // Runs before the table's params are added, and that entry's params list is empty, so question
    // and options are its only properties, in that order.
    setMember(properties, "question", param("string", "one short line, in the user's language"));
    // options has no description member; its schema says it is an array.
    JsonValue options = JsonValue::object();
    setMember(options, "type", "array");
    // The item schema makes each option a single string, the label the user picks.
    JsonValue items = JsonValue::object();
    setMember(items, "type", "string");
    setMember(options, "items", items);
    // At least two options are required; the schema sets no upper bound.
    setMember(options, "minItems", 2);
    setMember(properties, "options", options);
}

}  // namespace

// Builds every entry afresh from kTools. Example for set_reference_target:
// {"type":"function","function":{"name":"set_reference_target","description":…,"parameters":{"type":"object","properties":{"targetLufs":{"type":"number","description":"target
// integrated LUFS, e.g. -14"}},"required":["targetLufs"]}}}.
JsonValue toolCatalogue() {
    JsonValue catalogue = JsonValue::array();
    for (const ToolSpec& tool : kTools) {
        // Created fresh for each tool, so one tool's properties never carry into the next.
        JsonValue properties = JsonValue::object();
        // strcmp compares the text; == on the two const char* would compare addresses.
        if (std::strcmp(tool.name, "ask_user_choice") == 0)
            addChoiceParams(properties);
        // Members are set in table order; get_plugin_parameters, for example, gets slot, channel,
        // limit, offset, search and namesOnly.
        for (const ParamSpec& p : tool.params) setMember(properties, p.name, param(p.type, p.description));
        JsonValue required = JsonValue::array();
        // Tools with an empty required list still get "required": [], so every entry has the same
        // shape.
        for (const char* r : tool.required) pushItem(required, r);
        // The parameters schema is always of type object, matching parseToolArguments, which
        // refuses arguments that are not a JSON object.
        JsonValue parameters = JsonValue::object();
        setMember(parameters, "type", "object");
        // properties may be empty, as for get_loudness, which takes no arguments.
        setMember(parameters, "properties", properties);
        setMember(parameters, "required", required);
        // name and description come straight from the table; the name is what dispatch matches the
        // model's call against.
        JsonValue function = JsonValue::object();
        setMember(function, "name", tool.name);
        setMember(function, "description", tool.description);
        setMember(function, "parameters", parameters);
        // The outer wrapper only adds "type":"function" around the function object.
        JsonValue entry = JsonValue::object();
        setMember(entry, "type", "function");
        setMember(entry, "function", function);
        // Appended in kTools order, so catalogue item i is built from kTools[i].
        pushItem(catalogue, entry);
    }
    // Each call returns a newly built array of 22 entries.
    return catalogue;
}

// A linear strcmp scan over the table. The match is exact and case-sensitive, so "Get_Rack" or
// "get_rack " is not a catalogue tool.
bool isCatalogueTool(const char* name) {
    for (const ToolSpec& tool : kTools)
        if (std::strcmp(tool.name, name) == 0) return true;
    return false;
}

}  // namespace zel
