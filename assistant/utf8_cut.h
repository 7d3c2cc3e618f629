// Cutting UTF-8 text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <string>

namespace zel {

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// character boundary (a multi-byte character is kept whole or left out).
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

}  // namespace zel
