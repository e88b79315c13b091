// "varnotte softdevice init" and "varnotte softdevice status": set up and show the software
// signing device's token. These talk to the token folder directly (not through the module),
// since provisioning is no part of the device library contract.
#include "cli_args.h"
#include "commands.h"
#include "pin_input.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "softdevice/provision.h"
#endif

namespace varnotte {

namespace {

const char kInitUsage[] = "softdevice init [--subject DN] [--provider NAME] [--kdf-iterations N] "
                          "[--max-retries N] [--valid-days N] [--pin-stdin]";
const char kStatusUsage[] = "softdevice status";

void PrintSoftdeviceHelp() {
    std::printf(
        "usage: varnotte %s\n       varnotte %s\n\n"
        "init creates a new token in the token folder (VARNOTTE_SOFTDEVICE_DIR, else the\n"
        "per-user default): a new ECDSA P-256 key and a self-signed certificate for DN\n"
        "(in the terminal's charset, e.g. \"CN=测试单位,O=Example\"), the key encrypted\n"
        "under the PIN (VARNOTTE_PIN, --pin-stdin, or a prompt asked twice; 6 to 16\n"
        "characters). An existing token is replaced, which also unlocks it.\n"
        "  --provider NAME       provider name the device answers to (default \"MIRVO CSP V1.0\")\n"
        "  --kdf-iterations N    PBKDF2 iterations (default 100000; lower only for tests)\n"
        "  --max-retries N       wrong PINs before the token locks (default 10)\n"
        "  --valid-days N        certificate validity (default 3650)\n\n"
        "status shows the provider, subject, serial, validity, tries left and whether the\n"
        "token is locked; it needs no PIN.\n",
        kInitUsage, kStatusUsage);
}

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN

bool ParseCount(const ParsedArgs& args, const char* name, uint32_t* value, std::string* problem) {
    if (!args.Has(name)) {
        return true;
    }
    std::string text = args.Value(name);
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n == 0 ||
        n > 0xFFFFFFFFul) {
        *problem = std::string(name) + " needs a positive number";
        return false;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

int DeviceFailure(int32_t code) { return FailCode(code, softdevice::DeviceErrorMessage(code)); }

int RunInit(const ParsedArgs& args) {
    softdevice::CProvisionOptions options;
    std::string problem;
    if (args.Has("--subject") && !TerminalToUtf8(args.Value("--subject"), &options.subjectUtf8)) {
        return Fail("the subject is not valid text in the terminal's charset");
    }
    if (args.Has("--provider")) {
        options.providerName = args.Value("--provider");
    }
    if (!ParseCount(args, "--kdf-iterations", &options.kdfIterations, &problem) ||
        !ParseCount(args, "--max-retries", &options.maxRetries, &problem) ||
        !ParseCount(args, "--valid-days", &options.validDays, &problem)) {
        return Fail(problem);
    }
    CPinReader reader(stdin, args.Has("--pin-stdin"));
    CPinText pin;
    if (!reader.Read({"PIN for the new token: ", "VARNOTTE_PIN", true}, &pin, &problem)) {
        return Fail(problem);
    }
    std::string folder = softdevice::DefaultTokenFolder();
    int32_t r = softdevice::ProvisionToken(folder, pin.Text(), options);
    if (r != 0) {
        return DeviceFailure(r);
    }
    std::printf("token created in %s\nsubject: %s\n", folder.c_str(), options.subjectUtf8.c_str());
    if (options.kdfIterations < 100000) {
        std::fprintf(stderr,
                     "varnotte: note: %u KDF iterations make a PIN easy to guess from the token "
                     "files; keep the default for a real token\n",
                     options.kdfIterations);
    }
    return 0;
}

int RunStatus(const ParsedArgs&) {
    std::string folder = softdevice::DefaultTokenFolder();
    softdevice::CTokenStatus status;
    int32_t r = softdevice::ReadTokenStatus(folder, &status);
    if (r != 0) {
        return DeviceFailure(r);
    }
    std::printf("token folder:   %s\n", folder.c_str());
    std::printf("provider:       %s\n", status.providerName.c_str());
    std::printf("subject:        %s\n", status.subjectUtf8.c_str());
    std::printf("serial:         %s\n", status.serialHex.c_str());
    std::printf("valid:          %s to %s (UTC)\n", status.notBefore.c_str(),
                status.notAfter.c_str());
    std::printf("KDF iterations: %u\n", status.kdfIterations);
    std::printf("tries left:     %u of %u\n", status.triesLeft, status.maxRetries);
    std::printf("locked:         %s\n", status.isLocked ? "yes (provision again to unlock)" : "no");
    return 0;
}

#else

int RunInit(const ParsedArgs&) { return Fail("this build has no software device"); }

int RunStatus(const ParsedArgs&) { return Fail("this build has no software device"); }

#endif

} // namespace

int RunSoftdeviceCommand(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        PrintSoftdeviceHelp();
        return args.empty() ? 1 : 0;
    }
    struct Subcommand {
        const char* name;
        const char* usage;
        std::vector<OptionSpec> options;
        int (*run)(const ParsedArgs&);
    };
    const Subcommand subcommands[] = {
        {"init",
         kInitUsage,
         {{"--subject", true},
          {"--provider", true},
          {"--kdf-iterations", true},
          {"--max-retries", true},
          {"--valid-days", true},
          {"--pin-stdin", false}},
         RunInit},
        {"status", kStatusUsage, {}, RunStatus},
    };
    for (const Subcommand& sub : subcommands) {
        if (args[0] != sub.name) {
            continue;
        }
        ParsedArgs parsed = ParseArgs({args.begin() + 1, args.end()}, sub.options);
        if (parsed.Has("--help")) {
            PrintSoftdeviceHelp();
            return 0;
        }
        if (!parsed.problem.empty() || !parsed.positional.empty()) {
            Fail(parsed.problem.empty() ? "unexpected argument " + parsed.positional[0]
                                        : parsed.problem);
            std::fprintf(stderr, "usage: varnotte %s\n", sub.usage);
            return 1;
        }
        return sub.run(parsed);
    }
    Fail("unknown softdevice command \"" + args[0] + "\"");
    std::fprintf(stderr, "usage: varnotte %s\n       varnotte %s\n", kInitUsage, kStatusUsage);
    return 1;
}

} // namespace varnotte
