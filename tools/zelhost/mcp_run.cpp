/*
 * Runs the mcp command: one plug-in instance plays the input file in a loop at real-time pace
 * while the module's diagnostic exports answer MCP requests. serve first streams the whole file
 * once and waits for the module's report. It then either starts the module's HTTP endpoint or
 * passes standard-input lines to it as JSON-RPC messages. A detached reader thread, the console
 * handler and the pacing loop share one stop flag. Once the flag is set, the endpoint is stopped
 * and, with --out, the file is streamed again into the output.
 */
#include "tools/zelhost/mcp_run.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "tools/wav/wav_file.h"
#include "tools/zelhost/block_streamer.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"
#include "tools/zelhost/process_run.h"

namespace zelhost {

const char* const kMcpUsage =
    "  zelhost mcp BUNDLE --in IN.wav [--port N | --stdio] [--out OUT.wav] [--block N]\n"
    "  Streams IN.wav in a loop in real time through one instance and serves its tools over MCP:\n"
    "  over HTTP at http://127.0.0.1:PORT/mcp (default port 47800, or the next free one; the URL and the\n"
    "  bearer token are printed), or over standard input and output with --stdio (newline-delimited\n"
    "  JSON-RPC; the messages of this program then go to standard error). Ends at Ctrl+C or when standard\n"
    "  input ends; --out then writes the file streamed once more through the edited graph.\n";

namespace {

using McpStart = int (*)(int);
using McpStop = int (*)();
using McpState = const char* (*)();
using McpMessage = const char* (*)(const char*);

// Set by the console handler or by the reader thread at the end of input, and polled by the pacing
// loop; it is atomic because these run on different threads.
std::atomic<bool> g_stop{false};

// Returning TRUE marks the event as handled, so Ctrl+C does not end the process at once and serve
// can still stop the endpoint and write --out.
BOOL WINAPI onConsoleEvent(DWORD) {
    g_stop = true;
    return TRUE;
}

int serve(const PluginModule& module, PluginInstance& instance, const McpOptions& options, const zel::WavData& input,
          std::string& error) {
    auto start = reinterpret_cast<McpStart>(module.symbol("ZEL_DebugMcpStart"));
    auto stop = reinterpret_cast<McpStop>(module.symbol("ZEL_DebugMcpStop"));
    auto state = reinterpret_cast<McpState>(module.symbol("ZEL_DebugMcpState"));
    auto message = reinterpret_cast<McpMessage>(module.symbol("ZEL_DebugMcpMessage"));
    if (start == nullptr || stop == nullptr || state == nullptr || message == nullptr) {
        error = "the module has no diagnostic exports for MCP";
        return 1;
    }
    // One full pass comes before waitForReport, which gets the first channel's frame count and the
    // sample rate; an error in either returns 1 before any endpoint starts.
    Streamer stream(instance, input, options.blockSize);
    const size_t frames = input.samples[0].size();
    if (!stream.whole(nullptr, error)) return 1;
    waitForReport(module, frames, input.sampleRate, 10000, error);
    if (!error.empty()) return 1;

    // With --stdio, standard output carries only protocol messages, so status text goes to
    // standard error.
    std::FILE* say = options.stdio ? stderr : stdout;
    std::mutex outMutex;
    if (options.stdio) {
        // Binary mode stops the C runtime from writing each '\n' as CR LF, so each message ends in
        // exactly one newline.
        _setmode(_fileno(stdout), _O_BINARY);
        std::fprintf(say, "zelhost: serving MCP over standard input and output\n");
    } else {
        // A negative return means failure; the reason is taken from the "error" member of the JSON
        // that state() returns.
        if (start(options.port) < 0) {
            error = "the MCP endpoint did not start: " + zel::stringMember(zel::parseJson(state()), "error", "");
            return 1;
        }
        const zel::JsonValue s = zel::parseJson(state());
        std::fprintf(say, "MCP endpoint: %s\nBearer token: %s\n", zel::stringMember(s, "url", "").c_str(),
                     zel::stringMember(s, "token", "").c_str());
    }
    std::fflush(say);

    // Standard input: the messages (stdio), or only its end (HTTP).
    std::thread reader([&] {
        std::string line;
        while (!g_stop && std::getline(std::cin, line)) {
            // Over HTTP, lines are read and dropped; only the end of input matters, because it
            // sets g_stop.
            if (!options.stdio) continue;
            // Accepts CR LF line ends from the client.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const std::string answer = message(line.c_str());
            // An empty answer writes no line at all.
            if (answer.empty()) continue;
            std::lock_guard<std::mutex> lock(outMutex);
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        g_stop = true;
    });
    reader.detach();  // a read in progress cannot be interrupted; the process ends after

    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    const DWORD started = GetTickCount();
    while (!g_stop) {
        // keepPace gets the milliseconds since the loop began; a streaming error returns 1.
        if (!stream.keepPace(static_cast<double>(GetTickCount() - started), error)) return 1;
        Sleep(5);
    }
    // start was called only over HTTP, so stop is called only then.
    if (!options.stdio) stop();
    std::fprintf(say, "zelhost: MCP stopped\n");
    std::fflush(say);

    if (!options.outPath.empty() && !writeStreamedFile(instance, input, options.blockSize, options.outPath, error)) return 1;
    return 0;
}

}  // namespace

// Each option except --stdio takes the next argument, and a repeated option keeps its last value.
// Numbers must parse whole: "512x" leaves end at 'x' and fails. A missing --in is reported before
// the --port/--stdio clash, and that clash counts any --port given, even one equal to the default.
bool parseMcpArgs(const std::vector<std::string>& args, McpOptions& options, std::string& error) {
    bool portGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--stdio") {
            options.stdio = true;
            continue;
        }
        if (a != "--in" && a != "--out" && a != "--port" && a != "--block") {
            error = "unknown option \"" + a + "\"";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string v = args[++i];
        if (a == "--in") options.inPath = v;
        else if (a == "--out") options.outPath = v;
        else {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            const long low = a == "--port" ? 1024 : 1, high = a == "--port" ? 65535 : 65536;
            if (end == v.c_str() || *end != '\0' || n < low || n > high) {
                error = a + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
                return false;
            }
            (a == "--port" ? options.port : options.blockSize) = static_cast<int>(n);
            portGiven = portGiven || a == "--port";
        }
    }
    if (options.inPath.empty()) error = "mcp needs --in";
    else if (options.stdio && portGiven) error = "--port and --stdio exclude each other";
    return error.empty();
}

int runMcp(const McpOptions& options, std::string& error) {
    return runWithFileInstance(
        options.module, options.inPath, options.blockSize,
        [&](const PluginModule& module, PluginInstance& instance, const zel::WavData& input) {
            return serve(module, instance, options, input, error);
        },
        error);
}

}  // namespace zelhost
