// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zel {

std::string base64Encode(const void* data, size_t size);
inline std::string base64Encode(const std::vector<unsigned char>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}
// Stops at the first "=" and skips every character outside the alphabet.
std::vector<unsigned char> base64Decode(const std::string& text);

}  // namespace zel
