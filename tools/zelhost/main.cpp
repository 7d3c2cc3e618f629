// zelhost: a command-line VST 3 host.
//   zelhost info BUNDLE
//   zelhost process BUNDLE --in IN.wav --out OUT.wav [options]
//   zelhost session BUNDLE --track IN.wav ... --out-dir DIR [options]
//   zelhost ara BUNDLE --source A.wav ... [options]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/zelhost/ara_run.h"
#include "tools/zelhost/assist_run.h"
#include "tools/zelhost/editor_run.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/mcp_run.h"
#include "tools/zelhost/plugin_module.h"
#include "tools/zelhost/process_run.h"
#include "tools/zelhost/session_run.h"
#include "tools/zelhost/trace.h"

namespace {

// Upper bound for --block: 1 << 20 = 1048576 frames.
constexpr int kMaxBlock = 1 << 20;

// Printed after every usage error, and on its own for --help or -h.
const char* kUsage =
    "usage:\n"
    "  zelhost info BUNDLE [--verbose]\n"
    "  zelhost process BUNDLE --in IN.wav --out OUT.wav [--block N] [--rate R]\n"
    "                  [--side S.wav ...] [--proxy] [--class CID] [--param ID=VALUE ...] [--note P:START:LEN[:VEL] ...]\n"
    "                  [--verbose]\n"
    "                  [--debug-plugin MODULE ...] [--isolate] [--debug-builtin gain|pan ...] [--report] [--render SECONDS]\n"
    "                  [--state-in FILE] [--state-out FILE] [--controller-first] [--no-connect]\n"
    "                  [--realtime] [--skip-silence]\n"
    "  zelhost session BUNDLE --track IN.wav [--track IN2.wav ...] --out-dir DIR [--block N]\n"
    "                  [--remote-insert TRACK:gain|pan ...] [--mixer CH:GAINDB:PAN[:mute][:solo] ...]\n"
    "  zelhost ara BUNDLE --source A.wav [--source B.wav ...] [options]   (zelhost ara BUNDLE for its options)\n"
    "  zelhost assist BUNDLE --in IN.wav --prompt TEXT [--out OUT.wav] [options]   (zelhost assist for its options)\n"
    "  zelhost mcp BUNDLE --in IN.wav [--port N | --stdio] [--out OUT.wav]   (zelhost mcp for its options)\n"
    "  zelhost editor BUNDLE [--tracks N] [--lang en|zh] [--screenshot FILE.png] [--script FILE]\n"
    "                 [--appdata FOLDER]\n"
    "BUNDLE is a NAME.vst3 bundle folder or a module file. CID: 32 hex digits in stored byte order.\n"
    "--side feeds further input buses in order; --param sends a normalized value with the first block;\n"
    "--note plays MIDI note P (0-127) from frame START for LEN frames at velocity VEL (0-1, default 0.8).\n"
    "--debug-plugin and --debug-builtin put nodes into ZELAnalyzer's graph (diagnostic exports) before\n"
    "processing, in order; each built-in is appended and then all nodes are chained in order.\n"
    "--isolate runs the --debug-plugin nodes in processes of their own (ZELPluginHost.exe in the bundle).\n"
    "--report waits for ZELAnalyzer's analysis of the end of the stream and adds its report to the summary;\n"
    "--render renders the newest SECONDS of the capture offline through the graph and adds wet/dry figures.\n"
    "--state-in gives a saved state to the plug-in before activation (setState, setComponentState); FILE is\n"
    "a file written by --state-out or a plug-in state blob in JSON. --state-out writes the component's and the\n"
    "controller's state after processing. --controller-first creates the controller before the component;\n"
    "--no-connect leaves their connection points unconnected (--proxy connects them through proxies).\n"
    "--realtime paces the blocks at the file's rate, answering window messages between them like a DAW's\n"
    "main thread; --skip-silence stops calling process while the input is silent once the plug-in's\n"
    "reported tail has passed (its output is then silence), as DAWs do to save work.\n";

// Every argument error exits with status 2, the same status as running with no arguments.
int usageError(const std::string& message) {
    std::fprintf(stderr, "zelhost: error: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// The whole text must be consumed and the value must be finite. "12abc" fails because *end is not
// '\0', an empty string fails because end equals text, and "inf" or "nan" fails the isfinite
// check.
bool parseNumber(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Builds the JSON with "module" and "bundle" first, then copies describeFactory's members to the
// top level. The module is closed and the host released before printing; the exit status is 0 even
// when some class entries hold "error".
int runInfo(const std::string& path) {
    zelhost::PluginModule module;
    std::string error;
    if (!module.open(path, error)) {
        std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
        return 1;
    }
    auto* host = new zelhost::HostApplication();
    zel::JsonValue out = zel::JsonValue::object();
    zel::setMember(out, "module", module.binaryPath());
    zel::setMember(out, "bundle", module.isBundle());
    zel::JsonValue factory = zelhost::describeFactory(module.factory(), static_cast<vst3::IHostApplication*>(host));
    for (auto& member : factory.members) zel::setMember(out, member.first, member.second);
    module.close();
    host->release();
    std::printf("%s\n", zel::writeJson(out).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name, so args[0] is the command and args[1] is normally BUNDLE.
    std::vector<std::string> args(argv + 1, argv + argc);
    // --verbose is recognized anywhere on the line before dispatch, so tracing is on for every
    // command. The process loop below then skips the word.
    for (const auto& a : args)
        if (a == "--verbose") zelhost::enableTrace(true);
    // With no arguments, usage goes to stderr with status 2; an explicit help request goes to
    // stdout with status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    // editor, assist and mcp are dispatched before the generic command check. Each takes BUNDLE as
    // the second word, which must not start with "--", and has its own option parser and usage
    // text.
    if (command == "editor" && args.size() >= 2 && args[1].rfind("--", 0) != 0) {
        zelhost::EditorOptions editor;
        editor.module = args[1];
        std::string summary, error;
        if (!zelhost::parseEditorArgs({args.begin() + 2, args.end()}, editor, error))
            return usageError(error + "\neditor:\n" + zelhost::kEditorUsage);
        // A nonzero code from runEditor becomes the exit status as it is; on success the summary
        // goes to stdout.
        const int code = zelhost::runEditor(editor, summary, error);
        if (code != 0) {
            std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
            return code;
        }
        std::printf("%s\n", summary.c_str());
        return 0;
    }
    if (command == "assist" && args.size() >= 2 && args[1].rfind("--", 0) != 0) {
        zelhost::AssistOptions assist;
        assist.module = args[1];
        std::string error;
        if (!zelhost::parseAssistArgs({args.begin() + 2, args.end()}, assist, error))
            return usageError(error + "\nassist:\n" + zelhost::kAssistUsage);
        const int code = zelhost::runAssist(assist, error);
        if (code != 0) std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
        return code;
    }
    if (command == "mcp" && args.size() >= 2 && args[1].rfind("--", 0) != 0) {
        zelhost::McpOptions mcp;
        mcp.module = args[1];
        std::string error;
        if (!zelhost::parseMcpArgs({args.begin() + 2, args.end()}, mcp, error))
            return usageError(error + "\nmcp:\n" + zelhost::kMcpUsage);
        const int code = zelhost::runMcp(mcp, error);
        if (code != 0) std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
        return code;
    }
    if (command != "info" && command != "process" && command != "session" && command != "ara")
        return usageError("unknown command \"" + command + "\"");
    // The commands below need BUNDLE as the second word; an option in that place counts as
    // missing.
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) return usageError("missing BUNDLE");
    if (command == "ara") {
        zelhost::AraOptions ara;
        ara.module = args[1];
        std::string summary, error;
        if (!zelhost::parseAraArgs({args.begin() + 2, args.end()}, ara, error))
            return usageError(error + "\nara:\n" + zelhost::kAraUsage);
        // Any nonzero result from runAra becomes exit status 1, whereas session and process pass
        // their code through.
        if (zelhost::runAra(ara, summary, error) != 0) {
            std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", summary.c_str());
        return 0;
    }
    if (command == "session") {
        zelhost::SessionOptions session;
        session.module = args[1];
        std::string summary, error;
        if (!zelhost::parseSessionArgs({args.begin() + 2, args.end()}, session, error))
            return usageError(error + "\nsession:\n" + zelhost::kSessionUsage);
        const int code = zelhost::runSession(session, summary, error);
        if (code != 0) {
            std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
            return code;
        }
        std::printf("%s\n", summary.c_str());
        return 0;
    }

    // info and process share this loop. info accepts no argument other than --verbose.
    zelhost::ProcessOptions options;
    options.module = args[1];
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next word as the option's value by advancing i, or returns nullptr when the
        // option is the last word.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= args.size()) return nullptr;
            (void)what;
            return args[++i].c_str();
        };
        if (a == "--verbose") continue;
        // This check comes after the --verbose skip, so "info BUNDLE --verbose" is accepted.
        if (command == "info") return usageError("unexpected argument \"" + a + "\"");
        if (a == "--proxy") {
            options.useProxy = true;
        } else if (a == "--no-connect") {
            options.connect = false;
        } else if (a == "--controller-first") {
            options.controllerFirst = true;
        } else if (a == "--in" || a == "--out" || a == "--class" || a == "--state-in" || a == "--state-out") {
            // The conditional expression selects which string member receives the value. Repeating
            // an option overwrites the earlier value.
            const char* v = value(a.c_str());
            if (v == nullptr) return usageError(a + " needs a value");
            (a == "--in"         ? options.inPath
             : a == "--out"      ? options.outPath
             : a == "--class"    ? options.classId
             : a == "--state-in" ? options.stateIn
                                 : options.stateOut) = v;
        } else if (a == "--block" || a == "--rate") {
            const char* v = value(a.c_str());
            double number = 0.0;
            if (v == nullptr || !parseNumber(v, number)) return usageError(a + " needs a number");
            if (a == "--block") {
                // The number must be whole and in range; for example, 512.5 fails the floor check,
                // and 0 is below the minimum.
                if (number < 1 || number > kMaxBlock || number != std::floor(number))
                    return usageError("--block must be a whole number from 1 to " + std::to_string(kMaxBlock));
                options.blockSize = static_cast<int>(number);
            } else {
                // 10e6 is 10,000,000, the highest rate accepted.
                if (number <= 0 || number > 10e6) return usageError("--rate must be above 0 and at most 10000000");
                options.sampleRate = number;
            }
        } else if (a == "--side") {
            size_t taken = 0;
            // Takes every following word until one starting with "--". For example, "--side a.wav
            // b.wav --out x" takes two files.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                options.sidePaths.push_back(args[++i]);
                ++taken;
            }
            if (taken == 0) return usageError("--side needs at least one file");
        } else if (a == "--param") {
            const char* v = value(a.c_str());
            const char* eq = v ? std::strchr(v, '=') : nullptr;
            double id = 0.0, normalized = 0.0;
            // The ID is parsed as a double and must be a whole number from 0 to 4294967295.
            // "5=0.25" gives parameter 5 with value 0.25, while "5=" fails because the empty value
            // does not parse.
            if (eq == nullptr || !parseNumber(std::string(v, eq).c_str(), id) || !parseNumber(eq + 1, normalized) ||
                id < 0 || id > 0xFFFFFFFFu || id != std::floor(id) || normalized < 0 || normalized > 1)
                return usageError("--param needs ID=VALUE with a normalized VALUE from 0 to 1");
            options.parameters.emplace_back(static_cast<vst3::ParamID>(id), normalized);
        } else if (a == "--note") {
            const char* v = value(a.c_str());
            double f[4] = {0.0, 0.0, 0.0, 0.8};
            int count = 0;
            const char* p = v;
            // Splits on colons into at most four fields. After the loop, a non-null p means either
            // a fifth field or a field that failed to parse, and both are rejected. For example,
            // "60:0:480" gives count 3, p null, and the default velocity 0.8. "60:0" fails with
            // count 2, and "60:0:480:0.5:1" leaves p at "1".
            for (; p != nullptr && count < 4; ++count) {
                const char* colon = std::strchr(p, ':');
                if (!parseNumber(std::string(p, colon ? colon : p + std::strlen(p)).c_str(), f[count])) break;
                p = colon ? colon + 1 : nullptr;
            }
            if (p != nullptr || count < 3 || f[0] < 0 || f[0] > 127 || f[0] != std::floor(f[0]) || f[1] < 0 || f[1] != std::floor(f[1]) ||
                f[2] < 1 || f[2] != std::floor(f[2]) || f[3] < 0 || f[3] > 1)
                return usageError("--note needs PITCH:START:LENGTH[:VELOCITY] with PITCH 0-127, whole frames and VELOCITY 0-1");
            options.notes.push_back({static_cast<int>(f[0]), static_cast<size_t>(f[1]), static_cast<size_t>(f[2]),
                                     static_cast<float>(f[3])});
        } else if (a == "--debug-builtin") {
            const char* v = value(a.c_str());
            const std::string kind = v ? v : "";
            if (kind != "gain" && kind != "pan") return usageError("--debug-builtin takes gain or pan");
            // Built-ins are stored as kind 1 for gain and 2 for pan, and --debug-plugin stores
            // kind 0 with its path. Both go into one list in command-line order.
            options.debugNodes.push_back({kind == "gain" ? 1 : 2, {}});
        } else if (a == "--report") {
            options.report = true;
        } else if (a == "--realtime") {
            options.realtime = true;
        } else if (a == "--isolate") {
            options.isolate = true;
        } else if (a == "--skip-silence") {
            options.skipSilence = true;
        } else if (a == "--render") {
            const char* v = value(a.c_str());
            double seconds = 0.0;
            if (v == nullptr || !parseNumber(v, seconds) || !(seconds > 0.0) || seconds > 30.0)
                return usageError("--render needs SECONDS above 0 and at most 30");
            options.renderSeconds = seconds;
        } else if (a == "--debug-plugin") {
            const char* v = value(a.c_str());
            if (v == nullptr) return usageError("--debug-plugin needs a module path");
            options.debugNodes.push_back({0, v});
        } else {
            return usageError("unknown option \"" + a + "\"");
        }
    }
    // info runs only after the loop has confirmed there are no other arguments.
    if (command == "info") return runInfo(options.module);

    if (options.inPath.empty()) return usageError("process needs --in");
    if (options.outPath.empty()) return usageError("process needs --out");
    // Checked after the loop, so the order of the two options does not matter.
    if (options.useProxy && !options.connect) return usageError("--proxy and --no-connect exclude each other");
    // `cid` is used here only to validate --class; options.classId keeps the hex text.
    char cid[16];
    if (!options.classId.empty() && !zelhost::idFromStoredHex(options.classId, cid))
        return usageError("--class needs 32 hex digits");
    std::string summary, error;
    // A nonzero code from runProcess becomes the exit status, with the error on stderr; on success
    // the summary goes to stdout.
    const int code = zelhost::runProcess(options, summary, error);
    if (code != 0) {
        std::fprintf(stderr, "zelhost: error: %s\n", error.c_str());
        return code;
    }
    std::printf("%s\n", summary.c_str());
    return 0;
}
