#include "assistant/transport_failure.h"

namespace zel {

namespace {

// WinHTTP's error codes (winhttp.h), by what they mean to the user, and the
// socket codes some WinHTTP implementations pass through instead.
constexpr unsigned long kTimeout = 12002;
constexpr unsigned long kSocketTimeout = 10060;
constexpr unsigned long kSocketRefused = 10061;
constexpr unsigned long kSocketHostNotFound = 11001;
constexpr unsigned long kNameNotResolved = 12007;
constexpr unsigned long kCancelled = 12017;
constexpr unsigned long kCannotConnect = 12029;
constexpr unsigned long kConnectionError = 12030;
constexpr unsigned long kInvalidServerResponse = 12152;
constexpr unsigned long kSecureFailures[] = {
    12037,  // certificate date invalid
    12038,  // certificate name does not match the host
    12044,  // a client certificate is wanted
    12045,  // certificate authority not trusted
    12157,  // secure channel error
    12169,  // invalid certificate
    12175,  // secure failure
    12179,  // certificate used for the wrong purpose
};

}  // namespace

std::string transportFailureText(const std::string& call, unsigned long code, int timeoutMs) {
    const std::string own = call + " failed (" + std::to_string(code) + ")";
    std::string words;
    if (code == kNameNotResolved || code == kSocketHostNotFound) {
        words = "the host name could not be resolved - check the base URL and the network connection";
    } else if (code == kCannotConnect || code == kSocketRefused) {
        words = "the connection was refused - nothing answers at that address and port";
    } else if (code == kConnectionError) {
        words = "the connection was closed by the service or the network before an answer came";
    } else if (code == kTimeout || code == kSocketTimeout) {
        words = "no answer within " + std::to_string((timeoutMs + 999) / 1000) +
                " s, the limit for each step of a request (reasoning models at high effort may need longer)";
    } else if (code == kCancelled) {
        words = "the request was stopped";
    } else if (code == kInvalidServerResponse) {
        words = "the service sent something that is not an HTTP answer - check the base URL";
    } else {
        for (unsigned long secure : kSecureFailures)
            if (code == secure) words = "the secure connection failed (certificate or TLS)";
    }
    return words.empty() ? own : words + " (" + own + ")";
}

}  // namespace zel
