// Secrets encrypted for the current Windows user with the data protection API.
#pragma once

#include <string>
#include <vector>

namespace zel {

// Encrypts `plain` for the current user (description "ZELAnalyzer API key",
// no extra entropy, never a prompt). False when encryption is not possible.
bool protectSecret(const std::string& plain, std::vector<unsigned char>& blob);

// Decrypts a blob made by protectSecret. False for a damaged blob or one made
// by another user; `plain` is then empty.
bool unprotectSecret(const std::vector<unsigned char>& blob, std::string& plain);

}  // namespace zel
