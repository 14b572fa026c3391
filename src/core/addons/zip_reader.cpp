#include "core/addons/zip_reader.h"

#include <zip.h>

#include <cstring>

#include "base/errors.h"

namespace vtl::core::addons {
namespace {

// The Unix file type bits of a member's external attributes, and the type of a symbolic link.
constexpr zip_uint32_t TYPE_MASK = 0170000;
constexpr zip_uint32_t TYPE_LINK = 0120000;

std::string _error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

std::uint64_t _le(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// libzip reads a NUL inside a stored name as a blank, so such names are looked for in the central
// directory's raw bytes. Where the directory cannot be walked here, libzip's own reading decides.
bool _raw_name_holds_nul(std::string_view zip) {
    constexpr std::size_t EOCD = 22, ZIP64_LOCATOR = 20, ENTRY = 46;
    if (zip.size() < EOCD) return false;
    const std::size_t search_from = zip.size() > EOCD + 0xFFFF ? zip.size() - EOCD - 0xFFFF : 0;
    const std::size_t eocd = zip.rfind(std::string_view("PK\x05\x06", 4));
    if (eocd == std::string_view::npos || eocd < search_from || eocd + EOCD > zip.size()) return false;
    std::uint64_t directory_size = _le(zip, eocd + 12, 4);
    std::size_t directory_end = eocd;
    if (eocd >= ZIP64_LOCATOR && zip.substr(eocd - ZIP64_LOCATOR, 4) == std::string_view("PK\x06\x07", 4)) {
        const std::uint64_t record = _le(zip, eocd - ZIP64_LOCATOR + 8, 8);
        if (record + 56 > zip.size() || zip.substr(record, 4) != std::string_view("PK\x06\x06", 4))
            return false;
        directory_size = _le(zip, record + 40, 8);
        directory_end = record;
    }
    if (directory_size > directory_end) return false;
    for (std::size_t at = directory_end - directory_size; at + ENTRY <= directory_end;) {
        if (zip.substr(at, 4) != std::string_view("PK\x01\x02", 4)) return false;
        const std::size_t name = _le(zip, at + 28, 2), extra = _le(zip, at + 30, 2),
                          comment = _le(zip, at + 32, 2);
        if (at + ENTRY + name > zip.size()) return false;
        if (zip.substr(at + ENTRY, name).find('\0') != std::string_view::npos) return true;
        at += ENTRY + name + extra + comment;
    }
    return false;
}

}  // namespace

struct ZipReader::Handle {
    zip_t* zip = nullptr;
    ~Handle() {
        if (zip) zip_discard(zip);
    }
};

ZipReader::ZipReader(std::string_view bytes) : m_zip(std::make_unique<Handle>()) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        const std::string text = _error_text(&error);
        zip_error_fini(&error);
        throw ArchiveError("The archive cannot be read: " + text + ".");
    }
    // The consistency check compares every local header with the central directory, so that a member
    // cannot show one name to the listing and unpack as another.
    m_zip->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_zip->zip) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw ArchiveError("The archive is not a ZIP archive, or it is damaged.");
    }
    zip_error_fini(&error);
    if (_raw_name_holds_nul(bytes))
        throw ArchiveError("The archive has a member whose name holds a NUL character.");
    const zip_int64_t count = zip_get_num_entries(m_zip->zip, 0);
    m_members.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_zip->zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw ArchiveError("The archive is damaged: member " + std::to_string(i) + " cannot be read.");
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(m_zip->zip, index, 0, &system, &attributes);
        const bool link = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & TYPE_MASK) == TYPE_LINK;
        m_members.push_back(ZipMember{index, stat.name, stat.size, link});
    }
}

ZipReader::~ZipReader() = default;

std::string ZipReader::read(const ZipMember& member) const {
    zip_file_t* file = zip_fopen_index(m_zip->zip, member.index, 0);
    if (!file)
        throw ArchiveError("The archive member " + member.name +
                           " cannot be opened: " + std::string(zip_strerror(m_zip->zip)) + ".");
    std::string bytes(member.size, '\0');
    std::uint64_t have = 0;
    std::string failure;
    // Read to the end of the member even when the declared size is reached: libzip verifies the stored
    // checksum when it meets the end, and a byte more than declared marks a member that lies.
    for (;;) {
        char spare = 0;
        char* at = have < member.size ? bytes.data() + have : &spare;
        const zip_uint64_t want = have < member.size ? member.size - have : 1;
        const zip_int64_t n = zip_fread(file, at, want);
        if (n < 0) {
            failure = zip_file_strerror(file);
            break;
        }
        if (n == 0) break;
        if (have >= member.size) {
            failure = "it unpacks to more than the " + std::to_string(member.size) + " bytes it declares";
            break;
        }
        have += static_cast<std::uint64_t>(n);
    }
    zip_fclose(file);
    if (failure.empty() && have != member.size)
        failure = "it unpacks to fewer than the " + std::to_string(member.size) + " bytes it declares";
    if (!failure.empty())
        throw ArchiveError("The archive member " + member.name + " is damaged: " + failure + ".");
    return bytes;
}

}  // namespace vtl::core::addons
