/*
 * Encrypts and decrypts secrets with the Windows data protection API for the current user, never
 * showing a prompt. Each call hands its result buffer to a LocalBlob that wipes and frees it on
 * every return path. On failure, `blob` or `plain` is left empty.
 */
#include "assistant/secret_store.h"

#include <windows.h>
#include <dpapi.h>

namespace zel {

namespace {

// The buffer is zeroed before LocalFree so decrypted text does not stay in freed memory. A failed
// call leaves pbData null, so nothing is freed.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

}  // namespace

bool protectSecret(const std::string& plain, std::vector<unsigned char>& blob) {
    blob.clear();
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    if (!CryptProtectData(&in, L"ZELAnalyzer API key", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
        return false;
    blob.assign(out.blob.pbData, out.blob.pbData + out.blob.cbData);
    return true;
}

bool unprotectSecret(const std::vector<unsigned char>& blob, std::string& plain) {
    plain.clear();
    if (blob.empty()) return false;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) return false;
    plain.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

}  // namespace zel
