// Command-line arguments of a subcommand: positional words, "--name VALUE" options and "--flag" flags.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtl::tools {

/// A command line its command cannot take; main() answers it with the command's usage line, exit 2.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;              // the last value of each option
    std::map<std::string, std::vector<std::string>> every;  // every value of each option, in order
    std::set<std::string> flags;

    std::optional<std::string> value(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool flag(const std::string& name) const { return flags.count(name) != 0; }
    std::vector<std::string> all(const std::string& name) const {
        const auto it = every.find(name);
        return it == every.end() ? std::vector<std::string>() : it->second;
    }
};

/// Splits argv (argv[0] is the subcommand) into an Args. Throws UsageError for an unknown
/// option, an option without its value, or a count of positional words other than `positional`.
inline Args parse_args(int argc, char** argv, std::size_t positional,
                       const std::set<std::string>& value_options,
                       const std::set<std::string>& flag_options = {}) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0) {
            args.positional.push_back(word);
        } else if (flag_options.count(word)) {
            args.flags.insert(word);
        } else if (value_options.count(word)) {
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            args.values[word] = argv[++i];
            args.every[word].push_back(args.values[word]);
        } else {
            throw UsageError("unknown option " + word);
        }
    }
    if (args.positional.size() != positional)
        throw UsageError("expected " + std::to_string(positional) + " arguments, got " +
                         std::to_string(args.positional.size()));
    return args;
}

}  // namespace vtl::tools
