#include "commands.h"

#include "cli_args.h"
#include "invoice/invoice_inspect.h"
#include "pin_input.h"
#include "signed_copy.h"
#include "terminal_text.h"
#include "varnotte.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace varnotte {

namespace {

const char kDefaultProvider[] = "MIRVO CSP V1.0";

// The capacities the exports expect of their callers' buffers.
struct CallBuffers {
    std::vector<char> errorMsg = std::vector<char>(VARNOTTE_ERROR_MSG_CAPACITY, 0);
    std::vector<char> output = std::vector<char>(VARNOTTE_SIGNATURE_CAPACITY, 0);
};

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    std::vector<OptionSpec> options;
    int (*run)(const ParsedArgs& args);
};

int Result(int code, const CallBuffers& buffers) {
    if (code == 0) {
        return 0;
    }
    return FailCode(code, std::string(buffers.errorMsg.data()));
}

bool NoZeroByte(const std::string& bytes, const std::string& what, std::string* problem) {
    if (bytes.find('\0') != std::string::npos) {
        *problem = what + " holds a zero byte; the module takes zero-terminated text";
        return false;
    }
    return true;
}

// Reads the invoice named by the single positional argument.
bool ReadInvoice(const ParsedArgs& args, std::string* xml, std::string* problem) {
    if (args.positional.size() != 1) {
        *problem = "expected one invoice file";
        return false;
    }
    return ReadFileBytes(args.positional[0], xml, problem) &&
           NoZeroByte(*xml, args.positional[0], problem);
}

// The data of sign-data and verify-data: --text as the shell gave it, or a file's bytes.
bool ReadData(const ParsedArgs& args, std::string* data, std::string* problem) {
    if (args.Has("--text") == args.Has("--file") || !args.positional.empty()) {
        *problem = "give either --text TEXT or --file FILE";
        return false;
    }
    if (args.Has("--text")) {
        *data = args.Value("--text");
        return true;
    }
    return ReadFileBytes(args.Value("--file"), data, problem) &&
           NoZeroByte(*data, args.Value("--file"), problem);
}

