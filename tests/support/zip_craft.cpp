/*
 * Builds ZIP archives in memory and edits their raw bytes. libzip writes into a growable buffer,
 * which is read back as a string once the archive is closed. The patch functions work on such a
 * string without libzip, so offsets stay as they were and checksums are not renewed. An edit that
 * finds nothing to change throws instead of returning the archive untouched.
 */
#include "support/zip_craft.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace vtl::test {
namespace {

void _check(bool ok, const char* what, zip_t* zip = nullptr) {
    if (!ok) throw std::runtime_error(std::string(what) + (zip ? std::string(": ") + zip_strerror(zip) : ""));
}

std::uint16_t _u16(const std::string& bytes, std::size_t at) {
    // ZIP numbers are little-endian: the bytes 2C 01 give 0x012C, 300. The step through unsigned
    // char keeps a byte of 0x80 or more from being sign-extended.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void _put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string make_zip(const std::vector<ZipFile>& files) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    _check(buffer != nullptr, "zip_source_buffer_create");
    zip_source_keep(buffer);  // Outlives the archive, which writes into it when it closes.
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    _check(zip != nullptr, "zip_open_from_source");
    for (const ZipFile& file : files) {
        // The source points at the caller's bytes without copying them; zip_close reads them, so
        // `files` has to stay unchanged until then.
        zip_source_t* data = zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
        _check(data != nullptr, "zip_source_buffer", zip);
        const zip_int64_t index = zip_file_add(zip, file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) zip_source_free(data);
        _check(index >= 0, "zip_file_add", zip);
        const auto at = static_cast<zip_uint64_t>(index);
        if (file.store) _check(zip_set_file_compression(zip, at, ZIP_CM_STORE, 0) == 0, "compression", zip);
        // The upper 16 bits hold the Unix mode; 0120777 is a symbolic link with all permissions.
        if (file.link)
            _check(zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, 0120777u << 16) == 0,
                   "attributes", zip);
    }
    _check(zip_close(zip) == 0, "zip_close", zip);
    std::string out;
    _check(zip_source_open(buffer) == 0, "zip_source_open");
    char block[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer, block, sizeof block)) > 0;)
        out.append(block, static_cast<std::size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

std::string patch_bytes(std::string zip, std::string_view from, std::string_view to) {
    if (from.size() != to.size() || from.empty())
        throw std::invalid_argument("patch_bytes needs equal, non-empty texts");
    std::size_t count = 0;
    for (std::size_t at = zip.find(from); at != std::string::npos;
         at = zip.find(from, at + to.size()), ++count)
        zip.replace(at, to.size(), to);
    if (count == 0) throw std::invalid_argument("patch_bytes: text not found");
    return zip;
}

std::string patch_declared_size(std::string zip, std::string_view name, std::uint32_t size) {
    int patched = 0;
    for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
        // The local header has the name length at 26 and the name at 30, the central entry at 28
        // and 46. Comparing the length too keeps "a" from matching "a.lua".
        if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, name.size(), name) == 0 &&
            _u16(zip, at + 26) == name.size()) {
            _put32(zip, at + 22, size);
            ++patched;
        } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zip.compare(at + 46, name.size(), name) == 0 &&
                   _u16(zip, at + 28) == name.size()) {
            _put32(zip, at + 24, size);
            ++patched;
        }
    }
    // One local header and one central entry make two; a repeated name is refused as well.
    if (patched != 2) throw std::invalid_argument("patch_declared_size: member not found");
    return zip;
}

}  // namespace vtl::test
