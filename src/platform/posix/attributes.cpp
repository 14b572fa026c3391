// Linux has no hidden or system attribute of its own. A folder shared with Windows through Samba keeps
// the DOS attributes in the extended attribute user.DOSATTRIB, and ntfs-3g exposes an NTFS volume's
// attributes as system.ntfs_attrib_be; a file with neither has no such attribute set.
#include "platform/attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::platform {
namespace {

constexpr std::uint32_t HIDDEN = 0x2;
constexpr std::uint32_t SYSTEM = 0x4;

std::optional<std::string> _xattr(const std::filesystem::path& path, const char* name) {
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
        const ssize_t needed = ::getxattr(path.c_str(), name, nullptr, 0);
        if (needed < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(needed) + 1);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> _hex(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    // Digits only: from_chars takes no sign for an unsigned value, and eight digits always fit.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint32_t _le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Samba's DOS attribute. The old form is the text "0x{hex}"; the current form is a little-endian NDR
// record: that text (possibly empty) ending in NUL, padding to 2, a 16-bit version, the union's 16-bit
// level, padding to 4, then the attribute word (versions 1 and 0xFFFF) or a word of valid-field flags
// followed by the attribute word (versions 2 to 5). Samba writes the text only alongside a record that
// says the same, so the text is taken when present.
std::optional<std::uint32_t> _dos_attrib(std::string_view value) {
    const std::size_t nul = value.find('\0');
    const std::string_view text = value.substr(0, nul);
    if (auto attrib = _hex(text)) return attrib;
    if (nul == std::string_view::npos) return std::nullopt;
    std::size_t at = (nul + 1 + 1) & ~std::size_t(1);
    if (at + 4 > value.size()) return std::nullopt;
    const std::uint32_t version =
        static_cast<unsigned char>(value[at]) | static_cast<unsigned char>(value[at + 1]) << 8;
    at = (at + 4 + 3) & ~std::size_t(3);
    if (version != 1 && version != 0xFFFF) at += 4;  // The valid-field flags come first.
    if (version == 0 || (version > 5 && version != 0xFFFF) || at + 4 > value.size()) return std::nullopt;
    return _le32(value, at);
}

std::optional<std::uint32_t> _ntfs_attrib(std::string_view value) {
    if (value.size() != 4) return std::nullopt;
    std::uint32_t attrib = 0;
    for (char c : value) attrib = attrib << 8 | static_cast<unsigned char>(c);
    return attrib;
}

}  // namespace

FileAttributes file_attributes(const std::filesystem::path& path) noexcept {
    std::optional<std::uint32_t> attrib;
    try {
        if (auto value = _xattr(path, "user.DOSATTRIB"))
            attrib = _dos_attrib(*value);
        else if (auto ntfs = _xattr(path, "system.ntfs_attrib_be"))
            attrib = _ntfs_attrib(*ntfs);
    } catch (...) {  // Out of memory while reading an attribute: treat as unreadable.
        attrib.reset();
    }
    if (!attrib) return {};
    return {(*attrib & HIDDEN) != 0, (*attrib & SYSTEM) != 0};
}

}  // namespace vtl::platform