// Writes a temporary file beside the target and renames it over the target, so that a failed
// write never leaves a half copy, nor a damaged invoice when -o names the input itself.
bool WriteFileBytes(const std::string& path, const std::string& bytes, std::string* problem) {
    const std::string temporary = path + ".varnotte-tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    bool written = static_cast<bool>(out);
#ifdef _WIN32
    written = written && MoveFileExA(temporary.c_str(), path.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    written = written && std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
    if (!written) {
        std::remove(temporary.c_str());
        *problem = "cannot write " + path;
        return false;
    }
    return true;
}

// The device PIN, from where the options and the environment say (see pin_input.h).
bool ReadPin(const ParsedArgs& args, CPinText* pin, std::string* problem) {
    return CPinReader(stdin, args.Has("--pin-stdin")).Read({"PIN: ", "VARNOTTE_PIN"}, pin, problem);
}

int RunSignText(const ParsedArgs& args) {
    std::string xml, problem;
    if (!ReadInvoice(args, &xml, &problem)) {
        return Fail(problem);
    }
    InvoiceFacts facts = InspectInvoice(xml.c_str());
    if (facts.result != 0) {
        return FailCode(facts.result, facts.message);
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(facts.signText.data(), 1, facts.signText.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the sign text");
}

int RunSign(const ParsedArgs& args) {
    std::string xml, problem;
    if (!ReadInvoice(args, &xml, &problem)) {
        return Fail(problem);
    }
    CPinText pin;
    if (!ReadPin(args, &pin, &problem)) {
        return Fail(problem);
    }
    CallBuffers buffers;
    int r = SignEX(pin.CStr(), xml.c_str(), buffers.output.data(), buffers.errorMsg.data());
    if (r != 0) {
        return Result(r, buffers);
    }
    std::string signature(buffers.output.data());
    if (args.Has("-o")) {
        SignedCopy copy = WriteSignedCopy(xml, signature, InspectInvoice);
        if (!copy.isWritten) {
            return Fail("no signed copy written: " + copy.problem);
        }
        if (!WriteFileBytes(args.Value("-o"), copy.xml, &problem)) {
            return Fail(problem);
        }
        std::fprintf(stderr, "signed copy written to %s (signature element %s)\n",
                     args.Value("-o").c_str(), copy.isInserted ? "inserted" : "filled in");
    }
    std::printf("%s\n", signature.c_str());
    return 0;
}

int RunVerify(const ParsedArgs& args) {
    std::string xml, problem;
    if (!ReadInvoice(args, &xml, &problem)) {
        return Fail(problem);
    }
    CallBuffers buffers;
    int r = VerifySignEX(xml.c_str(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("signature valid\n");
    }
    return Result(r, buffers);
}

int RunSignData(const ParsedArgs& args) {
    std::string data, problem;
    if (!ReadData(args, &data, &problem)) {
        return Fail(problem);
    }
    CPinText pin;
    if (!ReadPin(args, &pin, &problem)) {
        return Fail(problem);
    }
    CallBuffers buffers;
    int r = SignDataEX(pin.CStr(), data.c_str(), buffers.output.data(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("%s\n", buffers.output.data());
    }
    return Result(r, buffers);
}

int RunVerifyData(const ParsedArgs& args) {
    std::string data, problem;
    if (!args.Has("--signature")) {
        return Fail("give the signature with --signature BASE64");
    }
    if (!ReadData(args, &data, &problem)) {
        return Fail(problem);
    }
    CallBuffers buffers;
    int r =
        VerifySignDataEX(args.Value("--signature").c_str(), data.c_str(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("signature valid\n");
    }
    return Result(r, buffers);
}

struct CertItemName {
    const char* name;
    int item;
};
const CertItemName kCertItems[] = {
    {"serial", 21},      {"issuer", 22},     {"subject", 25},   {"common-name", 27},
    {"certificate", 71}, {"not-before", 83}, {"not-after", 84},
};

int RunCertInfo(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        return Fail("expected one ITEM");
    }
    const std::string& text = args.positional[0];
    int item = 0;
    bool known = false;
    for (const CertItemName& named : kCertItems) {
        if (text == named.name) {
            item = named.item;
            known = true;
        }
    }
    if (!known) {
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
            return Fail("ITEM is a number or one of serial, issuer, subject, common-name, "
                        "certificate, not-before, not-after");
        }
        item = static_cast<int>(value); // any number goes to the module, which judges it
    }
    CallBuffers buffers;
    int r = GetCertInfoEx(item, buffers.output.data(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("%s\n", GbkToTerminal(buffers.output.data()).c_str());
    }
    return Result(r, buffers);
}

int RunPin(const ParsedArgs& args) {
    if (args.positional.size() != 1 ||
        (args.positional[0] != "verify" && args.positional[0] != "change")) {
        return Fail("expected \"pin verify\" or \"pin change\"");
    }
    CPinReader reader(stdin, args.Has("--pin-stdin"));
    CPinText pin;
    std::string problem;
    CallBuffers buffers;
    if (args.positional[0] == "verify") {
        if (!ReadPin(args, &pin, &problem)) {
            return Fail(problem);
        }
        int r = VerifyPasswordEX(pin.CStr(), buffers.errorMsg.data());
        if (r == 0) {
            std::printf("PIN accepted\n");
        }
        return Result(r, buffers);
    }
    CPinText newPin;
    if (!reader.Read({"Current PIN: ", "VARNOTTE_PIN"}, &pin, &problem) ||
        !reader.Read({"New PIN: ", "VARNOTTE_NEW_PIN", true}, &newPin, &problem)) {
        return Fail(problem);
    }
    int r = ChangePasswordEX(pin.CStr(), newPin.CStr(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("PIN changed\n");
    }
    return Result(r, buffers);
}

int RunOpenDevice(const ParsedArgs& args) {
    if (args.positional.size() > 1) {
        return Fail("expected at most one PROVIDER");
    }
    std::string provider = args.positional.empty() ? kDefaultProvider : args.positional[0];
    CallBuffers buffers;
    int r = OpenDeviceEX(provider.c_str(), buffers.errorMsg.data());
    if (r == 0) {
        std::printf("device \"%s\" opened\n", provider.c_str());
    }
    return Result(r, buffers);
}

std::string Shown(const std::string& gbk) { return GbkToTerminal(gbk); }

int RunCheck(const ParsedArgs& args) {
    std::string xml, problem;
    if (!ReadInvoice(args, &xml, &problem)) {
        return Fail(problem);
    }
    InvoiceCheck check = CheckInvoice(xml.c_str());
    const InvoiceFacts& facts = check.facts;
    std::printf("XML:        %s\n",
                check.xmlErrorText.empty() ? "well formed" : Shown(check.xmlErrorText).c_str());
    std::printf("type code:  \"%s\"\n", Shown(facts.typeCode).c_str());
    std::printf("handler:    %s\n", check.handlerName.empty() ? "none (type code not handled)"
                                                              : check.handlerName.c_str());
    std::printf("key fields: fplxdm \"%s\", fpdm \"%s\", fphm \"%s\"\n",
                Shown(facts.keyField1).c_str(), Shown(facts.keyField2).c_str(),
                Shown(facts.keyField3).c_str());
    std::printf("signature:  %s\n",
                facts.signature.empty()
                    ? "empty (verification gives -1003)"
                    : (std::to_string(facts.signature.size()) + " characters").c_str());
    if (!check.fields.empty()) {
        std::printf("\nfields, in the handler's search order:\n");
    }
    for (const FieldCheck& field : check.fields) {
        const char* state = field.found           ? "found    "
                            : field.standsEarlier ? "not read "
                                                  : "not found";
        std::printf("  %s %s", state, field.path.c_str());
        if (field.found) {
            std::printf(" = \"%s\"", Shown(field.value).c_str());
        } else if (field.standsEarlier) {
            std::printf("  (stands before a field read earlier, so the forward search "
                        "passed it)");
        }
        std::printf("\n");
    }
    if (!check.lists.empty()) {
        std::printf("\nlists:\n");
    }
    for (const ListCheck& list : check.lists) {
        std::printf("  %s: count \"%s\" read as %lld, %d present%s\n", list.name.c_str(),
                    Shown(list.countText).c_str(), list.count, list.groupsPresent,
                    list.count == list.groupsPresent
                        ? ""
                        : (list.count > list.groupsPresent ? " (items repeat the last one)"
                                                           : " (the rest are not read)"));
    }
    if (!check.signTextParts.empty()) {
        std::printf("\nsign text, in parts:\n");
    }
    for (const SignTextPart& part : check.signTextParts) {
        std::printf("  %-24s \"%s\"\n", part.source.c_str(), Shown(part.value).c_str());
    }
    if (facts.result == 0) {
        std::printf("\nsign text (%zu bytes): %s\n", facts.signText.size(),
                    Shown(facts.signText).c_str());
    }
    std::fflush(stdout);
    return facts.result == 0 ? 0 : FailCode(facts.result, facts.message);
}

int RunSoftdevice(const ParsedArgs&) {
    return 0; // dispatched before parsing; see RunVarnotte
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"sign-text",
         "sign-text FILE",
         "Writes the sign text of the invoice FILE to standard output, its bytes exactly as\n"
         "the device signs them, nothing added.",
         {},
         RunSignText},
        {"sign",
         "sign FILE [-o SIGNED] [--pin-stdin]",
         "Signs the invoice FILE with SignEX and prints the Base64 signature. With -o,\n"
         "writes a copy of FILE with the signature as the text of its signature element,\n"
         "filled in or inserted where the handler reads it; every other byte is unchanged.",
         {{"-o", true}, {"--pin-stdin", false}},
         RunSign},
        {"verify",
         "verify FILE",
         "Verifies the signature that the invoice FILE carries (VerifySignEX).",
         {},
         RunVerify},
        {"sign-data",
         "sign-data (--text TEXT | --file FILE) [--pin-stdin]",
         "Signs TEXT (the bytes the shell passed, unconverted) or the bytes of FILE with\n"
         "SignDataEX and prints the Base64 signature.",
         {{"--text", true}, {"--file", true}, {"--pin-stdin", false}},
         RunSignData},
        {"verify-data",
         "verify-data --signature BASE64 (--text TEXT | --file FILE)",
         "Verifies a Base64 signature over TEXT or the bytes of FILE (VerifySignDataEX).",
         {{"--signature", true}, {"--text", true}, {"--file", true}},
         RunVerifyData},
        {"cert-info",
         "cert-info ITEM",
         "Prints one item of the device certificate (GetCertInfoEx). ITEM is a number or a\n"
         "name: serial (21), issuer (22), subject (25), common-name (27), certificate (71,\n"
         "Base64 DER), not-before (83), not-after (84).",
         {},
         RunCertInfo},
        {"pin",
         "pin (verify | change) [--pin-stdin]",
         "pin verify checks the PIN (VerifyPasswordEX); pin change changes it\n"
         "(ChangePasswordEX). With --pin-stdin the PINs are lines of standard input\n"
         "(current, then new); else VARNOTTE_PIN and VARNOTTE_NEW_PIN, else a prompt.",
         {{"--pin-stdin", false}},
         RunPin},
        {"open-device",
         "open-device [PROVIDER]",
         "Opens the device with the provider name PROVIDER (default \"MIRVO CSP V1.0\")\n"
         "through OpenDeviceEX.",
         {},
         RunOpenDevice},
        {"check",
         "check FILE",
         "Shows what the module reads of the invoice FILE: the XML's error text, the type\n"
         "code and handler, each field found or not (and fields passed over because they\n"
         "stand before a field read earlier), list counts against the groups present, and\n"
         "the sign text in parts. For finding out why a signature does not verify.",
         {},
         RunCheck},
        {"softdevice",
         "softdevice (init | status) [options]",
         "Sets up or shows the software signing device; see \"varnotte softdevice --help\".",
         {},
         RunSoftdevice},
        {"p11",
         "p11 (list | init | import-cert FILE) [options]",
         "Shows or sets up a PKCS#11 token (smart card, USB key, HSM); see \"varnotte p11 "
         "--help\".",
         {},
         RunSoftdevice},
    };
    return commands;
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: varnotte COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& command : Commands()) {
        std::fprintf(out, "  %s\n", command.usage);
    }
    std::fprintf(out,
                 "\n\"varnotte COMMAND --help\" describes one command. PINs come from a prompt "
                 "without echo,\nfrom standard input with --pin-stdin, or from VARNOTTE_PIN "
                 "(new PIN: VARNOTTE_NEW_PIN).\nExit status 0 on success, else 1 with "
                 "\"varnotte: CODE: MESSAGE\" on standard error.\n");
}

} // namespace

int Fail(const std::string& message) {
    std::fprintf(stderr, "varnotte: %s\n", message.c_str());
    return 1;
}

int FailCode(int code, const std::string& gbkMessage) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnotte: %d: %s\n", code, GbkToTerminal(gbkMessage).c_str());
    return 1;
}

bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = "cannot read " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        *problem = "cannot read " + path;
        return false;
    }
    *bytes = content.str();
    return true;
}

int RunVarnotte(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    if (args[0] == "softdevice") {
        return RunSoftdeviceCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "p11") {
        return RunP11Command(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    for (const Command& command : Commands()) {
        if (args[0] != command.name) {
            continue;
        }
        ParsedArgs parsed =
            ParseArgs(std::vector<std::string>(args.begin() + 1, args.end()), command.options);
        if (parsed.Has("--help")) {
            std::printf("usage: varnotte %s\n\n%s\n", command.usage, command.help);
            return 0;
        }
        if (!parsed.problem.empty()) {
            Fail(parsed.problem);
            std::fprintf(stderr, "usage: varnotte %s\n", command.usage);
            return 1;
        }
        return command.run(parsed);
    }
    Fail("unknown command \"" + args[0] + "\"");
    PrintUsage(stderr);
    return 1;
}

} // namespace varnotte
