// SHA-256, fed incrementally or in one call. Each Sha256 object belongs to one thread at a time;
// separate objects may be used on separate threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vtl::platform {

using Digest = std::array<std::uint8_t, 32>;

/// An incremental SHA-256 computation.
class Sha256 {
public:
    Sha256();  // Throws std::runtime_error when the crypto library cannot start a digest.
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    /// Feeds more bytes.
    void update(std::string_view bytes);
    /// The digest of everything fed so far; afterwards the object starts again from empty input.
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The digest of `bytes` in one call.
Digest sha256_digest(std::string_view bytes);

/// A digest as 64 lower-case hexadecimal characters.
std::string to_hex(const Digest& digest);

}  // namespace vtl::platform
