// What write_atomic does on every system; the steps themselves are each system's (fs_steps.h).
#include "platform/fs.h"

#include "platform/fs_steps.h"

namespace vtl::platform {

namespace fs = std::filesystem;

void write_atomic(const fs::path& target, std::string_view bytes, std::string_view suffix) {
    write_atomic_pieces(target, {bytes}, suffix);
}

void write_atomic_pieces(const fs::path& target, const std::vector<std::string_view>& pieces,
                         std::string_view suffix) {
    fs::path temp = target;
    temp += std::string(suffix);
    {
        // A file that could not be created is not ours to remove.
        std::unique_ptr<steps::NewFile> file = steps::create_anew(temp);
        try {
            for (const std::string_view piece : pieces) file->write(piece);
            file->sync();
        } catch (...) {
            file.reset();  // Windows removes no file that is open.
            steps::remove_quietly(temp);
            throw;
        }
    }
    try {
        steps::put_in_place(temp, target);
    } catch (...) {
        steps::remove_quietly(temp);
        throw;
    }
}

}  // namespace vtl::platform
