// Manifest documents are read with base/json, whose objects keep their members' order, so that
// publishers' component fields keep theirs. Every field the installer relies on is checked here, once, before
// any file is touched.
#include "core/delivery/manifest.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/cancel.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace vtl::core::delivery {
namespace {

namespace fs = std::filesystem;

// The manifest as publish writes it: one space per level, text outside ASCII as UTF-8.
constexpr JsonLayout DOCUMENT{.indent = 1, .ascii_only = false};
// A component's own fields, kept as the text of one object on one line.
constexpr JsonLayout ONE_LINE{.indent = -1, .ascii_only = false};

// Going through the JSON writer escapes quotes and control characters, so a path holding a line
// break still shows inside a one-line error message.
std::string _quoted(std::string_view text) { return dump_json(Value(text), ONE_LINE); }

// The JSON value holds whole numbers as signed 64-bit. Counts that came in through Fields::count
// started as non-negative numbers of that type, so they go back out unchanged.
Value _count_value(std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); }

// Files are read in blocks small enough to stay in the processor's cache between the read and the
// digest; the digests are the same as for 8 MiB reads.
constexpr std::size_t READ_BLOCK = 1 << 20;

// Reads a file front to back in blocks. Failures are the system's own (platform::InputFile), so that a
// file another program holds is told from one the account may not read.
class BlockReader {
public:
    // The block buffer is allocated once here and reused by each read, so reading a large file
    // takes no more memory than a small one.
    explicit BlockReader(const fs::path& path) : m_in(path), m_buffer(READ_BLOCK) {}
    /// Reads up to `want` bytes (at most one block); an empty view means the end of the file.
    std::string_view next(std::size_t want) {
        // The view points into m_buffer, which the next call overwrites; a caller that needs the
        // bytes longer has to copy them, as hash_file does for its sink.
        return {m_buffer.data(), m_in.read(m_buffer.data(), std::min(want, m_buffer.size()))};
    }

private:
    platform::InputFile m_in;
    std::vector<char> m_buffer;
};

