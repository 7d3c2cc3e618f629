// Feeds arbitrary bytes to the JSON reader; whatever it accepts must write
// back to text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    zel::JsonValue v = zel::parseJson(text, &error);
    if (!error.empty()) {
        if (!v.isNull()) std::abort();
        return 0;
    }
    std::string written = zel::writeJson(v);
    std::string again = zel::writeJson(zel::parseJson(written, &error));
    if (!error.empty() || again != written) std::abort();
    return 0;
}
