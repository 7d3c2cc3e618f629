/*
 * Implements the assist command. The argument parser fills AssistOptions, and runAssist hands a
 * loaded, prepared instance to assistWithInstance through runWithFileInstance. That routine
 * resolves three diagnostic exports, streams the whole file once so the module holds the audio,
 * and waits for its report. It then submits the prompt and polls the assistant's JSON state every
 * 10 ms, while Streamer::keepPace keeps the file playing in real time. Transcript lines are
 * printed as they appear; once the state is no longer pending, the tool turns and the graph export
 * are printed, and an optional second pass writes the processed file.
 */
#include "tools/zelhost/assist_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "base/json.h"
#include "tools/wav/wav_file.h"
#include "tools/zelhost/block_streamer.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"
#include "tools/zelhost/process_run.h"

namespace zelhost {

const char* const kAssistUsage =
    "  zelhost assist BUNDLE --in IN.wav --prompt TEXT [--out OUT.wav] [--protocol openai|anthropic]\n"
    "                 [--base-url URL] [--model NAME] [--block N] [--timeout SECONDS]\n"
    "  The API key is read from the environment variable ZEL_API_KEY; without --protocol, --base-url,\n"
    "  --model and ZEL_API_KEY the saved assistant settings and key are used.\n";

namespace {

using AiPrompt = int (*)(const char*, const char*, const char*, const char*, const char*, int*, int*);
using AiState = const char* (*)();
using Graphs = const char* (*)();

// Tool content may be a plain string or structured JSON: a string prints as it is, anything else
// is serialized, and a missing member gives an empty string.
std::string contentText(const zel::JsonValue* content) {
    if (content == nullptr) return {};
    if (content->isString()) return content->string;
    return zel::writeJson(*content);
}

// Prints the tool calls and results of the conversation's messages from `from` on.
void printToolTurns(const zel::JsonValue& conversation, size_t from) {
    // Starting at `from` skips the messages before the index that the prompt export reported, so
    // earlier exchanges are not printed again.
    for (size_t i = from; i < conversation.items.size(); ++i) {
        const zel::JsonValue& m = conversation.items[i];
        const std::string role = zel::stringMember(m, "role", "");
        // Each message is checked for both shapes. One is a tool_calls array whose entries hold a
        // function name and an argument string; the other is a content array of typed blocks. A
        // message that matches neither prints nothing.
        if (const zel::JsonValue* calls = zel::arrayMember(m, "tool_calls")) {  // chat completions
            for (const zel::JsonValue& call : calls->items) {
                const zel::JsonValue* f = zel::objectMember(call, "function");
                if (f != nullptr)
                    std::printf("[tool call] %s %s\n", zel::stringMember(*f, "name", "").c_str(),
                                zel::stringMember(*f, "arguments", "").c_str());
            }
        }
        // In the chat-completions shape, a message with the role tool carries a result, and its
        // content goes through contentText.
        if (role == "tool") std::printf("[tool result] %s\n", contentText(m.find("content")).c_str());
        if (const zel::JsonValue* blocks = zel::arrayMember(m, "content")) {  // Messages
            for (const zel::JsonValue& b : blocks->items) {
                const std::string type = zel::stringMember(b, "type", "");
                if (type == "tool_use") {
                    const zel::JsonValue* input = b.find("input");
                    // The input of a tool_use block is JSON and is printed serialized; a block
                    // without an input shows {}.
                    std::printf("[tool call] %s %s\n", zel::stringMember(b, "name", "").c_str(),
                                input != nullptr ? zel::writeJson(*input).c_str() : "{}");
                } else if (type == "tool_result") {
                    std::printf("[tool result] %s\n", contentText(b.find("content")).c_str());
                }
            }
        }
    }
}

// Prints the transcript lines from `printed` on; returns the new count.
size_t printTranscript(const zel::JsonValue& state, size_t printed) {
    const zel::JsonValue* lines = zel::arrayMember(state, "transcript");
    if (lines == nullptr) return printed;
    for (; printed < lines->items.size(); ++printed) {
        const zel::JsonValue& line = lines->items[printed];
        std::printf("[%s] %s\n", zel::stringMember(line, "role", "").c_str(), zel::stringMember(line, "text", "").c_str());
    }
    // The flush makes each line visible while polling goes on, rather than when the buffer fills.
    std::fflush(stdout);
    return printed;
}

int assistWithInstance(const PluginModule& module, PluginInstance& instance, const AssistOptions& options,
                       const zel::WavData& input, std::string& error) {
    // The three exports are resolved by name and cast to the signatures declared above. All three
    // must exist, or the command fails before any audio is processed.
    auto prompt = reinterpret_cast<AiPrompt>(module.symbol("ZEL_DebugAiPrompt"));
    auto stateOf = reinterpret_cast<AiState>(module.symbol("ZEL_DebugAiState"));
    auto graphs = reinterpret_cast<Graphs>(module.symbol("ZEL_DebugGraphs"));
    if (prompt == nullptr || stateOf == nullptr || graphs == nullptr) {
        error = "the module has no diagnostic exports for the assistant";
        return 1;
    }
    // The first pass keeps no output; it only plays the whole file through the instance so that
    // the module's capture and analysis hold it.
    Streamer stream(instance, input, options.blockSize);
    const size_t frames = input.samples[0].size();
    if (!stream.whole(nullptr, error)) return 1;
    // waitForReport gets the file's frame count and rate. Only `error` tells whether it failed, so
    // its emptiness is tested next.
    waitForReport(module, frames, input.sampleRate, 10000, error);
    if (!error.empty()) return 1;

    int firstLine = 0, firstMessage = 0;
    const char* key = std::getenv("ZEL_API_KEY");
    // Empty options become null pointers so that the module falls back to its saved settings, as
    // the usage text describes. An unset or empty key is also passed as null.
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const int submitted = prompt(options.prompt.c_str(), orNull(options.protocol), orNull(options.baseUrl),
                                 orNull(options.model), key != nullptr && key[0] != '\0' ? key : nullptr, &firstLine, &firstMessage);
    // firstLine is where this prompt's transcript lines begin, so lines that were there before are
    // never printed.
    size_t printed = static_cast<size_t>(firstLine);
    // A negative return is a refusal. Other values still let polling run, but only a return of 1
    // can count as an answer later.
    if (submitted < 0) {
        error = "the module refused the prompt (no instance)";
        return 1;
    }

    // The audio keeps running in real time, the file looping, while the run goes on.
    const DWORD started = GetTickCount();
    zel::JsonValue state;
    // Each poll first processes the blocks due by the elapsed time and then reads the state. The
    // loop ends once pending is false or missing, and the timeout is tested only after a state
    // that is still pending.
    for (int polls = 0;; ++polls) {
        // The tick difference is taken in unsigned DWORD arithmetic before the conversion, so the
        // elapsed time stays right when the counter wraps.
        const double elapsed = static_cast<double>(GetTickCount() - started);
        if (!stream.keepPace(elapsed, error)) return 1;
        state = zel::parseJson(stateOf());
        printed = printTranscript(state, printed);
        if (!zel::boolMember(state, "pending", false)) break;
        // The parser limits timeoutSeconds to 1..86400, so the limit here is between 1000 and
        // 86,400,000 ms.
        if (elapsed > options.timeoutSeconds * 1000.0) {
            error = "the assistant did not finish within " + std::to_string(options.timeoutSeconds) + " s";
            return 1;
        }
        Sleep(10);
    }
    // firstMessage is clamped to the conversation's size, so a shorter conversation prints no tool
    // turns instead of indexing past its end.
    if (const zel::JsonValue* conversation = zel::arrayMember(state, "conversation"))
        printToolTurns(*conversation, std::min(static_cast<size_t>(firstMessage), conversation->items.size()));
    std::printf("[graph] %s\n", graphs());
    const zel::JsonValue* lines = zel::arrayMember(state, "transcript");
    // The run counts as answered only if the prompt returned 1 and the last transcript line has
    // the assistant role.
    const bool answered = submitted == 1 && lines != nullptr && !lines->items.empty() &&
                          zel::stringMember(lines->items.back(), "role", "") == "assistant";

    // The second pass uses a fresh Streamer whose time starts at 0 again. It runs before the
    // answer check, so the file is written even when no answer came.
    if (!options.outPath.empty() && !writeStreamedFile(instance, input, options.blockSize, options.outPath, error)) return 1;
    std::fflush(stdout);
    if (!answered) {
        error = "the assistant's run ended without an answer";
        return 1;
    }
    return 0;
}

}  // namespace

// Each option takes the next argument as its value. The text options map to string members through
// the pointer chain; the two numeric ones are parsed in base 10 and range-checked, so --block 0 or
// --block 12x fails.
bool parseAssistArgs(const std::vector<std::string>& args, AssistOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        std::string* text = a == "--in" ? &options.inPath : a == "--out" ? &options.outPath
                          : a == "--prompt" ? &options.prompt : a == "--protocol" ? &options.protocol
                          : a == "--base-url" ? &options.baseUrl : a == "--model" ? &options.model : nullptr;
        if (text != nullptr || a == "--block" || a == "--timeout") {
            if (!hasValue) {
                error = a + " needs a value";
                return false;
            }
            // `++i` consumes the value, so the loop resumes after it.
            const std::string v = args[++i];
            if (text != nullptr) {
                *text = v;
                continue;
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // end at the start means there were no digits, and a non-NUL end means trailing text.
            // The limits are 65536 for --block and 86400 for --timeout.
            if (end == v.c_str() || *end != '\0' || n < 1 || n > (a == "--block" ? 65536 : 86400)) {
                error = a + " needs a whole number from 1 to " + (a == "--block" ? "65536" : "86400");
                return false;
            }
            (a == "--block" ? options.blockSize : options.timeoutSeconds) = static_cast<int>(n);
            continue;
        }
        if (a == "--api-key") {
            error = "the API key is never taken from the command line: set ZEL_API_KEY";
            return false;
        }
        error = "unknown option \"" + a + "\"";
        return false;
    }
    // The required options are checked after the loop, in this order, so only the first problem is
    // reported. An empty protocol passes and means the saved setting.
    if (options.inPath.empty()) error = "assist needs --in";
    else if (options.prompt.empty()) error = "assist needs --prompt";
    else if (!options.protocol.empty() && options.protocol != "openai" && options.protocol != "anthropic")
        error = "--protocol takes openai or anthropic";
    return error.empty();
}

int runAssist(const AssistOptions& options, std::string& error) {
    // The lambda captures by reference, so assistWithInstance writes its failures into the same
    // `error` that runWithFileInstance returns with.
    return runWithFileInstance(
        options.module, options.inPath, options.blockSize,
        [&](const PluginModule& module, PluginInstance& instance, const zel::WavData& input) {
            return assistWithInstance(module, instance, options, input, error);
        },
        error);
}

}  // namespace zelhost
