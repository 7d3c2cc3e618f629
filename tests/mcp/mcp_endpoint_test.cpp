// The MCP endpoint's answers over a stand-in tool backend: the session life,
// tools/list and tools/call, resources, and every refusal with its status and
// JSON-RPC error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/mcp_access.h"
#include "assistant/mcp_endpoint.h"
#include "assistant/tool_catalogue.h"
#include "base/json.h"

namespace zel {
namespace {

// The token has 64 characters, the length makeAccessToken produces in the McpAccess test. Every
// request the fixture builds carries it as a Bearer token.
const std::string kToken(64, 'f');

struct Fixture {
    std::vector<std::string> calls;
    // endpoint is declared after calls, so calls is already constructed when backend() runs during
    // endpoint's initialisation. The callTool lambda captures this and records into calls.
    McpEndpoint endpoint{kToken, backend()};

    McpBackend backend() {
        McpBackend b;
        b.catalogue = [] { return toolCatalogue(); };
        // Each tool call is logged as its name, a space, then the raw arguments text, so a test
        // can check exactly what the endpoint forwards. remove_plugin answers with an error
        // object, read_mix_guide with a topic, and any other name with a loudness figure.
        b.callTool = [this](const std::string& name, const std::string& arguments) -> std::string {
            calls.push_back(name + " " + arguments);
            if (name == "remove_plugin") return "{\"error\":\"no plugin in slot 3\"}";
            if (name == "read_mix_guide") return "{\"topic\":\"vocal\"}";
            return "{\"integratedLufs\":-20.5}";
        };
        b.report = [] { return std::string("{\"hasData\":true}"); };
        return b;
    }

    // Builds a request that passes every check: a loopback Host, the bearer token, a JSON content
    // type and an Accept that lists both JSON and event streams. Header names are lower-case
    // because the refusal cases drop or replace them by these exact names. The session header is
    // added only when an id is given, so an initialize request goes without one.
    static HttpRequest post(const std::string& body, const std::string& session = "") {
        HttpRequest r;
        r.method = "POST";
        r.path = "/mcp";
        r.version = "HTTP/1.1";
        r.headers = {{"host", "127.0.0.1:47800"},
                     {"authorization", "Bearer " + kToken},
                     {"content-type", "application/json"},
                     {"accept", "application/json, text/event-stream"}};
        if (!session.empty()) r.headers.emplace_back("mcp-session-id", session);
        r.body = body;
        return r;
    }

    // Returns the Mcp-Session-Id header of the initialize answer. If the endpoint gave none, it
    // returns an empty string, which the session-bound test reads as a refused session.
    std::string initialize() {
        const HttpResponse r = endpoint.handle(post(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
        for (const auto& h : r.headers)
            if (h.first == "Mcp-Session-Id") return h.second;
        return {};
    }
};

// Matches response header names by exact spelling. It returns empty when the header is absent, so
// a missing header and an empty value look alike.
std::string header(const HttpResponse& r, const std::string& name) {
    for (const auto& h : r.headers)
        if (h.first == name) return h.second;
    return {};
}

// Returns 0 when the body has no error object or the object has no code. A successful answer
// therefore compares unequal to any non-zero expected code.
double errorCode(const HttpResponse& r) {
    const JsonValue body = parseJson(r.body);
    const JsonValue* error = objectMember(body, "error");
    return error != nullptr ? numberMember(*error, "code", 0) : 0;
}

TEST(McpEndpoint, InitializeListCallAndEndASession) {
    Fixture f;
    const std::string session = f.initialize();
    // A new session's id is 32 characters long.
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(f.endpoint.sessionCount(), 1u);

    // A notification has no id, so the endpoint answers 202 with an empty body instead of a
    // JSON-RPC result.
    HttpResponse r = f.endpoint.handle(Fixture::post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session));
    EXPECT_EQ(r.status, 202);
    EXPECT_TRUE(r.body.empty());

    r = f.endpoint.handle(Fixture::post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", session));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    const JsonValue list = parseJson(r.body);
    // The tools array must hold kToolCount entries in catalogue order. The first is get_loudness,
    // and the one at index 9 has an object schema with a required list.
    const JsonValue* tools = arrayMember(*objectMember(list, "result"), "tools");
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->items.size(), kToolCount);
    EXPECT_EQ(stringMember(tools->items[0], "name", ""), "get_loudness");
    const JsonValue* schema = objectMember(tools->items[9], "inputSchema");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(stringMember(*schema, "type", ""), "object");
    EXPECT_NE(arrayMember(*schema, "required"), nullptr);

    // A string id is accepted just as a numeric one is.
    r = f.endpoint.handle(Fixture::post(
        R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"set_plugin_parameter","arguments":{"slot":0,"text":"-6 dB"}}})", session));
    JsonValue result = *objectMember(parseJson(r.body), "result");
    EXPECT_FALSE(boolMember(result, "isError", true));
    // The backend's reply appears twice: parsed into structuredContent, and verbatim as the text
    // of the first content item.
    EXPECT_EQ(numberMember(*objectMember(result, "structuredContent"), "integratedLufs", 0), -20.5);
    EXPECT_EQ(stringMember(arrayMember(result, "content")->items[0], "text", ""), "{\"integratedLufs\":-20.5}");
    ASSERT_EQ(f.calls.size(), 1u);
    // The arguments object reaches the backend as the same compact JSON text it was sent as.
    EXPECT_EQ(f.calls[0], "set_plugin_parameter {\"slot\":0,\"text\":\"-6 dB\"}");
    // lastCall holds the name of the most recent tool call. The remove_plugin call that follows
    // would change it, so the check happens here.
    EXPECT_EQ(f.endpoint.lastCall(), "set_plugin_parameter");

