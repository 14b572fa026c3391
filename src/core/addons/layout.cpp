/*
 * Turns an archive's flat list of entry names into the folders to install and the name for each.
 * plan_layout() groups the .toc files by folder, sorts the folders shallowest first, skips those
 * lying under an earlier choice, and names the rest through _install_name(). File contents are
 * read only in that last step, and only when a reader is given and a folder holds two or more .toc
 * files. No state is kept between calls.
 */
#include "core/addons/layout.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>

#include "base/text.h"
#include "base/utf8.h"

namespace vtl::core::addons {
namespace {

// The .toc files of one archive folder, in archive order: each file's name as spelled in the archive.
struct TocFolder {
    std::string path;
    std::vector<std::string> files;
};

std::string _slashes(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool _is_toc(std::string_view name) {
    return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".toc";
}

// Cuts four characters unchecked, so the name must have passed _is_toc() first; a shorter one
// would wrap the length.
std::string_view _stem(std::string_view toc_file) { return toc_file.substr(0, toc_file.size() - 4); }

std::vector<TocFolder> _toc_folders(const std::vector<std::string>& names) {
    std::vector<TocFolder> folders;
    // Holds positions in `folders` rather than pointers, because push_back may move the elements.
    std::map<std::string, std::size_t> index;
    for (const std::string& raw : names) {
        const std::string name = _slashes(raw);
        if (!_is_toc(name)) continue;
        // "A/B/C.toc" splits into folder "A/B" and file "C.toc"; a bare "C.toc" gets the empty
        // folder, the archive's root.
        const std::size_t slash = name.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
        std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        auto [at, added] = index.try_emplace(folder, folders.size());
        if (added) folders.push_back(TocFolder{std::move(folder), {}});
        folders[at->second].files.push_back(std::move(file));
    }
    return folders;
}

bool _inside(std::string_view path, const std::vector<std::string>& chosen) {
    // The "/" test keeps a chosen "Foo" from covering "FooBar". Reading path[folder.size()] stays
    // in range, since equal paths were already matched and a longer path must follow. An empty
    // folder covers every path.
    for (const std::string& folder : chosen)
        if (folder.empty() || path == folder || (path.starts_with(folder) && path[folder.size()] == '/'))
            return true;
    return false;
}

std::string _install_name(const TocFolder& folder, const ReadEntry& read, InterfaceRange ok) {
    std::vector<std::string_view> candidates(folder.files.begin(), folder.files.end());
    if (read && candidates.size() >= 2) {
        std::vector<std::string_view> suited;
        for (std::string_view file : candidates) {
            const auto numbers = detail::interfaces(read, folder.path, file);
            if (std::any_of(numbers.begin(), numbers.end(),
                            [&](std::uint64_t n) { return n >= ok.first && n <= ok.last; }))
                suited.push_back(file);
        }
        // When no file declares a number in range, all of them stay candidates, so the folder
        // still gets a name.
        if (!suited.empty()) candidates = std::move(suited);
    }
    const std::size_t slash = folder.path.rfind('/');
    const std::string_view own = slash == std::string::npos ? std::string_view(folder.path)
                                                            : std::string_view(folder.path).substr(slash + 1);
    std::string_view best;
    bool have = false;
    for (std::string_view file : candidates) {
        const std::string_view stem = _stem(file);
        // The match is exact in case: "bar.toc" in folder "Bar" does not win here and competes by
        // length instead.
        if (stem == own) return std::string(stem);
        // The strict comparison keeps the earlier file on a tie. In folder "Bar-main", "Bar-X.toc"
        // and then "Bar.toc" give "Bar".
        if (!have || stem.size() < best.size()) best = stem;
        have = true;
    }
    return std::string(best);
}

}  // namespace

namespace detail {

std::vector<std::uint64_t> interfaces(const ReadEntry& read, std::string_view folder,
                                      std::string_view toc_file) {
    std::optional<std::string> bytes;
    try {
        bytes =
            read(folder.empty() ? std::string(toc_file) : std::string(folder) + "/" + std::string(toc_file));
    } catch (const std::exception&) {  // A damaged entry declares nothing; installing it fails later.
        return {};
    }
    if (!bytes) return {};
    std::string text = utf8_replacing(*bytes);
    // A byte order mark left in place would hide an "## Interface" on the first line from the
    // prefix test below.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    // A last line without a newline sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Being a prefix test, this also accepts longer keys such as "## Interface-X: 30300".
        if (!ascii_lower(trim_white_space(line)).starts_with("## interface")) continue;
        // Without a colon the whole line is split; "##" and "Interface" then fail the digit test,
        // so "## Interface 30300" still yields 30300.
        const std::size_t colon = line.find(':');
        std::string rest(colon == std::string_view::npos ? line : line.substr(colon + 1));
        std::replace(rest.begin(), rest.end(), ',', ' ');
        std::size_t at = 0;
        while (at < rest.size()) {
            const std::size_t piece_start = rest.find_first_not_of(" \t\r\n\f\v", at);
            if (piece_start == std::string::npos) break;
            std::size_t piece_end = rest.find_first_of(" \t\r\n\f\v", piece_start);
            if (piece_end == std::string::npos) piece_end = rest.size();
            const std::string_view piece =
                std::string_view(rest).substr(piece_start, piece_end - piece_start);
            at = piece_end;
            // Only pieces made wholly of digits count: "11507, 30403" yields both numbers, while
            // "30300a" yields none.
            if (piece.find_first_not_of("0123456789") != std::string_view::npos) continue;
            std::uint64_t n = 0;
            // A run of digits too long for 64 bits is no interface this client accepts anyway.
            if (std::from_chars(piece.data(), piece.data() + piece.size(), n).ec == std::errc{})
                numbers.push_back(n);
        }
    }
    return numbers;
}

}  // namespace detail

Layout plan_layout(const std::vector<std::string>& names, const ReadEntry& read, InterfaceRange ok) {
    std::vector<TocFolder> folders = _toc_folders(names);
    const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
    // A parent must come before its subfolders for _inside() to drop them: "Foo" is chosen, then
    // "Foo/Libs/Bar" is skipped. The root and "Foo" both have depth 0, but the empty path sorts
    // first, so a .toc in the root makes the root the only item.
    std::stable_sort(folders.begin(), folders.end(), [&](const TocFolder& a, const TocFolder& b) {
        const auto da = depth(a.path), db = depth(b.path);
        return da != db ? da < db : a.path < b.path;
    });
    Layout layout;
    std::vector<std::string> chosen;
    for (const TocFolder& folder : folders) {
        if (_inside(folder.path, chosen)) continue;
        layout.push_back(LayoutItem{folder.path, _install_name(folder, read, ok)});
        chosen.push_back(folder.path);
    }
    return layout;
}

}  // namespace vtl::core::addons
