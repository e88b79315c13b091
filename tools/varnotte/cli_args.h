// Command-line parsing of one varnotte command: options with or without a value, positional
// arguments, "--" to end the options.
#ifndef VARNOTTE_TOOLS_CLI_ARGS_H
#define VARNOTTE_TOOLS_CLI_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace varnotte {

struct OptionSpec {
    const char* name; // "--text", "-o"
    bool takesValue;
    bool isRepeatable = false; // "--cert A --cert B": every value kept, in order
};

struct ParsedArgs {
    std::map<std::string, std::string> values; // options given, with their value ("" if none)
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> repeated; // values of repeatable options
    std::string problem;                                      // "" when the arguments parse

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

// "--help" and "-h" are always accepted. An option that looks like a PIN option is refused
// with its own reason.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_CLI_ARGS_H
