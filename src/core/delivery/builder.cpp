// Manifest builder and install planner.
#include "core/delivery/builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <stdexcept>

#include "base/json.h"
#include "base/text.h"
#include "base/work_pool.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// plan() reports progress at files 0, 200, 400 and so on, so the last call normally comes before
// the end of the work.
constexpr std::size_t PLAN_EVERY = 200;

// Gives paths the one form in which rules are compared: "Data\Cache" becomes "data/cache". Only
// A-Z are folded.
std::string _normalised(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return ascii_lower(std::move(out));
}

// One file to be hashed: where to read it, the path its record will carry, and the component its
// rule assigned.
struct Work {
    fs::path full;
    std::string relative;
    std::string component;
};

// The result of one walk; `excluded` counts files, including those inside folders that were
// skipped whole.
struct Walk {
    std::vector<Work> work;
    std::uint64_t excluded = 0;
};

// The first rule that hits decides; no hit leaves the file out too.
const Rule* _component_for(const std::vector<Rule>& rules, const std::string& relative) {
    // An excluding hit and no hit both give null. Otherwise the pointer leads into `rules` and is
    // valid only as long as that list is unchanged.
    for (const Rule& rule : rules)
        if (rule.hit(relative)) return rule.exclude ? nullptr : &rule;
    return nullptr;
}

// Only excluding prefix rules leave out a whole folder, whatever their place in the list.
bool _excluded_dir(const std::vector<Rule>& rules, const std::string& relative) {
    // The closing slash lets a prefix such as "cache/" match the folder "Cache" itself. A longer
    // prefix, "data/cache/", does not match "data/", so the walk still enters that folder.
    const std::string folder = _normalised(relative) + "/";
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
        return rule.exclude && rule.prefix && folder.rfind(*rule.prefix, 0) == 0;
    });
}

// The folder's entries sorted by name, so that a build does not depend on the listing order.
// A folder that cannot be listed gives no entries.
std::vector<fs::directory_entry> _entries(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) out.push_back(*it);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return out;
}

bool _is_folder(const fs::directory_entry& entry) {
    std::error_code error;
    // is_directory() follows links, so the second test is what keeps a linked folder from being
    // entered.
    return entry.is_directory(error) && !entry.is_symlink(error);
}

// Links to folders are not followed: neither entered nor taken for files.
bool _is_folder_link(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_symlink(error) && entry.is_directory(error);
}

// Counts the files below an excluded folder by the same link rules as _walk(), so that linked
// folders are neither entered nor counted.
std::uint64_t _count_files(const fs::path& folder) {
    std::uint64_t count = 0;
    for (const fs::directory_entry& entry : _entries(folder))
        if (_is_folder(entry))
            count += _count_files(entry);
        else if (!_is_folder_link(entry))
            ++count;
    return count;
}

// Top down: a folder's files join the work list before the files of its sub-folders.
void _walk(const fs::path& root, const fs::path& folder, const std::vector<Rule>& rules, Walk& out) {
    std::vector<fs::path> enter;
    for (const fs::directory_entry& entry : _entries(folder)) {
        // The path is taken relative to the root, not to the current folder, because rules and
        // manifest records both use paths from the root.
        const std::string relative = generic_utf8_of(entry.path().lexically_relative(root));
        if (_is_folder(entry)) {
            if (_excluded_dir(rules, relative))
                out.excluded += _count_files(entry.path());
            else
                enter.push_back(entry.path());
            continue;
        }
        if (_is_folder_link(entry)) continue;
        if (const Rule* rule = _component_for(rules, relative))
            out.work.push_back({entry.path(), relative, rule->component});
        else
            ++out.excluded;
    }
    // `root` is handed down unchanged while `folder` moves deeper, so relative paths keep their
    // starting point at every depth.
    for (const fs::path& sub : enter) _walk(root, sub, rules, out);
}

std::string _stamp(std::time_t now) {
    // Builds run on the publisher's one thread, so the C library's shared local-time buffer is safe.
    char text[32];
    std::strftime(text, sizeof text, "%Y.%m.%d.%H%M", std::localtime(&now));
    return text;
}

}  // namespace

// Only the path is normalised here, so `prefix` must already be lower case with forward slashes,
// as parse_rules() stores it. The `match` function also receives the normalised path.
bool Rule::hit(std::string_view relative_path) const {
    const std::string normalised = _normalised(relative_path);
    if (prefix && normalised.rfind(*prefix, 0) == 0) return true;
    return match && match(normalised);
}

