/*
 * Turns a call that arrives as a name and a list of JSON values into a typed call on Api, and its
 * outcome into an Api::Answer. dispatch() finds the table entry by name, _arguments() checks the
 * values and fills the gaps, and the entry's lambda then unpacks them by position. The lambdas
 * check nothing themselves, so they rely on _arguments() having run with the same entry's
 * parameters. Exceptions end here: refusals and worded errors keep their text, and anything else
 * becomes one general sentence.
 */
#include "app/dispatch.h"

#include "app/texts.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/jobs.h"
#include "app/texts.h"
#include "base/errors.h"

namespace vtl::app {

namespace {

/// A call the dispatch refuses before any operation runs.
class BadCall final : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What _arguments() accepts for a parameter. Any switches off the type check and also keeps a
// given null as a value instead of swapping it for the fallback.
enum class Type { Text, Bool, Any };

// One parameter of an operation. Its position in Operation::params is what binds it to an
// argument; the name serves only the messages of a refused call.
struct Param {
    std::string_view name;
    Type type;
    std::optional<Value> fallback;  // used when the argument is not given; absent: it must be given
};

// One row of the table. The indices and the _s or _b readers used in `run` must agree with the
// order and types in `params`; the compiler does not check this, so change both together.
struct Operation {
    std::string_view name;
    std::vector<Param> params;
    std::function<Value(Api&, const Array&)> run;  // gets every parameter, fallbacks filled in
};

// Only for a parameter declared Type::Text: the pointer is dereferenced unchecked. The reference
// points into the argument array, which dispatch() keeps until the operation returns.
const std::string& _s(const Value& v) { return *v.text(); }
// Only for a parameter declared Type::Bool; std::get throws std::bad_variant_access for anything
// else.
bool _b(const Value& v) { return std::get<bool>(v.data); }

// A path the page may leave out or give as null. Operations that must be given one declare the
// parameter themselves with std::nullopt, as snapshot_import does.
Param _path_param(std::string_view name = "path") { return {name, Type::Text, Value("")}; }

// `first`, then the part of the game settings a restore or import covers (empty names widen it).
std::vector<Param> _with_scope(Param first) {
    // The order is fixed by the lambdas that use it: `first` is a[0], then account, realm and
    // character are a[1] to a[3].
    return {std::move(first),
            {"account", Type::Text, Value("")},
            {"realm", Type::Text, Value("")},
            {"character", Type::Text, Value("")}};
}

// The table of every operation the page may call.
const std::vector<Operation>& _operations() {
    // Built on the first call, which C++ guarantees happens once even when several threads arrive
    // together; after that it is only read, so lookups need no lock.
    static const std::vector<Operation> table = {
        {"minimize",
         {},
         [](Api& api, const Array&) {
             // An operation without a result still answers the page, with an empty value.
             api.minimize();
             return Value();
         }},
        {"close",
         {},
         [](Api& api, const Array&) {
             api.close();
             return Value();
         }},
        {"open_site", {}, [](Api& api, const Array&) { return Value(api.open_site()); }},
        {"open_install_folder", {}, [](Api& api, const Array&) { return Value(api.open_install_folder()); }},
        {"state", {}, [](Api& api, const Array&) { return api.state(); }},
        {"poll", {}, [](Api& api, const Array&) { return to_value(api.poll()); }},
        {"refresh_manifest", {}, [](Api& api, const Array&) { return api.refresh_manifest(); }},
        {"check_launcher", {}, [](Api& api, const Array&) { return api.check_launcher(); }},
        {"launcher_status", {}, [](Api& api, const Array&) { return api.launcher_status(); }},
        {"cancel", {}, [](Api& api, const Array&) { return Value(api.cancel()); }},
        {"pause", {}, [](Api& api, const Array&) { return api.pause(); }},
        {"resume", {}, [](Api& api, const Array&) { return api.resume(); }},
        {"update_launcher", {}, [](Api& api, const Array&) { return api.update_launcher(); }},
        {"browse", {}, [](Api& api, const Array&) { return Value(api.browse()); }},
        {"locate", {}, [](Api& api, const Array&) { return api.locate(); }},
        {"inspect", {_path_param()}, [](Api& api, const Array& a) { return api.inspect(_s(a[0])); }},
        {"adopt",
         {_path_param(), {"desktop_shortcut", Type::Bool, Value(true)}},
         [](Api& api, const Array& a) { return api.adopt(_s(a[0]), _b(a[1])); }},
        {"validate", {_path_param()}, [](Api& api, const Array& a) { return api.validate(_s(a[0])); }},
        {"elevate", {}, [](Api& api, const Array&) { return Value(api.elevate()); }},
        {"install",
         {_path_param(), {"desktop_shortcut", Type::Bool, Value(true)}},
         [](Api& api, const Array& a) { return api.install(_s(a[0]), _b(a[1])); }},
        {"update", {}, [](Api& api, const Array&) { return api.update(); }},
        {"repair", {}, [](Api& api, const Array&) { return api.repair(); }},
        {"play",
         {{"account", Type::Text, Value("")},
          {"password", Type::Text, Value("")},
          {"remember", Type::Bool, Value(false)},
          {"autologin", Type::Bool, Value(false)}},
         [](Api& api, const Array& a) { return api.play(_s(a[0]), _s(a[1]), _b(a[2]), _b(a[3])); }},
        {"set_setting",
         {{"key", Type::Text, std::nullopt}, {"value", Type::Any, std::nullopt}},
         [](Api& api, const Array& a) { return api.set_setting(_s(a[0]), a[1]); }},
        {"set_ui_valve",
         {{"on", Type::Bool, std::nullopt}},
         [](Api& api, const Array& a) { return api.set_ui_valve(_b(a[0])); }},
        {"forget_password", {}, [](Api& api, const Array&) { return api.forget_password(); }},
        {"wine_info", {}, [](Api& api, const Array&) { return api.wine_info(); }},
        {"open_wine_config", {}, [](Api& api, const Array&) { return api.open_wine_config(); }},
        {"open_logs_folder", {}, [](Api& api, const Array&) { return Value(api.open_logs_folder()); }},
        {"add_to_steam", {}, [](Api& api, const Array&) { return api.add_to_steam(); }},
        {"addon_list", {}, [](Api& api, const Array&) { return api.addon_list(); }},
        {"addon_install",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_install(_s(a[0])); }},
        {"addon_remove",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_remove(_s(a[0])); }},
        {"addon_roll_back",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_roll_back(_s(a[0])); }},
        {"addon_adopt",
         {{"addon_id", Type::Text, std::nullopt}},
         [](Api& api, const Array& a) { return api.addon_adopt(_s(a[0])); }},
        {"addon_update_all", {}, [](Api& api, const Array&) { return api.addon_update_all(); }},
        {"open_addons_folder", {}, [](Api& api, const Array&) { return Value(api.open_addons_folder()); }},
        {"snapshot_list", {}, [](Api& api, const Array&) { return api.snapshot_list(); }},
        {"snapshot_restore", _with_scope({"id", Type::Text, std::nullopt}),
         [](Api& api, const Array& a) {
             // All four indices exist even when the page gave only the id, since _arguments()
             // appends the three fallbacks.
             return api.snapshot_restore(_s(a[0]), _s(a[1]), _s(a[2]), _s(a[3]));
         }},
        {"snapshot_import", _with_scope({"path", Type::Text, std::nullopt}),
         [](Api& api, const Array& a) {
             return api.snapshot_import(_s(a[0]), _s(a[1]), _s(a[2]), _s(a[3]));
         }},
        {"snapshot_import_offer", {}, [](Api& api, const Array&) { return api.snapshot_import_offer(); }},
    };
    return table;
}

