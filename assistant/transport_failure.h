// What a failed WinHTTP call means, in words a user can act on.
#pragma once

#include <string>

namespace zel {

// "<what happened> (<call> failed (<code>))": the words for the system error
// `code` of WinHTTP call `call`, followed by the call's own failure text,
// which stays whole. Codes without words of their own give that text alone.
// `timeoutMs` is the limit each step of the request had.
std::string transportFailureText(const std::string& call, unsigned long code, int timeoutMs);

}  // namespace zel
