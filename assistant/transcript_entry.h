#pragma once
#include <string>

namespace zel {

// One line of the assistant's transcript as the editor shows it.
struct TranscriptEntry {
    std::string role;  // "user", "assistant" or "error"
    std::string text;
};

}  // namespace zel