// Words for a refused argument's type. The case numbers are the positions of the alternatives in
// Value's variant, so reordering those would make the messages wrong without a compile error.
std::string_view _type_name(const Value& v) {
    switch (v.data.index()) {
        case 0:
            return "null";
        case 1:
            return "true or false";
        case 2:
        case 3:
            return "a number";
        case 4:
            return "text";
        case 5:
            return "a list";
        default:
            return "a record";
    }
}

/// The arguments with fallbacks filled in; throws std::invalid_argument naming what is wrong.
Array _arguments(const Operation& op, const Array& given) {
    const std::string name(op.name);
    // Surplus arguments are refused rather than dropped: adopt with three answers "adopt takes at
    // most 2 arguments, not 3.", and poll with one answers "poll takes no arguments, not 1."
    if (given.size() > op.params.size()) {
        const std::size_t n = op.params.size();
        const std::string most =
            n == 0 ? "no arguments" : "at most " + std::to_string(n) + (n == 1 ? " argument" : " arguments");
        throw BadCall(name + " takes " + most + ", not " + std::to_string(given.size()) + ".");
    }
    Array args;
    // Walks the parameters, not the given values, so the result holds exactly one value per
    // parameter and the lambdas can index it without a bounds check.
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const Param& p = op.params[i];
        // An argument left out, or given as null where it may be left out, takes its fallback.
        if (i >= given.size() || (given[i].is_null() && p.fallback && p.type != Type::Any)) {
            // Reached only when the argument is absent. A null for a required parameter goes on to
            // the type check instead: set_ui_valve with null answers "set_ui_valve: on must be
            // true or false, not null."
            if (!p.fallback) throw BadCall(name + " needs its argument " + std::string(p.name) + ".");
            args.push_back(*p.fallback);
            continue;
        }
        const Value& v = given[i];
        // Nothing is converted: a 1 given for play's `remember` is refused as "a number", not read
        // as true.
        const bool fits = p.type == Type::Any || (p.type == Type::Text && v.text()) ||
                          (p.type == Type::Bool && std::holds_alternative<bool>(v.data));
        if (!fits)
            throw BadCall(name + ": " + std::string(p.name) + " must be " +
                          (p.type == Type::Text ? "text" : "true or false") + ", not " +
                          std::string(_type_name(v)) + ".");
        args.push_back(v);
    }
    return args;
}

}  // namespace

