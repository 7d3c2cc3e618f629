// A language-model service played from a list of replies, in either dialect,
// behind the chat client's POST function. Records every request body.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "assistant/http_transport.h"
#include "base/json.h"

namespace zel::test {

// One scripted answer. A plain reply, a tool-call reply, a cut-off reply and an error are all
// expressed with these four fields.
struct ScriptedReply {
    std::string text;
    std::vector<std::pair<std::string, std::string>> calls;  // name, arguments text
    // Makes the finish reason "length" in the completions dialect and "max_tokens" in the messages
    // dialect, whether or not the reply has calls.
    bool truncated = false;
    int status = 200;       // another status answers an error with `text` as its message
};

// call makes a reply with one call and no text, and its arguments default to the empty object
// "{}".
inline ScriptedReply say(std::string text) { return {std::move(text), {}, false, 200}; }
inline ScriptedReply call(std::string name, std::string args = "{}") { return {"", {{std::move(name), std::move(args)}}, false, 200}; }
inline ScriptedReply cutOff(std::string text) { return {std::move(text), {}, true, 200}; }
inline ScriptedReply fail(int status, std::string message) { return {std::move(message), {}, false, status}; }

class ScriptedService {
public:
    // messages true writes messages-style bodies (content blocks, stop_reason, input/output
    // tokens). False writes chat-completions bodies (choices, finish_reason, prompt/completion
    // tokens).
    ScriptedService(bool messages, std::vector<ScriptedReply> replies) : messages_(messages), replies_(std::move(replies)) {}

    // The returned function captures this, so the service must outlive any session using it. URL,
    // headers and timeout are ignored.
    PostFunction post() {
        return [this](const std::string&, const HeaderList&, const std::string& body, int) { return answer(body); };
    }
    const std::vector<JsonValue>& requests() const { return requests_; }
    // The number of replies used so far, which is also the index of the next one.
    std::size_t served() const { return next_; }

private:
    // Every body is recorded, parsed, even after the script runs out. From then on each request
    // gets a 500 reply with "script used up", and ok stays false.
    PostResult answer(const std::string& body) {
        requests_.push_back(parseJson(body));
        PostResult result;
        if (next_ >= replies_.size()) {
            result.status = 500;
            result.body = "{\"error\":{\"message\":\"script used up\"}}";
            return result;
        }
        const ScriptedReply& r = replies_[next_++];
        result.status = r.status;
        // For a non-200 status, ok stays false and the body is {"error":{"message":text}}.
        if (r.status != 200) {
            JsonValue error = JsonValue::object(), inner = JsonValue::object();
            setMember(inner, "message", r.text);
            setMember(error, "error", inner);
            result.body = writeJson(error);
            return result;
        }
        result.ok = true;
        result.body = messages_ ? messagesBody(r) : completionsBody(r);
        return result;
    }

    // Call ids come from a counter kept across the whole service, so the first call ever gets
    // "call_1", the next "call_2", and so on, even across replies. For example, call("get_rack")
    // yields empty content, one tool call and finish_reason "tool_calls".
    std::string completionsBody(const ScriptedReply& r) {
        JsonValue message = JsonValue::object();
        setMember(message, "role", "assistant");
        setMember(message, "content", r.text);
        if (!r.calls.empty()) {
            JsonValue calls = JsonValue::array();
            for (const auto& [name, args] : r.calls) {
                JsonValue fn = JsonValue::object(), c = JsonValue::object();
                setMember(fn, "name", name);
                setMember(fn, "arguments", args);
                setMember(c, "id", "call_" + std::to_string(++ids_));
                setMember(c, "type", "function");
                setMember(c, "function", fn);
                pushItem(calls, c);
            }
            setMember(message, "tool_calls", calls);
        }
        JsonValue choice = JsonValue::object(), choices = JsonValue::array(), usage = JsonValue::object(),
                  body = JsonValue::object();
        setMember(choice, "index", 0);
        setMember(choice, "message", message);
        // truncated wins over calls. Otherwise any call gives "tool_calls" and no call gives
        // "stop".
        setMember(choice, "finish_reason", r.truncated ? "length" : (r.calls.empty() ? "stop" : "tool_calls"));
        pushItem(choices, choice);
        // Fixed usage numbers: every reply adds 10 prompt tokens, which is what the session tests
        // sum.
        setMember(usage, "prompt_tokens", 10);
        setMember(usage, "completion_tokens", 2);
        setMember(body, "choices", choices);
        setMember(body, "usage", usage);
        return writeJson(body);
    }

    std::string messagesBody(const ScriptedReply& r) {
        JsonValue content = JsonValue::array();
        // An empty text adds no text block, so a pure tool-call reply holds only tool_use blocks.
        if (!r.text.empty()) {
            JsonValue t = JsonValue::object();
            setMember(t, "type", "text");
            setMember(t, "text", r.text);
            pushItem(content, t);
        }
        for (const auto& [name, args] : r.calls) {
            JsonValue u = JsonValue::object();
            setMember(u, "type", "tool_use");
            setMember(u, "id", "toolu_" + std::to_string(++ids_));
            setMember(u, "name", name);
            // The arguments text is parsed here, so it must be valid JSON, unlike the completions
            // dialect which passes it on as a string.
            setMember(u, "input", parseJson(args));
            pushItem(content, u);
        }
        JsonValue usage = JsonValue::object(), body = JsonValue::object();
        setMember(usage, "input_tokens", 10);
        setMember(usage, "output_tokens", 2);
        setMember(body, "type", "message");
        setMember(body, "role", "assistant");
        setMember(body, "content", content);
        setMember(body, "stop_reason", r.truncated ? "max_tokens" : (r.calls.empty() ? "end_turn" : "tool_use"));
        setMember(body, "usage", usage);
        return writeJson(body);
    }

    bool messages_;
    std::vector<ScriptedReply> replies_;
    std::size_t next_ = 0;
    // The shared id counter for both dialects, "call_" and "toolu_".
    int ids_ = 0;
    // The parsed bodies in arrival order, read back through requests().
    std::vector<JsonValue> requests_;
};

}  // namespace zel::test
