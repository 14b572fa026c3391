// Feeds one input to a reader of outside input and checks what must hold of its answer, the way the fuzz
// targets and the kept-input regression test both do. A broken property throws PropertyBroken; the
// reader's own refusals (a manifest that is not valid, an addon archive refused) are swallowed; anything
// else passes on, and a crash is a crash.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtl::test {

class PropertyBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Throws PropertyBroken saying `what` unless `holds`.
void require_property(bool holds, const std::string& what);
/// Writes a whole file, making its folder; reads one (empty when it cannot).
void put_file(const std::filesystem::path& path, std::string_view bytes);
std::string file_bytes(const std::filesystem::path& path);
/// True when `relative`, joined to a folder, names something inside it both as POSIX reads it and as
/// Windows reads it ("\\" a separator too, trailing dots and blanks dropped from each name).
bool stays_inside(std::string_view relative);

/// The inputs kept under tests/data/{target}_crashers (README aside), sorted by name, each read whole.
std::vector<std::pair<std::string, std::string>> kept_inputs(std::string_view target);

/// The input cut at every NUL byte: the probes that need several texts take them from one input.
std::vector<std::string> nul_parts(std::string_view bytes);

/// The JSON reader and the settings record: parse, dump and parse again gives the same value and the
/// same text; the settings taken from any value come back the same through their stored form.
void probe_json(std::string_view bytes);

/// The manifest check: an accepted manifest names only paths inside the install folder (read the
/// POSIX way and the Windows way) and reads back the same from its own written form.
void probe_manifest(std::string_view bytes);

/// AddOns.txt and the valve's ownership record. Input: the file, then NUL-separated shipped addon names.
/// join(split(b)) == b; engaging twice changes nothing the second time; releasing what engage wrote
/// gives the file back; an ownership record reads back the same from its stored form.
void probe_addons_txt(std::string_view bytes);

/// Config.wtf and the realm lists, on real files below `scratch`. Input: Config.wtf, NUL, a realm list,
/// then NUL-separated CVar names and values (a value of one byte 0x01 removes). The merge keeps every
/// line and CVar it does not set; every realm list ends up holding the realm line.
void probe_wtf(std::string_view bytes, const std::filesystem::path& scratch);

}  // namespace vtl::test