// Digests serve as map keys and are compared as plain strings, so a single spelling is admitted:
// an upper-case copy of the same digest would count as a different chunk. A value that is not text
// gives a null pointer and fails here too.
bool _is_hex_digest(const Value& value) {
    const std::string* text = value.text();
    return text && text->size() == 64 && std::all_of(text->begin(), text->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Windows opens these names as devices, whatever their extension.
bool _is_device_name(std::string_view segment) {
    // The name is cut at the first dot, not the last: "NUL.tar.gz" becomes "nul". Without a dot,
    // find returns npos and substr takes the whole segment.
    const std::string stem = ascii_lower(std::string(segment.substr(0, segment.find('.'))));
    static constexpr std::array<std::string_view, 4> FIXED = {"con", "prn", "aux", "nul"};
    if (std::find(FIXED.begin(), FIXED.end(), stem) != FIXED.end()) return true;
    // The length is tested first so that stem[3] exists. "com1" and "lpt9" match, while "com10"
    // and "comx" do not; the digit test takes in 0 as well.
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '0' &&
           stem[3] <= '9';
}

// The first part of `path` that Windows opens as a device, if any.
std::optional<std::string> _device_segment(std::string_view path) {
    // For "data/aux.txt" the first turn looks at "data" and the second at "aux.txt". With no slash
    // left, min turns npos into the path's length, so the last step puts start one past the end
    // and the loop stops.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        if (!segment.empty() && _is_device_name(segment)) return std::string(segment);
        start = slash + 1;
    }
    return std::nullopt;
}

// Why `path` cannot be a file of the install folder: a device name, or a way out of the folder.
std::string _unsafe_why(std::string_view path) {
    // Called for paths that is_safe_path has refused. The text begins with a blank because callers
    // append it straight to the quoted path: the path "nul" gives "is a device name", and
    // "data/aux.txt" gives "uses "aux.txt", a device name".
    if (const auto device = _device_segment(path))
        return (*device == path ? std::string(" is") : " uses " + _quoted(*device) + ",") +
               " a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, whatever follows "
               "the dot), which no file can have there";
    return " leaves the install folder";
}

bool _is_safe_segment(std::string_view segment) {
    // An empty segment comes from a leading, trailing or doubled slash, so this also refuses
    // absolute paths such as "/a". Refusing ".." keeps a path from climbing out of the folder.
    if (segment.empty() || segment == "." || segment == "..") return false;
    // Windows drops a trailing dot or blank, so "a." and "a" would be the same file there.
    if (segment.back() == '.' || segment.back() == ' ') return false;
    for (const char c : segment) {
        // Plain char may be signed, and the bytes of UTF-8 text outside ASCII would then be
        // negative and pass for control characters. The forbidden set includes the colon, which
        // would allow a drive such as "C:", and the backslash, which Windows takes as a further
        // separator.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) return false;
    }
    return !_is_device_name(segment);
}

// Names the launcher keeps for itself in a game folder, in any letter case: the addons' staging folder,
// anywhere, and the record of the launcher's files at the top.
std::optional<std::string> _reserved(std::string_view path) {
    const std::string lowered = ascii_lower(std::string(path));
    // The whole path is compared, so the name is kept back at the top of the folder, while
    // "data/vantorel-files.json" is allowed.
    if (lowered == "vantorel-files.json") return "vantorel-files.json";
    for (std::size_t start = 0;;) {
        const std::size_t slash = lowered.find('/', start);
        // A segment has to match in full: ".vantorel-staging/x" and "a/.vantorel-staging" are
        // caught, ".vantorel-staging2" is not. On the last segment npos is passed as the length,
        // which takes the rest of the path.
        if (lowered.substr(start, slash == std::string::npos ? slash : slash - start) == ".vantorel-staging")
            return ".vantorel-staging";
        if (slash == std::string::npos) return std::nullopt;
        start = slash + 1;
    }
}

// Field access that names what is wrong; `where` is the field's place in the document.
class Fields {
public:
    // Keeps a reference, so the parsed document must outlive this object. Once the constructor has
    // passed, the value is known to be an object, and _component relies on that when it
    // dereferences value.object(). An empty `where` stands for the document itself.
    Fields(const Value& object, std::string where) : m_object(object), m_where(std::move(where)) {
        if (!object.object()) throw ManifestError((m_where.empty() ? "it" : m_where) + " is not an object");
    }
    // For a fault of the object as a whole; faults of a single field are thrown with field(name)
    // instead.
    [[noreturn]] void fail(const std::string& what) const { throw ManifestError(m_where + " " + what); }
    bool has(const char* name) const { return m_object.find(name) != nullptr; }
    const Value& get(const char* name) const {
        const Value* value = m_object.find(name);
        if (!value) throw ManifestError(field(name) + " is missing");
        return *value;
    }
    std::uint64_t count(const char* name) const {
        // A number held as a double is refused even when it has no fraction. The sign is tested
        // before the cast, since -1 would otherwise become 18446744073709551615.
        const auto* n = std::get_if<std::int64_t>(&get(name).data);
        if (!n || *n < 0) throw ManifestError(field(name) + " is not a whole number");
        return static_cast<std::uint64_t>(*n);
    }
    std::string text(const char* name) const {
        const std::string* value = get(name).text();
        if (!value) throw ManifestError(field(name) + " is not text");
        return *value;
    }
    // Builds the place shown in errors: "size" inside "files[3]" gives "files[3].size", and a
    // field at the top level is shown by its bare name.
    std::string field(const char* name) const { return m_where.empty() ? name : m_where + "." + name; }

private:
    const Value& m_object;
    std::string m_where;
};

// Splits a component into the three fields this code knows and the text of all others. `order`
// records every name, the known ones included, so that to_json can write the fields back in the
// sequence they were read in.
Component _component(const Value& value, const std::string& where) {
    const Fields fields(value, where);
    Component component;
    component.id = fields.text("id");
    Object extra;
    for (const auto& [name, member] : *value.object()) {
        if (name != "id" && name != "files" && name != "bytes") extra.emplace_back(name, member);
        component.order.push_back(name);
    }
    component.extra = dump_json(Value(std::move(extra)), ONE_LINE);
    if (fields.has("files")) component.files = fields.count("files");
    if (fields.has("bytes")) component.bytes = fields.count("bytes");
    return component;
}

// Turns one entry of the file list into a record or throws at its first fault. chunk_size must
// already be known to be above zero, because the expected number of chunks is found by dividing by
// it.
FileRecord _file(const Value& value, const std::string& where, std::uint64_t chunk_size) {
    const Fields fields(value, where);
    FileRecord file;
    file.path = fields.text("path");
    const std::string shown = fields.field("path") + " " + _quoted(file.path);
    if (!is_safe_path(file.path)) throw ManifestError(shown + _unsafe_why(file.path));
    // The installer assembles "a" in "a.part", so a record with that ending could collide with
    // another record's assembly file. The length test keeps the subtraction from wrapping on
    // shorter paths.
    if (file.path.size() >= 5 && ascii_lower(file.path.substr(file.path.size() - 5)) == ".part")
        throw ManifestError(shown + " ends in .part, the ending of files being assembled");
    if (const auto reserved = _reserved(file.path))
        throw ManifestError(shown + " uses the name " + *reserved +
                            ", which the launcher keeps for its own use");
    file.size = fields.count("size");
    if (!_is_hex_digest(fields.get("sha256")))
        throw ManifestError(fields.field("sha256") + " is not 64 lower-case hexadecimal digits");
    file.sha256 = fields.text("sha256");
    if (fields.has("component")) file.component = fields.text("component");
    const Array* chunks = fields.get("chunks").array();
    if (!chunks) throw ManifestError(fields.field("chunks") + " is not a list");
    // Rounds up without adding to the size first, which could overflow. With chunks of 4 bytes, a
    // size of 10 needs 2 + 1 = 3 chunks, a size of 8 needs 2, and an empty file needs none.
    const std::uint64_t expected = file.size / chunk_size + (file.size % chunk_size ? 1 : 0);
    if (chunks->size() != expected)
        fields.fail("has " + std::to_string(chunks->size()) + " chunks where its size needs " +
                    std::to_string(expected));
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        if (!_is_hex_digest((*chunks)[i]))
            throw ManifestError(fields.field("chunks") + "[" + std::to_string(i) +
                                "] is not 64 lower-case hexadecimal digits");
        // Dereferencing text() is sound because _is_hex_digest has just found this element to be
        // text.
        file.chunks.push_back(*(*chunks)[i].text());
    }
    // An absent field leaves verify unset, which is distinct from false: to_json writes the field
    // just when it has a value.
    if (fields.has("verify")) {
        const bool* verify = std::get_if<bool>(&fields.get("verify").data);
        if (!verify) throw ManifestError(fields.field("verify") + " is not true or false");
        file.verify = *verify;
    }
    return file;
}

