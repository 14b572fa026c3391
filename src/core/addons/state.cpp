/*
 * Turns the map of installed addons into JSON text and back, and keeps that text in one file.
 * Loading is forgiving, so a standard exception at any step gives an empty map, while saving lets
 * exceptions out to the caller. Neither direction takes the mutex itself: a caller that loads,
 * changes and saves without holding it throughout can overwrite what another thread saved in
 * between.
 */
#include "core/addons/state.h"

#include <exception>
#include <optional>

#include "base/utf8.h"
#include "core/settings/config.h"
#include "platform/fs.h"

namespace vtl::core::addons {
namespace {

namespace fs = std::filesystem;

// A state larger than this was not written by us; it reads as empty rather than exhausting memory.
constexpr std::uintmax_t MAX_STATE_BYTES = 64 * 1024 * 1024;

std::string _text(const Value* value) {
    const std::string* text = value ? value->text() : nullptr;
    return text ? *text : std::string();
}

// A JSON number may be held as an integer or as a double, so both are accepted; anything else
// reads as 0.
double _number(const Value* value) {
    if (!value) return 0;
    if (const auto* i = std::get_if<std::int64_t>(&value->data)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value->data)) return *d;
    return 0;
}

Array _array(const std::vector<std::string>& texts) { return Array(texts.begin(), texts.end()); }

}  // namespace

namespace detail {

std::vector<std::string> texts(const Value* value) {
    std::vector<std::string> out;
    if (const Array* items = value ? value->array() : nullptr)
        for (const Value& item : *items)
            if (const std::string* text = item.text()) out.push_back(*text);
    return out;
}

}  // namespace detail

Value to_json(const Record& record) {
    return Object{{"name", record.name},
                  {"version", record.version},
                  {"folders", _array(record.folders)},
                  {"files", _array(record.files)},
                  {"installed", record.installed}};
}

std::optional<Record> record_from_json(const Value& value) {
    const Object* members = value.object();
    // Only a non-object or an empty object is refused here. An object such as {"version": "2"}
    // passes and gives a record with an empty name, empty lists and installed 0.
    if (!members || members->empty()) return std::nullopt;
    return Record{_text(value.find("name")), _text(value.find("version")),
                  detail::texts(value.find("folders")), detail::texts(value.find("files")),
                  _number(value.find("installed"))};
}

fs::path state_path() { return settings::data_dir() / std::string(STATE); }

State load_state() {
    try {
        const fs::path path = state_path();
        std::error_code ec;
        // The size is checked before the file is read, and the error-code form makes a missing
        // file an ordinary empty answer instead of an exception.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec || size > MAX_STATE_BYTES) return {};
        const std::string bytes = platform::read_file(path);
        if (!is_utf8(bytes)) return {};
        const auto value = parse_json(bytes);
        const Object* members = value ? value->object() : nullptr;
        if (!members) return {};
        State state;
        // emplace leaves an existing key alone, so if an id occurs twice the first readable record
        // wins.
        for (const auto& [id, member] : *members)
            if (auto record = record_from_json(member)) state.emplace(id, std::move(*record));
        return state;
    } catch (const std::exception&) {  // No home folder, an unreadable file, no memory.
        return {};
    }
}

void save_state(const State& state) {
    Object members;
    for (const auto& [id, record] : state) members.emplace_back(id, to_json(record));
    // The whole text is built before the disk is touched, so a failure while serialising leaves
    // the old file as it was.
    const std::string bytes = dump_json(Value(std::move(members)));
    const fs::path path = state_path();
    fs::create_directories(path.parent_path());
    platform::write_atomic(path, bytes, ".tmp");
}

std::vector<std::string> installed_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, record] : load_state()) ids.push_back(id);
    return ids;  // A std::map keeps its keys sorted.
}

std::unique_lock<std::mutex> state_lock() {
    // A local static is created once, on the first call, and shared by every caller. The returned
    // lock owns the mutex until it is destroyed, so discarding it unlocks at once. The mutex is
    // not recursive: a thread that already holds it must not call this again.
    static std::mutex state_mutex;
    return std::unique_lock(state_mutex);
}

}  // namespace vtl::core::addons