    // A tool's own failure is a result with isError, not a protocol error.
    r = f.endpoint.handle(Fixture::post(
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"remove_plugin","arguments":{"slot":3}}})", session));
    result = *objectMember(parseJson(r.body), "result");
    EXPECT_TRUE(boolMember(result, "isError", false));

    // A DELETE with the session header ends the session with 204. After that the same id counts as
    // unknown, and a request using it gets 404.
    HttpRequest del = Fixture::post("", session);
    del.method = "DELETE";
    EXPECT_EQ(f.endpoint.handle(del).status, 204);
    EXPECT_EQ(f.endpoint.sessionCount(), 0u);
    r = f.endpoint.handle(Fixture::post(R"({"jsonrpc":"2.0","id":4,"method":"ping"})", session));
    EXPECT_EQ(r.status, 404);
}

TEST(McpEndpoint, AnswersTheProtocolMethods) {
    Fixture f;
    const std::string session = f.initialize();
    struct Case {
        const char* body;
        const char* expect;  // a text the answer must hold
    };
    // Each answer must contain the given fragment. Matching a substring avoids depending on key
    // order or layout elsewhere in the body. A null id and a batch array are both refused with
    // -32600.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"("result":{})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"warning"}})", R"("result":{})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"loud"}})", R"("code":-32602)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", R"("uri":"zel://rack")"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/templates/list"})", R"("uriTemplate":"zel://handbook/{topic}")"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"zel://report"}})", R"("text":"{\"hasData\":true}")"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"zel://handbook/vocal"}})", R"(\"topic\":\"vocal\")"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"zel://nothing"}})", R"("code":-32002)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_stereo"}})", R"("code":-32602,"message":"Unknown tool: get_stereo")"},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_rack","arguments":[1]}})", R"("code":-32602)"},
        {R"({"jsonrpc":"2.0","id":1,"method":"sampling/createMessage"})", R"("code":-32601)"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"("code":-32600)"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"("code":-32600)"},
    };
    for (const Case& c : cases) {
        const HttpResponse r = f.endpoint.handle(Fixture::post(c.body, session));
        EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.body << " -> " << r.body;
    }
    // A version the client asks for is kept when accepted, else the server's own.
    for (const auto& [asked, agreed] : std::vector<std::pair<std::string, std::string>>{
             {"2025-03-26", "2025-03-26"}, {"2025-11-25", "2025-11-25"}, {"2024-11-05", "2025-06-18"}}) {
        const HttpResponse r = f.endpoint.handle(Fixture::post(
            R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":")" + asked + R"("}})"));
        EXPECT_EQ(stringMember(*objectMember(parseJson(r.body), "result"), "protocolVersion", ""), agreed) << asked;
    }
}

