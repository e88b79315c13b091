#include "commands.h"

#include "cert_key_algorithm.h"
#include "cli_args.h"
#include "file_io.h"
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
        return kExitOk;
    }
    return FailCode(code, std::string(buffers.errorMsg.data()));
}

bool NoZeroByte(const std::string& bytes, const std::string& path, ToolProblem* problem) {
    if (bytes.find('\0') != std::string::npos) {
        *problem = {ToolError::kInput, ShownPath(path) + " holds a zero byte; the module takes "
                                                         "zero-terminated text"};
        return false;
    }
    return true;
}

bool ReadInput(const std::string& path, std::string* bytes, ToolProblem* problem) {
    std::string reason;
    if (!ReadFileBytes(path, bytes, &reason)) {
        *problem = {ToolError::kFile, reason};
        return false;
    }
    return NoZeroByte(*bytes, path, problem);
}

// Standard input can carry the invoice or the PIN, not both.
bool StdinNotTwice(const ParsedArgs& args, const std::string& path, ToolProblem* problem) {
    if (IsStandardStream(path) && args.Has("--pin-stdin")) {
        *problem = {ToolError::kUsage, "standard input cannot carry both the data (\"-\") and the "
                                       "PIN (--pin-stdin); use VARNOTTE_PIN or a file"};
        return false;
    }
    return true;
}

// Reads the invoice named by the single positional argument.
bool ReadInvoice(const ParsedArgs& args, std::string* xml, ToolProblem* problem) {
    if (args.positional.size() != 1) {
        *problem = {ToolError::kUsage, "expected one invoice file"};
        return false;
    }
    return StdinNotTwice(args, args.positional[0], problem) &&
           ReadInput(args.positional[0], xml, problem);
}

// The data of sign-data and verify-data: --text as the shell gave it, or a file's bytes.
bool ReadData(const ParsedArgs& args, std::string* data, ToolProblem* problem) {
    if (args.Has("--text") == args.Has("--file") || !args.positional.empty()) {
        *problem = {ToolError::kUsage, "give either --text TEXT or --file FILE"};
        return false;
    }
    if (args.Has("--text")) {
        *data = args.Value("--text");
        return true;
    }
    return StdinNotTwice(args, args.Value("--file"), problem) &&
           ReadInput(args.Value("--file"), data, problem);
}

// The device PIN, from where the options and the environment say (see pin_input.h).
bool ReadPin(const ParsedArgs& args, CPinText* pin, ToolProblem* problem) {
    std::string reason;
    if (!CPinReader(stdin, args.Has("--pin-stdin")).Read({"PIN: ", "VARNOTTE_PIN"}, pin, &reason)) {
        *problem = {ToolError::kUsage, reason};
        return false;
    }
    return true;
}

int RunSignText(const ParsedArgs& args) {
    std::string xml;
    ToolProblem problem;
    if (!ReadInvoice(args, &xml, &problem)) {
        return Fail(problem);
    }
    InvoiceFacts facts = InspectInvoice(xml.c_str());
    if (facts.result != 0) {
        return FailCode(facts.result, facts.message);
    }
    std::string reason;
    if (!WriteFileBytes("-", facts.signText, &reason)) {
        return Fail(ToolError::kFile, reason);
    }
    return kExitOk;
}

int RunSign(const ParsedArgs& args) {
    std::string xml;
    ToolProblem problem;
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
        const std::string target = args.Value("-o");
        SignedCopy copy = WriteSignedCopy(xml, signature, InspectInvoice);
        if (!copy.isWritten) {
            return Fail(ToolError::kInput, "no signed copy written: " + copy.problem);
        }
        std::string reason;
        if (!WriteFileBytes(target, copy.xml, &reason)) {
            return Fail(ToolError::kFile, reason);
        }
        if (IsStandardStream(target)) {
            return kExitOk; // standard output carries the XML alone
        }
        std::fprintf(stderr, "signed copy written to %s (signature element %s)\n", target.c_str(),
                     copy.isInserted ? "inserted" : "filled in");
    }
    std::printf("%s\n", signature.c_str());
    return kExitOk;
}

int RunVerify(const ParsedArgs& args) {
    if (args.Has("--pin-stdin")) {
        return Fail(ToolError::kUsage, "verify takes no PIN: a signature is checked with the "
                                       "certificate alone");
    }
    std::string xml;
    ToolProblem problem;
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
    std::string data;
    ToolProblem problem;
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
    std::string data;
    ToolProblem problem;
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

// No item names the key's algorithm: it is read from the certificate itself (item 71).
int RunCertAlgorithm() {
    CallBuffers buffers;
    int r = GetCertInfoEx(71, buffers.output.data(), buffers.errorMsg.data());
    if (r != 0) {
        return Result(r, buffers);
    }
    std::string name = CertificateKeyAlgorithm(buffers.output.data());
    if (name.empty()) {
        return Fail(ToolError::kInput,
                    "the certificate's key is of no algorithm this program knows");
    }
    std::printf("%s\n", name.c_str());
    return kExitOk;
}

int RunCertInfo(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        return Fail("expected one ITEM");
    }
    const std::string& text = args.positional[0];
    if (text == "algorithm") {
        return RunCertAlgorithm();
    }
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
                        "certificate, not-before, not-after, algorithm");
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
    ToolProblem problem;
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
    std::string reason;
    if (!reader.Read({"Current PIN: ", "VARNOTTE_PIN"}, &pin, &reason) ||
        !reader.Read({"New PIN: ", "VARNOTTE_NEW_PIN", true}, &newPin, &reason)) {
        return Fail(reason);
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
    std::string xml;
    ToolProblem problem;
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
         "Verifies the signature that the invoice FILE carries (VerifySignEX). It takes no\n"
         "PIN: the certificate alone checks a signature.",
         {{"--pin-stdin", false}},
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
         "Base64 DER), not-before (83), not-after (84); or algorithm, the certificate key's\n"
         "(p256, sm2 or rsa), read from the certificate.",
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
    std::fprintf(out, "usage: varnotte COMMAND [ARGS]\n       varnotte --version\n\ncommands:\n");
    for (const Command& command : Commands()) {
        std::fprintf(out, "  %s\n", command.usage);
    }
    std::fprintf(out,
                 "\n\"varnotte COMMAND --help\" describes one command. PINs come from a prompt "
                 "without echo,\nfrom standard input with --pin-stdin, or from VARNOTTE_PIN "
                 "(new PIN: VARNOTTE_NEW_PIN).\n\"-\" names standard input or output wherever "
                 "a file is named.\n\n"
                 "Exit status: 0 success; 1 the module or the device said no (a signature that\n"
                 "does not verify included); 2 a usage, file or input error. Every error line on\n"
                 "standard error is \"varnotte: CODE: MESSAGE\", CODE being the result code or\n"
                 "one of usage, file, input.\n");
}

} // namespace

int RunVarnotte(const std::vector<std::string>& args) {
    if (args.empty()) {
        Fail("no command given");
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (args[0] == "--version" || args[0] == "version") {
        std::printf("varnotte %s\n", VARNOTTE_VERSION_TEXT);
        return kExitOk;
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
            return kExitOk;
        }
        if (!parsed.problem.empty()) {
            Fail(parsed.problem);
            std::fprintf(stderr, "usage: varnotte %s\n", command.usage);
            return kExitUsage;
        }
        return command.run(parsed);
    }
    Fail("unknown command \"" + args[0] + "\"");
    PrintUsage(stderr);
    return kExitUsage;
}

} // namespace varnotte