// Two records may not name the same file (Windows compares names without case), nor may one
// record's file be a folder on another's path: two workers would then write one file.
void _check_distinct(const std::vector<FileRecord>& files) {
    // The set is filled from all records before the second loop looks anything up, so a clash is
    // found whichever of "a" and "a/b" is listed first.
    std::set<std::string> seen;
    for (const FileRecord& file : files)
        if (!seen.insert(ascii_lower(file.path)).second)
            throw ManifestError("the path " + _quoted(file.path) + " is listed twice");
    // Looks up each folder on the way to the file: for "data/ui/x.txt" these are "data" and
    // "data/ui". The full path is left out, as it is in the set by its own right.
    for (const FileRecord& file : files)
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1))
            if (seen.count(ascii_lower(file.path.substr(0, slash))))
                throw ManifestError("the path " + _quoted(file.path.substr(0, slash)) +
                                    " is both a file and a folder");
}

// A digest stands for one run of bytes, so it can have one length. With chunks of 4 bytes, a file
// of 10 ends in a chunk of 2; the same digest in a full position elsewhere would claim 4 and is
// refused. unique_chunks depends on this, since it keeps one length per digest.
void _check_chunk_lengths(const Manifest& manifest) {
    std::map<std::string, std::uint64_t> lengths;
    for (const FileRecord& file : manifest.files)
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            const std::uint64_t length = chunk_length(file.size, manifest.chunk_size, i);
            // emplace leaves an entry that is already there untouched, so later uses are compared
            // with the length first seen.
            const auto [it, fresh] = lengths.emplace(file.chunks[i], length);
            if (!fresh && it->second != length)
                throw ManifestError("the chunk " + file.chunks[i].substr(0, 12) +
                                    " has two different lengths");
        }
}

