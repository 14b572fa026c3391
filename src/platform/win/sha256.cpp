// SHA-256 through Windows' CNG (bcrypt), which uses the processor's SHA instructions where it has them.
#include "platform/sha256.h"

#include "platform/win/text.h"

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vtl::platform {
namespace {

// CNG returns an NTSTATUS, not a Win32 error code, so the number goes into the message instead of
// a std::system_error.
void _check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status))
        throw std::runtime_error(std::string(what) + " (status " + std::to_string(static_cast<long>(status)) +
                                 ")");
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    Impl() {
        _check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
               "cannot open the SHA-256 provider");
        // A constructor that throws never gets its destructor run, so the provider has to be
        // closed by hand here.
        try {
            start();
        } catch (...) {
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
            throw;
        }
    }
    // A copy carries on from the same state: a hash that can be taken back to a point of its input.
    Impl(const Impl& other) {
        // Each copy opens a provider of its own, so either object can be destroyed first.
        _check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
               "cannot open the SHA-256 provider");
        // The status is kept rather than checked at once, because the provider must be closed
        // before _check throws.
        const NTSTATUS status = ::BCryptDuplicateHash(other.hash, &hash, nullptr, 0, 0);
        if (!BCRYPT_SUCCESS(status)) {
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
            _check(status, "cannot copy SHA-256");
        }
    }
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (hash) ::BCryptDestroyHash(hash);
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }

    void start() {
        // The member is nulled before the new hash is made: if that fails, the destructor finds
        // null and does not destroy the old handle a second time.
        if (hash) ::BCryptDestroyHash(std::exchange(hash, nullptr));
        _check(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), "cannot start SHA-256");
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}
Sha256::Sha256(const Sha256& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Sha256& Sha256::operator=(const Sha256& other) {
    // The new Impl is complete before the old one is let go, so a failed copy leaves this object
    // as it was.
    if (this != &other) m_impl = std::make_unique<Impl>(*other.m_impl);
    return *this;
}
// A moved-from object has no Impl left: it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // CNG takes a 32-bit length, so input goes in pieces of at most 1 GiB: 2.5 GiB becomes 1,
        // 1 and 0.5. Cast directly, a 5 GiB size would wrap to 1 GiB.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        // BCryptHashData takes a non-const pointer but only reads the input.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        _check(::BCryptHashData(m_impl->hash, data, n, 0), "SHA-256 failed");
        bytes.remove_prefix(n);
    }
}

Digest Sha256::finish() {
    Digest out{};
    _check(::BCryptFinishHash(m_impl->hash, out.data(), static_cast<ULONG>(out.size()), 0), "SHA-256 failed");
    // A finished CNG hash accepts no more data, so a fresh one is started and the object is ready
    // for the next message.
    m_impl->start();
    return out;
}

Digest sha256_digest(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace vtl::platform
