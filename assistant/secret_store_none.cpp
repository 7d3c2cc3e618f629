// Stand-in for builds without the data protection API: nothing can be
// encrypted or decrypted, so no secret is ever stored in clear.
#include "assistant/secret_store.h"

namespace zel {

bool protectSecret(const std::string&, std::vector<unsigned char>& blob) {
    blob.clear();
    return false;
}

bool unprotectSecret(const std::vector<unsigned char>&, std::string& plain) {
    plain.clear();
    return false;
}

}  // namespace zel