Manifest build(const fs::path& root, const std::vector<Rule>& rules, const std::vector<Component>& components,
               const BuildProgress& progress, std::size_t workers, const ChunkSink& sink) {
    const fs::path base = fs::absolute(root);
    Walk walk;
    _walk(base, base, rules, walk);
    std::uint64_t total = 0;
    for (const Work& work : walk.work) total += fs::file_size(work.full);

    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> failed{false};  // once set, files not yet begun are not hashed
    std::vector<FileRecord> records;
    {
        std::vector<std::future<FileHash>> hashes;
        WorkPool pool(workers);
        for (const Work& work : walk.work)
            hashes.push_back(pool.submit([&work, &done, &failed, &progress, &sink, total] {
                if (failed.load()) return FileHash{};
                FileHash hash = hash_file(work.full, CHUNK, sink);
                const std::uint64_t now_done = done += hash.size;
                if (progress) progress(now_done, total, work.relative);
                return hash;
            }));
        try {
            for (std::size_t i = 0; i < hashes.size(); ++i) {
                FileHash hash = hashes[i].get();
                const Work& work = walk.work[i];
                records.push_back({work.relative, hash.size, std::move(hash.sha256), work.component,
                                   std::move(hash.chunks), std::nullopt});
            }
        } catch (...) {
            failed.store(true);
            throw;
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) {
        return ascii_lower(a.path) < ascii_lower(b.path);
    });

    Manifest manifest;
    const auto now = std::chrono::system_clock::now();
    manifest.version = _stamp(std::chrono::system_clock::to_time_t(now));
    manifest.created = std::chrono::duration<double>(now.time_since_epoch()).count();
    manifest.chunk_size = CHUNK;
    manifest.components = components;
    for (Component& component : manifest.components) {
        component.files = component.bytes = 0;
        for (const FileRecord& record : records)
            if (record.component == component.id) {
                ++component.files;
                component.bytes += record.size;
            }
    }
    manifest.files = std::move(records);
    const auto chunks = unique_chunks(manifest);
    manifest.totals.files = manifest.files.size();
    manifest.totals.bytes = total;
    manifest.totals.chunks = chunks.size();
    for (const auto& [digest, length] : chunks) manifest.totals.chunk_bytes += length;
    manifest.totals.excluded = walk.excluded;
    return manifest;
}

std::vector<FileRecord> plan(const Manifest& manifest, const fs::path& root,
                             const std::set<std::string>& components, const PlanProgress& progress) {
    // Selecting first gives progress its true total. The pointers lead into `manifest` and are
    // used only during this call.
    std::vector<const FileRecord*> wanted;
    for (const FileRecord& file : manifest.files)
        if (components.count(file.component)) wanted.push_back(&file);
    std::vector<FileRecord> out;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const FileRecord& file = *wanted[i];
        if (progress && i % PLAN_EVERY == 0) progress(i, wanted.size(), file.path);
        const fs::path path = file_below(root, file.path);
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        // A missing or unreadable file reports an error here and is planned for install like one
        // of the wrong size.
        const bool right_size = !error && size == file.size;
        // The size is compared first because hashing reads the whole file. A record with verify
        // set to false is accepted on size alone; an unset value means the hash is checked.
        if (!right_size || (file.verify.value_or(true) && file_sha256(path) != file.sha256))
            out.push_back(file);
    }
    return out;
}

std::vector<Rule> parse_rules(std::string_view text) {
    const std::optional<Value> document = parse_utf8_json(text);
    const Array* items = document ? document->array() : nullptr;
    if (!items) throw std::invalid_argument("the rules are not a JSON list of objects");
    std::vector<Rule> rules;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Value& item = (*items)[i];
        const std::string where = "rule " + std::to_string(i + 1);
        if (!item.object()) throw std::invalid_argument(where + " is not an object");
        Rule rule;
        if (const Value* exclude = item.find("exclude")) {
            const bool* flag = std::get_if<bool>(&exclude->data);
            if (!flag) throw std::invalid_argument(where + ": exclude is not true or false");
            rule.exclude = *flag;
        }
        const Value* prefix = item.find("prefix");
        if (!prefix || !prefix->text())
            throw std::invalid_argument(where + ": prefix is missing or not text");
        rule.prefix = _normalised(*prefix->text());
        if (const Value* component = item.find("component")) {
            if (!component->text()) throw std::invalid_argument(where + ": component is not text");
            rule.component = *component->text();
        }
        if (!rule.exclude && rule.component.empty())
            throw std::invalid_argument(where + ": component is missing");
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace vtl::core::delivery
