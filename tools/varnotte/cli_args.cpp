/*
 * Splits one command's arguments into option values and positionals in a single pass, stopping at
 * the first problem and leaving its text in ParsedArgs::problem.
 */
#include "cli_args.h"

namespace varnotte {

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A negative number ("-1") is a value, not an option.
        bool isNumber = arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        // A lone "-" is shorter than two characters and so lands here as a positional, which lets
        // it name standard input. After "--" even "--help" is a positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || isNumber) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Both spellings are stored under "--help", so a caller needs to ask for that one name
            // only.
            parsed.values["--help"] = "";
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasInlineValue = false;
        std::size_t eq = arg.find('=');
        // Only the first "=" splits: "--text=a=b" gives the value "a=b". A short option is not
        // split, so "-o=x" is looked up whole.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasInlineValue = true;
        }
        const OptionSpec* known = nullptr;
        for (const OptionSpec& s : specs) {
            if (name == s.name) {
                known = &s;
            }
        }
        if (known == nullptr) {
            // Reached after the lookup, so a command that lists --pin-stdin accepts it. The
            // messages use name, not arg, so that a value after "=" is not echoed.
            if (name.compare(0, 5, "--pin") == 0 || name.compare(0, 9, "--new-pin") == 0 ||
                name.compare(0, 9, "--old-pin") == 0) {
                parsed.problem = "a PIN is never taken from the command line: type it at the "
                                 "prompt, or use --pin-stdin or VARNOTTE_PIN";
            } else {
                parsed.problem = "unknown option " + name;
            }
            return parsed;
        }
        if (known->takesValue && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                parsed.problem = "option " + name + " needs a value";
                return parsed;
            }
            // The next argument is taken whatever it looks like, so "-o -" works.
            value = args[++i];
        } else if (!known->takesValue && hasInlineValue) {
            parsed.problem = "option " + name + " takes no value";
            return parsed;
        }
        if (known->isRepeatable) {
            parsed.repeated[name].push_back(value);
        } else if (parsed.values.count(name) != 0) {
            parsed.problem = "option " + name + " given twice";
            return parsed;
        }
        // For a repeatable option this keeps the last value, so that Has() works for it too; the
        // full list is in repeated.
        parsed.values[name] = value;
    }
    return parsed;
}

} // namespace varnotte