TEST(McpEndpoint, RefusesWithStatusAndError) {
    Fixture f;
    const std::string session = f.initialize();
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    struct Case {
        const char* what;
        std::function<void(HttpRequest&)> change;
        int status;
        int code;
    };
    // Erases every header with that exact name, duplicates included. set drops the name first and
    // then appends it, leaving exactly one entry.
    auto drop = [](HttpRequest& r, const char* name) {
        for (auto it = r.headers.begin(); it != r.headers.end();)
            it = it->first == name ? r.headers.erase(it) : it + 1;
    };
    auto set = [drop](HttpRequest& r, const char* name, const std::string& value) {
        drop(r, name);
        r.headers.emplace_back(name, value);
    };
    // Each case starts from a valid ping on a live session and changes one thing, so the status
    // and code come from that change alone. Transport refusals carry -32000. Malformed JSON gives
    // -32700 and 65 nested arrays give -32600. An unknown method stays HTTP 200 with -32601 in the
    // body.
    const Case cases[] = {
        {"no token", [&](HttpRequest& r) { drop(r, "authorization"); }, 401, -32000},
        {"wrong token", [&](HttpRequest& r) { set(r, "authorization", "Bearer " + std::string(64, 'e')); }, 401, -32000},
        {"short token", [&](HttpRequest& r) { set(r, "authorization", "Bearer fff"); }, 401, -32000},
        {"wrong token in the URL", [&](HttpRequest& r) { drop(r, "authorization"); r.query = "token=abc"; }, 401, -32000},
        {"foreign Origin", [&](HttpRequest& r) { set(r, "origin", "http://evil.example"); }, 403, -32000},
        {"Origin with a loopback prefix", [&](HttpRequest& r) { set(r, "origin", "http://127.0.0.1.evil.example"); }, 403, -32000},
        {"foreign Host", [&](HttpRequest& r) { set(r, "host", "evil.example:47800"); }, 403, -32000},
        {"no Host", [&](HttpRequest& r) { drop(r, "host"); }, 403, -32000},
        {"other path", [&](HttpRequest& r) { r.path = "/"; }, 404, -32000},
        {"GET", [&](HttpRequest& r) { r.method = "GET"; }, 405, -32000},
        {"PUT", [&](HttpRequest& r) { r.method = "PUT"; }, 405, -32000},
        {"not JSON", [&](HttpRequest& r) { set(r, "content-type", "text/plain"); }, 415, -32000},
        {"malformed JSON", [&](HttpRequest& r) { r.body = "{\"jsonrpc\":"; }, 400, -32700},
        {"too deep", [&](HttpRequest& r) { r.body = std::string(65, '[') + std::string(65, ']'); }, 400, -32600},
        {"no session", [&](HttpRequest& r) { drop(r, "mcp-session-id"); }, 400, -32000},
        {"unknown session", [&](HttpRequest& r) { set(r, "mcp-session-id", "0123"); }, 404, -32000},
        {"bad protocol version", [&](HttpRequest& r) { set(r, "mcp-protocol-version", "1999-01-01"); }, 400, -32000},
        {"unknown method", [&](HttpRequest& r) { r.body = R"({"jsonrpc":"2.0","id":1,"method":"nope"})"; }, 200, -32601},
    };
    for (const Case& c : cases) {
        HttpRequest r = Fixture::post(ping, session);
        c.change(r);
        const HttpResponse response = f.endpoint.handle(r);
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(errorCode(response), c.code) << c.what << ": " << response.body;
        // No answer, refused or not, may echo the token back.
        EXPECT_EQ(response.body.find(kToken), std::string::npos) << c.what;
    }
    // Loopback origins, the token in the URL and accepted versions pass.
    for (const std::string origin : {"http://127.0.0.1:3000", "http://localhost", "https://[::1]:8080"}) {
        HttpRequest r = Fixture::post(ping, session);
        r.headers.emplace_back("origin", origin);
        r.headers.emplace_back("mcp-protocol-version", "2025-03-26");
        EXPECT_EQ(f.endpoint.handle(r).status, 200) << origin;
    }
    HttpRequest viaUrl = Fixture::post(ping, session);
    // Removes the authorization header by position, since it is the second entry post() adds,
    // after host.
    viaUrl.headers.erase(viaUrl.headers.begin() + 1);
    viaUrl.query = "token=" + kToken;
    EXPECT_EQ(f.endpoint.handle(viaUrl).status, 200);
}

TEST(McpEndpoint, BoundsSessionsAndRequestRate) {
    Fixture f;
    // Fills the session table to kMcpMaxSessions. One more initialize is then refused with 503 and
    // a message naming the cause.
    for (std::size_t i = 0; i < kMcpMaxSessions; ++i) ASSERT_FALSE(f.initialize().empty()) << i;
    const HttpResponse full = f.endpoint.handle(Fixture::post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
    EXPECT_EQ(full.status, 503);
    EXPECT_NE(full.body.find("too many sessions"), std::string::npos);

    // Twenty requests at the same instant admit exactly 5. One more is admitted 150 ms later, so
    // the allowance refills as time passes.
    RequestRate rate(10.0, 5.0);
    const auto t0 = std::chrono::steady_clock::now();
    int admitted = 0;
    for (int i = 0; i < 20; ++i) admitted += rate.admit(t0) ? 1 : 0;
    EXPECT_EQ(admitted, 5);
    EXPECT_TRUE(rate.admit(t0 + std::chrono::milliseconds(150)));
}

TEST(McpAccess, TokenAndLoopbackChecks) {
    // Two separate calls give different tokens, each 64 characters long.
    const std::string a = makeAccessToken(), b = makeAccessToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(tokensEqual(a, a));
    EXPECT_FALSE(tokensEqual(a, b));
    // tokensEqual rejects strings of different lengths, and it also rejects two empty strings, so
    // an empty token never matches an empty one.
    EXPECT_FALSE(tokensEqual(a + "0", a));
    EXPECT_FALSE(tokensEqual("", ""));
    // bearerToken tolerates extra spaces after the scheme and returns empty for any other scheme.
    EXPECT_EQ(bearerToken("Bearer  xyz"), "xyz");
    EXPECT_EQ(bearerToken("Basic xyz"), "");
    for (const char* host : {"127.0.0.1", "127.0.0.1:47800", "localhost:1", "LOCALHOST", "[::1]:47800"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"", "127.0.0.2", "localhost.evil", "evil:47800", "127.0.0.1:", "127.0.0.1:80x", "[::1]x", "0.0.0.0"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    // These origins are refused: null, file, loopback text placed in the user-info or path, and
    // schemes other than those accepted earlier.
    for (const char* origin : {"null", "file://", "http://127.0.0.1@evil", "http://evil/127.0.0.1", "ftp://localhost"})
        EXPECT_FALSE(isLoopbackOrigin(origin)) << origin;
}

}  // namespace
}  // namespace zel