// Totals the document leaves out are what the builder would have written for these files.
Totals _totals(const Value& document, const Manifest& manifest) {
    // Chunks are counted once however many files share them, while the file bytes are summed in
    // full. A figure the document gives is taken in place of the computed one. `excluded` cannot
    // be worked out from the files, so it falls back to 0.
    Totals sums;
    sums.files = manifest.files.size();
    for (const FileRecord& file : manifest.files) sums.bytes += file.size;
    for (const auto& [digest, length] : unique_chunks(manifest)) {
        ++sums.chunks;
        sums.chunk_bytes += length;
    }
    const Value* value = document.find("totals");
    if (!value) return sums;
    const Fields fields(*value, "totals");
    const auto count = [&](const char* name, std::uint64_t computed) {
        return fields.has(name) ? fields.count(name) : computed;
    };
    return {count("files", sums.files), count("bytes", sums.bytes), count("chunks", sums.chunks),
            count("chunk_bytes", sums.chunk_bytes), count("excluded", 0)};
}

}  // namespace

std::string sha256(std::string_view data) { return platform::to_hex(platform::sha256_digest(data)); }

// The first two digits name a subfolder, which spreads the chunks over at most 256 folders:
// "ab12..." lies at "chunks/ab/ab12...".
std::string chunk_path(std::string_view digest) {
    return "chunks/" + std::string(digest.substr(0, 2)) + "/" + std::string(digest);
}

// Each chunk is full except possibly the last: a size of 10 with chunks of 4 gives 4, 4, 2, and 0
// for any index beyond. The test against the size comes first because the unsigned subtraction
// would wrap.
std::uint64_t chunk_length(std::uint64_t size, std::uint64_t chunk_size, std::size_t index) {
    const std::uint64_t start = static_cast<std::uint64_t>(index) * chunk_size;
    return start >= size ? 0 : std::min(chunk_size, size - start);
}

// One pass over the file yields its own digest and those of its chunks. chunk_size must be above
// zero, or the first request would be for no bytes and look like the end of the file. An empty
// file gives no chunks and the digest of empty input.
FileHash hash_file(const fs::path& path, std::uint64_t chunk_size, const ChunkSink& sink) {
    BlockReader reader(path);
    platform::Sha256 whole;
    platform::Sha256 chunk;
    FileHash out;
    std::uint64_t in_chunk = 0;
    std::string bytes;  // the chunk so far, kept only for a sink
    // The digest is stored before the sink is called, because the sink is handed the stored copy.
    // The collected bytes are emptied once it returns. The next chunk goes into the same hasher,
    // so finish has to leave it ready to start over.
    const auto chunk_done = [&] {
        out.chunks.push_back(platform::to_hex(chunk.finish()));
        if (sink) sink(out.chunks.back(), bytes);
        bytes.clear();
        in_chunk = 0;
    };
    for (;;) {
        // Asks for no more than the current chunk still lacks, so a block never spans two chunks
        // and can go to both hashers whole. A 4 MiB chunk is read in at least four blocks.
        const std::string_view block = reader.next(static_cast<std::size_t>(chunk_size - in_chunk));
        if (block.empty()) break;
        whole.update(block);
        chunk.update(block);
        if (sink) bytes.append(block);
        out.size += block.size();
        in_chunk += block.size();
        if (in_chunk == chunk_size) chunk_done();
    }
    // Closes a shorter last chunk. A file that ends exactly on a chunk boundary has nothing
    // pending, so no empty chunk is added and the count agrees with what _file expects for that
    // size.
    if (in_chunk) chunk_done();
    out.sha256 = platform::to_hex(whole.finish());
    return out;
}

