// The MCP endpoint's random bytes on the native build: the kernel's generator.
#include <cstdio>

#include "assistant/mcp_access.h"

namespace zel {

bool randomBytes(unsigned char* out, std::size_t count) {
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) return false;
    const bool ok = std::fread(out, 1, count, f) == count;
    std::fclose(f);
    return ok;
}

}  // namespace zel