Api::Answer dispatch(Api& api, std::string_view op, const Array& args) noexcept {
    try {
        const auto& table = _operations();
        // The name must match exactly, case included. The first match wins, so a second entry with
        // the same name would never run.
        const auto it =
            std::find_if(table.begin(), table.end(), [&](const Operation& o) { return o.name == op; });
        if (it == table.end())
            return {false, Value(), "There is no operation called \"" + std::string(op) + "\"."};
        // Named so that it outlives the run below, because the operations receive views and
        // references into these values.
        const Array filled = _arguments(*it, args);
        return {true, it->run(api, filled), {}};
    } catch (const BadCall& e) {
        // This handler must stand before the one for std::exception, which BadCall derives from. A
        // plain std::invalid_argument thrown inside an operation is not a BadCall and so does not
        // land here.
        return {false, Value(), e.what()};
    } catch (const Error& e) {
        // Copying the text can itself throw, and the handlers beside this one would not catch
        // that; leaving a noexcept function would end the program. The inner catch falls through
        // to the general answer instead.
        try {
            return {false, Value(), e.what()};
        } catch (...) {
        }
    } catch (const std::exception& e) {
        // A fault nobody worded for the player: its kind and text go to the error stream.
        texts::trace(op, e);
    } catch (...) {
    }
    // Reached after a traced fault, an exception of unknown type, or an error whose text could not
    // be copied.
    return {false, Value(), std::string(texts::UNFORESEEN_CALL)};
}

// Reads the same table that dispatch() searches, so the list cannot drift from what can be called.
std::vector<std::string> operation_names() {
    std::vector<std::string> names;
    for (const Operation& o : _operations()) names.emplace_back(o.name);
    return names;
}

}  // namespace vtl::app
