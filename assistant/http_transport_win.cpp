// WinHTTP transport: one session, connection and request per POST, all closed
// on every path. Text is UTF-8 inside the program and UTF-16 for WinHTTP.
#include "assistant/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/endpoint_policy.h"
#include "assistant/transport_failure.h"
#include "base/wide_text.h"

namespace zel {

namespace {

// Owns one WinHTTP handle and closes it when the scope ends, so every early return in postRequest
// closes whatever was already opened; a null handle is skipped, and copying is barred so that one
// handle is never closed twice.
struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
    explicit operator bool() const { return handle != nullptr; }
};

// Requests in flight, so that a cancelled run or the module's exit can close
// them: closing the request handle ends a blocking WinHTTP call at once.
struct InFlight;
// Guards g_inFlight and each entry's closed flag, so an abort and a request that is finishing
// never handle the same entry at once.
std::mutex g_inFlightLock;
std::vector<InFlight*> g_inFlight;

// Registers a request's three handles for as long as it is in scope. It is declared after the
// three InternetHandle objects, so it is destroyed before them: when abortPendingRequests has
// already closed the handles, the destructor nulls them first, and the owners' destructors then
// close nothing.
struct InFlight {
    InternetHandle& request;
    InternetHandle& connection;
    InternetHandle& session;
    bool closed = false;  // under g_inFlightLock
    InFlight(InternetHandle& r, InternetHandle& c, InternetHandle& s) : request(r), connection(c), session(s) {
        std::lock_guard<std::mutex> lock(g_inFlightLock);
        g_inFlight.push_back(this);
    }
    ~InFlight() {
        std::lock_guard<std::mutex> lock(g_inFlightLock);
        g_inFlight.erase(std::remove(g_inFlight.begin(), g_inFlight.end(), this), g_inFlight.end());
        if (closed) request.handle = connection.handle = session.handle = nullptr;  // closed by abortPendingRequests
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};


// Turns the name of the failing call and the thread's last error code into the text stored in
// PostResult.error.
std::string failure(const char* what, int timeoutMs) {
    const DWORD code = GetLastError();  // before anything else can change it
    return transportFailureText(what, code, timeoutMs);
}

// The header block holds the API key: it is wiped before its memory is given back.
struct HeaderBlock {
    std::wstring text;
    ~HeaderBlock() { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
};

// Turns redirects off through the disable-feature option, or through the never-redirect policy
// when that option is refused; returns false only when both are refused.
bool disableRedirects(HINTERNET request) {
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    if (WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) return true;
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    return WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) != 0;
}

}  // namespace

PostResult postRequest(const std::string& url, const HeaderList& headers, const std::string& bodyText, int timeoutMs) {
    PostResult result;
    if (timeoutMs < 1) timeoutMs = 120000;
    // WinHttpSendRequest takes DWORD lengths, so a body that does not fit in 32 bits is refused
    // before anything is opened.
    if (bodyText.size() > 0xFFFFFFFFu) {
        result.error = "request too large";
        return result;
    }

    const std::wstring wideUrl = widenUtf8(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into wideUrl plus their lengths instead of
    // copies, so each part below is built from a pointer and a length.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
        result.error = "WinHttpCrackUrl failed";
        return result;
    }
    const std::wstring host(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    // The same rule the client applies, on the host WinHTTP itself will connect to.
    if (!secure && !isPrivateNetworkHost(narrowToUtf8(host))) {
        result.error = kInsecureEndpointError;
        return result;
    }
    // A loopback host is reached directly; every other host goes through the system's default
    // proxy setting.
    const bool loopback = host == L"localhost" || host == L"127.0.0.1" || host == L"::1" || host == L"[::1]";

    InternetHandle session(WinHttpOpen(L"ZELAnalyzer/0.1",
                                       loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        result.error = "WinHttpOpen failed";
        return result;
    }
    // The four limits are name resolution, connect, send and receive, each set to timeoutMs.
    WinHttpSetTimeouts(session.handle, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (!connection) {
        result.error = "WinHttpConnect failed";
        return result;
    }
    InternetHandle request(WinHttpOpenRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        result.error = "WinHttpOpenRequest failed";
        return result;
    }
    // From here until the function returns, abortPendingRequests on another thread can close the
    // handles, which makes the blocking calls below fail.
    const InFlight inFlight(request, connection, session);
    // Waiting for the response headers has a limit of its own beside the four above.
    DWORD responseTimeout = static_cast<DWORD>(timeoutMs);
    WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
    // The key must never follow a redirect to another host: without this
    // option nothing is sent.
    if (!disableRedirects(request.handle)) {
        result.error = "WinHttpSetOption failed (redirects cannot be turned off)";
        return result;
    }
    std::string optionWarning;
    if (secure) {
        // Only TLS 1.2 is asked for; when the option is refused the request is still sent, and the
        // refusal is kept only as a warning.
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
            optionWarning = "TLS1.2 option failed";
    }

    HeaderBlock block;
    for (const auto& [name, value] : headers) block.text += widenUtf8(name + ": " + value + "\r\n");
    const DWORD bodySize = static_cast<DWORD>(bodyText.size());
    // The whole body goes with the send call, its size given as both the optional length and the
    // total length, so no WinHttpWriteData call follows.
    if (!WinHttpSendRequest(request.handle, block.text.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : block.text.c_str(),
                            static_cast<DWORD>(block.text.size()),
                            bodySize ? const_cast<char*>(bodyText.data()) : WINHTTP_NO_REQUEST_DATA, bodySize,
                            bodySize, 0)) {
        result.error = failure("WinHttpSendRequest", timeoutMs);
        return result;
    }
    if (!WinHttpReceiveResponse(request.handle, nullptr)) {
        result.error = failure("WinHttpReceiveResponse", timeoutMs);
        return result;
    }
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        result.status = static_cast<int>(status);

    std::string chunk;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.handle, &available) || available == 0) break;
        // Checked before each read, so the body never grows past kMaxResponseBytes and the
        // subtraction cannot wrap: with 100 bytes of room left and 200 available, the body is
        // dropped and the error set.
        if (available > kMaxResponseBytes - result.body.size()) {
            result.error = "response too large (over 16 MiB)";
            result.body.clear();
            break;
        }
        chunk.resize(available);
        DWORD read = 0;
        // A failed or empty read ends the loop, keeping what was read so far.
        if (!WinHttpReadData(request.handle, chunk.data(), available, &read) || read == 0) break;
        result.body.append(chunk.data(), read);
    }
    // An option warning stands only when nothing came back: a status says more.
    if (result.status == 0 && result.error.empty()) result.error = optionWarning;
    result.ok = result.error.empty() && result.status >= 200 && result.status <= 299;
    return result;
}

// Closes all three handles of each registered request under the lock and marks the entry, so a
// second call skips it and its InFlight destructor does not close the handles again.
void abortPendingRequests() {
    std::lock_guard<std::mutex> lock(g_inFlightLock);
    for (InFlight* entry : g_inFlight) {
        if (entry->closed) continue;
        WinHttpCloseHandle(entry->request.handle);
        WinHttpCloseHandle(entry->connection.handle);
        WinHttpCloseHandle(entry->session.handle);
        entry->closed = true;
    }
}

}  // namespace zel
