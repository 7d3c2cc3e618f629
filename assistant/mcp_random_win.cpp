// The MCP endpoint's random bytes from the system's cryptographic generator.
#include <windows.h>
#include <bcrypt.h>

#include "assistant/mcp_access.h"

namespace zel {

bool randomBytes(unsigned char* out, std::size_t count) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace zel
