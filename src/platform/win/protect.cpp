// Data protection through DPAPI: bound to the current user, no prompt, the caller's entropy as the
// second secret. Buffers that DPAPI allocates are wiped and returned with LocalFree.
#include "platform/protect.h"

#include "platform/win/text.h"

#include <dpapi.h>

#include <system_error>

namespace vtl::platform {
namespace {

DATA_BLOB _blob(std::string_view bytes) {
    // DPAPI takes non-const pointers but only reads its inputs.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies DPAPI's output out, then wipes and frees it.
std::string _take(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return bytes;
}

}  // namespace

std::string protect(std::string_view data, std::string_view entropy) {
    DATA_BLOB in = _blob(data);
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"Vantorel", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        win::throw_last_error("cannot protect data");
    return _take(out);
}

std::string unprotect(std::string_view blob, std::string_view entropy) {
    DATA_BLOB in = _blob(blob);
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        win::throw_last_error("cannot unprotect data");
    return _take(out);
}

bool forget_protection_key() noexcept { return true; }

}  // namespace vtl::platform