// The cancel flag may be null. It is checked before each block, so a cancelled call stops after at
// most one more block, by the exception that check throws.
std::string file_sha256(const fs::path& path, const CancelFlag* cancel) {
    BlockReader reader(path);
    platform::Sha256 whole;
    for (;;) {
        if (cancel) cancel->check();
        const std::string_view block = reader.next(READ_BLOCK);
        if (block.empty()) break;
        whole.update(block);
    }
    return platform::to_hex(whole.finish());
}

// When a digest recurs, the later length replaces the earlier one; in a parsed manifest they are
// equal, as _check_chunk_lengths has made sure. The map is ordered by digest, not by place in the
// files.
std::map<std::string, std::uint64_t> unique_chunks(const Manifest& manifest) {
    std::map<std::string, std::uint64_t> out;
    for (const FileRecord& file : manifest.files)
        for (std::size_t i = 0; i < file.chunks.size(); ++i)
            out[file.chunks[i]] = chunk_length(file.size, manifest.chunk_size, i);
    return out;
}

bool is_safe_path(std::string_view path) {
    // A NUL byte would end the name early in system calls, which would then open a different file
    // from the one checked.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // On the last segment slash is npos and the length becomes very large, which substr cuts
        // to the end of the path. For "a/" that segment is empty, so the path is refused.
        if (!_is_safe_segment(path.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Checks the path itself, so it also holds for paths that did not come through parse_manifest. The
// check must come before the join: the path operator drops the root altogether when its right side
// is absolute.
fs::path file_below(const fs::path& root, std::string_view manifest_path) {
    if (!is_safe_path(manifest_path))
        throw ManifestError("the path " + _quoted(manifest_path) + _unsafe_why(manifest_path));
    // Manifest paths are UTF-8 whatever the system's own code page.
    return root / path_from_utf8(manifest_path).make_preferred();
}

// Limits are tested on the raw text before a document is built from it. After that the order
// matters: chunk_size is checked before the files that are divided by it, the checks across
// records need the full list, and the totals are computed from records that have passed. Optional
// fields that are absent keep the defaults of Manifest.
Manifest parse_manifest(std::string_view text) {
    if (const auto breach = json_limit_breach(text, MANIFEST_LIMITS)) throw ManifestError("it " + *breach);
    const std::optional<Value> parsed = parse_utf8_json(text);
    if (!parsed) throw ManifestError("it is not a JSON document");
    const Value& document = *parsed;
    const Fields fields(document, "");
    Manifest manifest;
    if (fields.has("manifest_version")) {
        const auto* version = std::get_if<std::int64_t>(&fields.get("manifest_version").data);
        if (!version) throw ManifestError("manifest_version is not a whole number");
        manifest.manifest_version = *version;
    }
    if (fields.has("realm")) manifest.realm = fields.text("realm");
    manifest.version = fields.text("version");
    if (fields.has("created")) {
        const Value& created = fields.get("created");
        // A time without a fraction is held as an integer and one with a fraction as a double, so
        // both kinds are accepted.
        if (const auto* whole = std::get_if<std::int64_t>(&created.data))
            manifest.created = static_cast<double>(*whole);
        else if (const auto* number = std::get_if<double>(&created.data))
            manifest.created = *number;
        else
            throw ManifestError("created is not a number");
    }
    if (fields.has("expires")) manifest.expires = fields.text("expires");
    manifest.chunk_size = fields.count("chunk_size");
    // Zero has to be refused here, before _file divides by the chunk size.
    if (manifest.chunk_size == 0 || manifest.chunk_size > MAX_CHUNK_SIZE)
        throw ManifestError("chunk_size " + std::to_string(manifest.chunk_size) + " is out of range");
    if (fields.has("components")) {
        const Array* components = fields.get("components").array();
        if (!components) throw ManifestError("components is not a list");
        for (std::size_t i = 0; i < components->size(); ++i)
            manifest.components.push_back(
                _component((*components)[i], "components[" + std::to_string(i) + "]"));
    }
    const Array* files = fields.get("files").array();
    if (!files) throw ManifestError("files is not a list");
    manifest.files.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i)
        manifest.files.push_back(_file((*files)[i], "files[" + std::to_string(i) + "]", manifest.chunk_size));
    _check_distinct(manifest.files);
    _check_chunk_lengths(manifest);
    manifest.totals = _totals(document, manifest);
    return manifest;
}

// Reads a list that stands alone as its own document, under the same limits and by the same rules
// for each component as in a manifest.
std::vector<Component> parse_components(std::string_view text) {
    if (const auto breach = json_limit_breach(text, MANIFEST_LIMITS))
        throw ManifestError("the component list " + *breach);
    const std::optional<Value> document = parse_utf8_json(text);
    if (!document) throw ManifestError("the component list is not a JSON document");
    const Array* items = document->array();
    if (!items) throw ManifestError("the component list is not a list");
    std::vector<Component> out;
    for (std::size_t i = 0; i < items->size(); ++i)
        out.push_back(_component((*items)[i], "components[" + std::to_string(i) + "]"));
    return out;
}

// The reverse of parse_manifest. Component fields go back in their recorded order, while the
// document, totals and file records have a fixed one. Throws std::invalid_argument for a component
// whose extra fields do not parse as an object.
std::string to_json(const Manifest& manifest) {
    Array components;
    for (const Component& component : manifest.components) {
        const std::optional<Value> parsed = parse_json(component.extra);
        if (!parsed || !parsed->object())
            throw std::invalid_argument("the fields of the component " + component.id +
                                        " are not a JSON object");
        const Value& extra = *parsed;
        // The last return dereferences what find gives, so this may be called just for the three
        // known names and for names present in `extra`; the `known` test below ensures that.
        const auto value_of = [&](const std::string& name) -> Value {
            if (name == "id") return component.id;
            if (name == "files") return _count_value(component.files);
            if (name == "bytes") return _count_value(component.bytes);
            return *extra.find(name);
        };
        // Completes the order for components that were built or changed in memory. With no
        // recorded order and one extra field "title", the result is id, title, files, bytes. A
        // component read without its counts gains them at the end.
        std::vector<std::string> order = component.order;
        const auto placed = [&](const std::string& name) {
            return std::find(order.begin(), order.end(), name) != order.end();
        };
        if (!placed("id")) order.insert(order.begin(), "id");
        for (const auto& member : *extra.object())
            if (!placed(member.first)) order.push_back(member.first);
        for (const char* name : {"files", "bytes"})
            if (!placed(name)) order.push_back(name);
        Object record;
        for (const std::string& name : order) {
            // A name may remain in the order after its field has left `extra`; it is skipped, as
            // there is no value to write. A name listed twice is written at its first place.
            const bool known = name == "id" || name == "files" || name == "bytes" || extra.find(name);
            const bool written =
                std::any_of(record.begin(), record.end(), [&](const auto& m) { return m.first == name; });
            if (known && !written) record.emplace_back(name, value_of(name));
        }
        components.emplace_back(std::move(record));
    }
    Array files;
    files.reserve(manifest.files.size());
    for (const FileRecord& file : manifest.files) {
        Array chunks(file.chunks.begin(), file.chunks.end());
        Object record = {{"path", file.path},
                         {"size", _count_value(file.size)},
                         {"sha256", file.sha256},
                         {"component", file.component},
                         {"chunks", std::move(chunks)}};
        if (file.verify) record.emplace_back("verify", *file.verify);
        files.emplace_back(std::move(record));
    }
    const Totals& t = manifest.totals;
    const Object totals = {{"files", _count_value(t.files)},
                           {"bytes", _count_value(t.bytes)},
                           {"chunks", _count_value(t.chunks)},
                           {"chunk_bytes", _count_value(t.chunk_bytes)},
                           {"excluded", _count_value(t.excluded)}};
    Object document = {
        {"manifest_version", manifest.manifest_version},
        {"realm", manifest.realm},
        {"version", manifest.version},
        {"created", manifest.created},
        {"chunk_size", _count_value(manifest.chunk_size)},
        {"components", std::move(components)},
        {"totals", totals},
        {"files", std::move(files)},
    };
    // Position 4 is right after "created" and before "chunk_size". A manifest without an expiry
    // gets no such field at all, as when it was read.
    if (!manifest.expires.empty()) document.insert(document.begin() + 4, {"expires", manifest.expires});
    return dump_json(Value(document), DOCUMENT) + "\n";
}

}  // namespace vtl::core::delivery
