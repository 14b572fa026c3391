// SHA-256 over OpenSSL's EVP interface, which picks the fastest code path of the processor
// (SHA extensions or AVX2) at run time.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vtl::platform {

// Computes SHA-256 either piecewise or in one call. A hasher owns one OpenSSL context that is kept
// started: construction starts it, update feeds it, and finish reads the digest and starts it
// again. Copying duplicates the running state, so two hashers can share a prefix and then diverge.
struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;

    Impl() : ctx(EVP_MD_CTX_new()) {
        if (!ctx) throw std::runtime_error("cannot allocate a SHA-256 context");
        start();
    }
    explicit Impl(const Impl& other) : ctx(EVP_MD_CTX_new()) {
        if (!ctx) throw std::runtime_error("cannot allocate a SHA-256 context");
        if (EVP_MD_CTX_copy_ex(ctx, other.ctx) != 1) {
            // The destructor does not run when a constructor throws, so the context is freed by
            // hand here.
            EVP_MD_CTX_free(ctx);
            throw std::runtime_error("cannot copy a SHA-256 context");
        }
    }
    Impl& operator=(const Impl&) = delete;
    ~Impl() { EVP_MD_CTX_free(ctx); }

    void start() {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("cannot start SHA-256");
    }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}
Sha256::Sha256(const Sha256& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Sha256& Sha256::operator=(const Sha256& other) {
    // The copy is complete before the old state is released, so a throw leaves this hasher
    // unchanged.
    if (this != &other) m_impl = std::make_unique<Impl>(*other.m_impl);
    return *this;
}
// A moved-from hasher has no context; assign to it or destroy it, nothing else.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(m_impl->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_impl->ctx, out.data(), &length) != 1 || length != out.size())
        throw std::runtime_error("SHA-256 failed");
    // A finalised context takes no more data until it is initialised again, so this readies the
    // hasher for the next message.
    m_impl->start();
    return out;
}

Digest sha256_digest(std::string_view bytes) {
    Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size())
        throw std::runtime_error("SHA-256 failed");
    return out;
}

}  // namespace vtl::platform
