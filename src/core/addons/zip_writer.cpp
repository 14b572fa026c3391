/*
 * Builds a ZIP archive in memory with libzip and returns its bytes. zip_files() first queues the
 * members; zip_close() then packs them into a memory source, which is reopened and read out in
 * blocks.
 */
#include "core/addons/zip_writer.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace vtl::core::addons {
namespace {

[[noreturn]] void _fail(const char* step, zip_t* archive = nullptr) {
    throw std::runtime_error(std::string("The archive could not be made (") + step +
                             (archive ? std::string(": ") + zip_strerror(archive) : std::string()) + ").");
}

struct SourceRelease {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

std::string zip_files(const std::vector<std::pair<std::string, std::string>>& files) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer outlives the archive, which writes itself into it when it closes.
    std::unique_ptr<zip_source_t, SourceRelease> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!buffer) _fail("buffer");
    // The archive takes over one reference and drops it on closing; this second one keeps the
    // buffer readable afterwards.
    zip_source_keep(buffer.get());
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer.get());  // the reference the archive would have held
        _fail("open");
    }
    for (const auto& [name, bytes] : files) {
        // The final 0 leaves ownership with `files`; libzip still reads these bytes in
        // zip_close().
        zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!data || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // zip_file_add() takes ownership only on success, so a refused source is freed here.
            if (data) zip_source_free(data);
            zip_discard(archive);
            _fail("add", nullptr);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it must still be discarded.
        zip_discard(archive);
        _fail("close");
    }
    std::string out;
    if (zip_source_open(buffer.get()) != 0) _fail("read");
    char block[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer.get(), block, sizeof block)) > 0;)
        out.append(block, static_cast<std::size_t>(n));
    zip_source_close(buffer.get());
    return out;
}

}  // namespace vtl::core::addons
