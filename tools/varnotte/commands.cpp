/*
 * Turns the program's arguments into the run of one command and its exit status. RunVarnotte
 * answers the help and version words itself, hands softdevice, p11 and log their arguments
 * unparsed, and looks other names up in the table of Commands(), whose entry gives ParseArgs its
 * options and names the function to run. The functions here check and read their input first, ask
 * for a PIN where the module call needs one, call the module with zeroed CallBuffers and print its
 * output on success. Certificate values stay in GBK until they are printed.
 */
#include "commands.h"

#include "cert_key_algorithm.h"
#include "cli_args.h"
#include "command_support.h"
#include "device_pin_rule.h"
#include "file_io.h"
#include "invoice/invoice_inspect.h"
#include "invoice_commands.h"
#include "json_writer.h"
#include "pin_input.h"
#include "terminal_text.h"
#include "varnotte.h"

#include <algorithm>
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

// The help text of open-device quotes this name, so the two must change together.
const char kDefaultProvider[] = "MIRVO CSP V1.0";

// The capacities the exports expect of their callers' buffers.
struct Command {
    // One row of the command table. RunVarnotte compares name with the first argument and prints
    // usage after "usage: varnotte ". The whole of help is shown by --help, but its first sentence
    // alone goes into the list of commands, so that sentence has to make sense by itself. run is
    // called only when ParseArgs found no problem.
    const char* name;
    const char* usage;
    const char* help;
    std::vector<OptionSpec> options;
    int (*run)(const ParsedArgs& args);
};

// StdinNotTwice stands first in the && so that "-" together with --pin-stdin is refused before
// anything is read from standard input. ReadInput also refuses zero bytes, which is why callers
// can hand xml.c_str() to the module without losing the end of the text.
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
    // The two Has() results are equal when both options are given and when neither is, so this one
    // test covers both mistakes. A positional is refused too, since TEXT without quotes would
    // spill into several arguments.
    if (args.Has("--text") == args.Has("--file") || !args.positional.empty()) {
        *problem = {ToolError::kUsage, "give either --text TEXT or --file FILE"};
        return false;
    }
    if (args.Has("--text")) {
        if (!ArgumentToModuleText(args.Value("--text"), data)) {
            *problem = {ToolError::kInput, "--text has characters that the system's code page "
                                           "cannot hold; put the bytes to sign in a file and "
                                           "use --file"};
            return false;
        }
        return true;
    }
    // As in ReadInvoice, the check for a doubly used standard input comes before the read. For
    // verify-data it passes, because that command's options do not include --pin-stdin.
    return StdinNotTwice(args, args.Value("--file"), problem) &&
           ReadInput(args.Value("--file"), data, problem);
}

// Needs no PIN and calls no signing function: the sign text comes from InspectInvoice, whose own
// result code and message are reported when it cannot be built.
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
    // No newline is added, unlike the signatures printed below: the output must equal the signed
    // bytes, so that it can be compared or signed elsewhere.
    if (!WriteFileBytes("-", facts.signText, &reason)) {
        return Fail(ToolError::kFile, reason);
    }
    return kExitOk;
}

int RunSignData(const ParsedArgs& args) {
    std::string data;
    ToolProblem problem;
    if (!ReadData(args, &data, &problem)) {
        return Fail(problem);
    }
    // The PIN is asked for after the data has been read, so a missing file or a wrong option ends
    // the command without a prompt.
    CPinText pin;
    if (!ReadPin(args, &pin, &problem)) {
        return Fail(problem);
    }
    CallBuffers buffers;
    int r = SignDataEX(pin.CStr(), data.c_str(), buffers.output.data(), buffers.errorMsg.data());
    // Standard output stays empty on a refusal, so a script that captures it does not take
    // anything else for a signature; Result reports the message.
    if (r == 0) {
        std::printf("%s\n", buffers.output.data());
    }
    return Result(r, buffers);
}

int RunVerifyData(const ParsedArgs& args) {
    std::string data;
    ToolProblem problem;
    // Tested before ReadData, so that a forgotten signature does not first read a file or wait for
    // standard input.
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

// Ties a word that the user may type to the item number that GetCertInfoEx takes.
struct CertItemName {
    const char* name;
    int item;
};
// Serves three uses: ParseCertItem goes from name to number, CertItemLabel from number to name,
// and --all reads and prints the items in this order. A new row therefore shows up in --all at
// once, but the help of cert-info and the message in RunCertInfo list the names separately.
const CertItemName kCertItems[] = {
    {"serial", 21},      {"issuer", 22},     {"subject", 25},   {"common-name", 27},
    {"certificate", 71}, {"not-before", 83}, {"not-after", 84},
};

// No item names the key's algorithm: it is read from the certificate itself (item 71).
int RunCertAlgorithm() {
    CallBuffers buffers;
    // Item 71 is the certificate as Base64 DER, the form that CertificateKeyAlgorithm takes.
    int r = GetCertInfoEx(71, buffers.output.data(), buffers.errorMsg.data());
    if (r != 0) {
        return Result(r, buffers);
    }
    std::string name = CertificateKeyAlgorithm(buffers.output.data());
    // An empty name is reported as an input error rather than printed as a blank line. A build
    // without the software device code ends here too, since its CertificateKeyAlgorithm gives an
    // empty string for each certificate.
    if (name.empty()) {
        return Fail(ToolError::kInput,
                    "the certificate's key is of no algorithm this program knows");
    }
    std::printf("%s\n", name.c_str());
    return kExitOk;
}

// Tries the names first, then a decimal number: "issuer" gives 22 from the table and "22" gives 22
// through strtol. On false, item is left as it was.
bool ParseCertItem(const std::string& text, int* item) {
    for (const CertItemName& named : kCertItems) {
        if (text == named.name) {
            *item = named.item;
            return true;
        }
    }
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol gives 0 and an end at the terminator for an empty text, so that case needs its own
    // test; "71x" fails because end stops at the "x". The range is tested apart from errno because
    // long has 64 bits on some platforms: 3000000000 would parse there without an error and then
    // not fit the int.
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *item = static_cast<int>(value); // any number goes to the module, which judges it
    return true;
}

// Gives "" for a number that has no name in the table. Such a number can be asked for, and its
// JSON then carries an empty "name".
const char* CertItemLabel(int item) {
    for (const CertItemName& named : kCertItems) {
        if (item == named.item) {
            return named.name;
        }
    }
    return "";
}

// What one GetCertInfoEx call gave, kept so that RunCertInfo can go over the results twice, once
// for the JSON and once for the lines and errors. Of the two texts, the one that does not match
// code stays empty.
struct CertItemResult {
    int item = 0;
    int code = 0;
    std::string gbkValue;   // when code is 0
    std::string gbkMessage; // else
};

// Writes one object per item. A refused item still gets its object, with code, message and gloss
// in place of value, so that a reader of --all finds an entry for each item asked for. JSON is
// written in UTF-8, hence the conversion of the module's texts.
void WriteCertItemJson(CJsonWriter& json, const CertItemResult& r) {
    json.BeginObject().Member("item", r.item).Member("name", CertItemLabel(r.item));
    if (r.code != 0) {
        json.Member("code", r.code)
            .Member("message", GbkToUtf8(r.gbkMessage))
            .Member("gloss", ResultGloss(r.code, r.gbkMessage));
    } else if (r.item == 83 || r.item == 84) {
        // Times in ISO 8601 where the device's text is one; the module's own text beside it.
        std::string iso = IsoUtcFromCompact(r.gbkValue);
        // An empty iso means that the device's text is not a time of the expected form; the text
        // itself then stands in "value", so the member is never missing for these two items.
        json.Member("value", iso.empty() ? GbkToUtf8(r.gbkValue) : iso)
            .Member("moduleText", GbkToUtf8(r.gbkValue));
    } else {
        json.Member("value", GbkToUtf8(r.gbkValue));
    }
    json.EndObject();
}

// Takes new buffers for each item, so that no text of an earlier call can show up in a later
// result. A refusal is returned in code, not reported here: with --all the remaining items are
// still read.
CertItemResult ReadCertItem(int item) {
    CertItemResult r;
    r.item = item;
    CallBuffers buffers;
    r.code = GetCertInfoEx(item, buffers.output.data(), buffers.errorMsg.data());
    if (r.code == 0) {
        r.gbkValue = buffers.output.data();
    } else {
        r.gbkMessage = buffers.errorMsg.data();
    }
    return r;
}

// Settles the list of items, reads them all, and only then prints. A single ITEM and --all share
// the same loops; they differ in the JSON's outer object and in the labels before the values.
int RunCertInfo(const ParsedArgs& args) {
    const bool isAll = args.Has("--all");
    if (isAll ? !args.positional.empty() : args.positional.size() != 1) {
        return Fail("expected one ITEM, or --all");
    }
    std::vector<int> items;
    if (isAll) {
        for (const CertItemName& named : kCertItems) {
            items.push_back(named.item);
        }
    } else if (args.positional[0] == "algorithm" && !args.Has("--json")) {
        // "algorithm" has no item number, so it has to leave before ParseCertItem, which would
        // refuse the word.
        return RunCertAlgorithm();
    } else {
        int item = 0;
        if (!ParseCertItem(args.positional[0], &item)) {
            return Fail("ITEM is a number or one of serial, issuer, subject, common-name, "
                        "certificate, not-before, not-after, algorithm");
        }
        items.push_back(item);
    }
    std::vector<CertItemResult> results;
    for (int item : items) {
        results.push_back(ReadCertItem(item));
    }
    int status = kExitOk;
    if (args.Has("--json")) {
        CJsonWriter json;
        // --all wraps the objects in {"items": [...]}; for one ITEM its object is the whole
        // document.
        if (isAll) {
            json.BeginObject().Key("items").BeginArray();
        }
        for (const CertItemResult& r : results) {
            WriteCertItemJson(json, r);
        }
        if (isAll) {
            json.EndArray().EndObject();
        }
        // The JSON goes out complete before the loop below reports refusals, so an item that
        // failed does not cut the document short.
        std::fputs(json.Text().c_str(), stdout);
    }
    for (const CertItemResult& r : results) {
        if (r.code != 0) {
            // The loop goes on after a refusal, so the other values are still printed. The exit
            // status is that of the last refused item; a later success does not set it back to
            // kExitOk.
            status = FailCode(r.code, r.gbkMessage);
        } else if (args.Has("--json")) {
            continue;
        } else if (isAll) {
            // The longest names, "common-name" and "certificate", have 11 characters, so with the
            // colon they just fill the 12 columns and the values line up.
            std::printf("%-12s %s\n", (std::string(CertItemLabel(r.item)) + ":").c_str(),
                        GbkToTerminal(r.gbkValue).c_str());
        } else {
            std::printf("%s\n", GbkToTerminal(r.gbkValue).c_str());
        }
    }
    return status;
}

// Handles both actions, told apart by the single positional. verify reads one PIN through ReadPin;
// change reads two and calls the module once with both, so a PIN that cannot be read ends the
// command before the device is asked for anything.
int RunPin(const ParsedArgs& args) {
    if (args.positional.size() != 1 ||
        (args.positional[0] != "verify" && args.positional[0] != "change")) {
        return Fail("expected \"pin verify\" or \"pin change\"");
    }
    // Used by change alone, for both of its reads: with --pin-stdin the current PIN is the first
    // line and the new one the second, so the order of the Read calls is part of the command's
    // interface.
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
    // The new PIN is held to the device's rule before the device sees the current one.
    const PinRule rule = DevicePinRule();
    PinRequest newRequest{"New PIN: ", "VARNOTTE_NEW_PIN", true};
    // When the device's rule is not known, the request keeps its own default limits and the device
    // alone judges the new PIN.
    if (rule.isKnown) {
        newRequest.minBytes = rule.minBytes;
        newRequest.maxBytes = rule.maxBytes;
        // ruleText borrows the characters of rule.deviceName, so rule has to live until the Read
        // of newRequest has returned.
        newRequest.ruleText = rule.deviceName.c_str();
    }
    // The || stops at the first failure: without a current PIN the new one is not asked for, and
    // reason holds the message of the read that failed.
    if (!reader.Read({"Current PIN: ", "VARNOTTE_PIN"}, &pin, &reason) ||
        !reader.Read(newRequest, &newPin, &reason)) {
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
    std::string provider = kDefaultProvider;
    // The argument is converted to the text form that the module takes and replaces the default.
    // With no argument the conversion is skipped and the default name is used as it stands.
    if (!args.positional.empty() && !ArgumentToModuleText(args.positional[0], &provider)) {
        return Fail(ToolError::kInput, "the provider name has characters that the system's code "
                                       "page cannot hold");
    }
    CallBuffers buffers;
    int r = OpenDeviceEX(provider.c_str(), buffers.errorMsg.data());
    if (r == 0) {
        // Shows the name as the user typed it: provider now holds the module's form of it, which
        // the terminal might not display properly. The default name is plain ASCII and needs no
        // conversion.
        std::printf("device \"%s\" opened\n", args.positional.empty()
                                                  ? provider.c_str()
                                                  : Utf8ToTerminal(args.positional[0]).c_str());
    }
    return Result(r, buffers);
}

// Fills the run member for softdevice, p11 and log. These three are in the table so that
// PrintUsage lists them; their real work is started by RunVarnotte, which returns before it gets
// to the table lookup.
int RunSoftdevice(const ParsedArgs&) {
    return 0; // dispatched before parsing; see RunVarnotte
}

// The table is built on the first call and then shared; its order is the order of the list in
// PrintUsage. Each option is given as name, whether it takes a value and, for --cert, that it may
// be repeated. ParseArgs refuses an option that is not in the command's list, so a new one must be
// added here as well as in the run function.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"sign-text",
         "sign-text FILE",
         "Writes the sign text of the invoice FILE to standard output, its bytes exactly as\n"
         "the device signs them, nothing added.",
         {},
         RunSignText},
        {"sign",
         "sign FILE... [-o SIGNED|DIR [--overwrite]] [--force] [--jobs N] [-q] [--json] "
         "[--pin-stdin]",
         "Signs each invoice FILE with SignEX and prints the Base64 signature. With -o,\n"
         "writes a copy of FILE with the signature as the text of its signature element,\n"
         "filled in or inserted where the handler reads it; every other byte is unchanged.\n"
         "-o names the copy of one FILE (\"-\": standard output, which then carries the\n"
         "XML alone) or a folder that gets a copy of each FILE under its own name; two\n"
         "inputs of one name are refused. A copy that exists (the input itself included)\n"
         "is refused unless --overwrite, which replaces it through a temporary file and a\n"
         "rename. Every copy's place is checked before the PIN is asked; a copy that still\n"
         "cannot be written after signing is reported, and its signature printed on\n"
         "standard output. Signing stops at the first refusal of the device (a wrong PIN\n"
         "is tried once). --jobs N signs on N threads; -q prints only errors and the\n"
         "summary (it needs -o or --json).\n\n"
         "Each FILE is checked first and refused (exit status 2) when it is not GBK text:\n"
         "a byte order mark, an XML declaration naming another encoding, UTF-8 text,\n"
         "bytes that make no GBK character; also for an XML error or a type code that is\n"
         "not handled. The message says how to fix it; --force goes on anyway.",
         {{"-o", true},
          {"--pin-stdin", false},
          {"--force", false},
          {"--overwrite", false},
          {"--jobs", true},
          {"-q", false},
          {"--json", false}},
         RunSign},
        {"verify",
         "verify FILE... [--cert CERT]... [--force] [--jobs N] [-q] [--json]",
         "Verifies the signature that each invoice FILE carries (VerifySignEX); for many\n"
         "files, --jobs N threads, a progress line while standard error is a terminal,\n"
         "and a summary (-q: only errors and the summary). Exit status 1 when any\n"
         "signature does not verify, 2 when any file could not be read or was refused, 3\n"
         "when the device could not be used (no token, a damaged one: a set-up error,\n"
         "which ends the run and judges no invoice). Files are checked for their\n"
         "encoding as for sign (--force goes on); an XML error is only a warning here.\n"
         "It takes no PIN: the certificate alone checks a signature.\n"
         "When a signature does not match (2403), the certificates of the keys that\n"
         "\"softdevice init --force\" replaced (the token records them) and each --cert\n"
         "CERT (DER or PEM) are tried, and a note says which key signed, or that none did:\n"
         "then the data changed or another key signed it. The result stays 2403.",
         {{"--pin-stdin", false},
          {"--force", false},
          {"--jobs", true},
          {"-q", false},
          {"--json", false},
          {"--cert", true, true}},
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
         "cert-info (ITEM | --all) [--json]",
         "Prints one item of the device certificate (GetCertInfoEx). ITEM is a number or a\n"
         "name: serial (21), issuer (22), subject (25), common-name (27), certificate (71,\n"
         "Base64 DER), not-before (83), not-after (84); or algorithm, the certificate key's\n"
         "(p256, sm2 or rsa), read from the certificate. --all prints every item. With\n"
         "--json, times are ISO 8601 (the module's own text beside them).",
         {{"--all", false}, {"--json", false}},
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
         "check FILE [--json]",
         "Shows what the module reads of the invoice FILE: the XML's error text, the type\n"
         "code and handler, each field found or not (and fields passed over because they\n"
         "stand before a field read earlier), list counts against the groups present, and\n"
         "the sign text in parts. For finding out why a signature does not verify.\n"
         "It also reports what sign refuses (the encoding, an XML error, a type code not\n"
         "handled), and then exits with status 2.",
         {{"--json", false}},
         RunCheck},
        {"convert",
         "convert FILE -o OUT [--overwrite]",
         "Writes a GBK copy of the UTF-8 invoice FILE (with or without a byte order mark):\n"
         "the mark goes, the text is converted, and the XML declaration names GBK. Nothing\n"
         "else changes. A FILE that is GBK already is copied unchanged, so converting twice\n"
         "gives the same file; text in another encoding, or a character that GBK has not,\n"
         "is refused. An existing OUT (FILE itself included) is replaced only with\n"
         "--overwrite. \"-\" names standard input or output.",
         {{"-o", true}, {"--overwrite", false}},
         RunConvert},
        {"softdevice",
         "softdevice (init | status | export-cert FILE) [options]",
         "Sets up or shows the software signing device; see \"varnotte softdevice --help\".",
         {},
         RunSoftdevice},
        {"p11",
         "p11 (list | init | import-cert FILE) [options]",
         "Shows or sets up a PKCS#11 token (smart card, USB key, HSM); see \"varnotte p11 "
         "--help\".",
         {},
         RunSoftdevice},
        {"log",
         "log [FILE... | --fpdm CODE --fphm NUMBER] [--verify] [--json]",
         "Lists and reads the operation log; see \"varnotte log --help\".",
         {},
         RunSoftdevice},
    };
    return commands;
}

// The first sentence of a command's help, on lines of the given indent: the list of commands
// shows it under each usage line (the form help2man makes a tagged paragraph of).
void PrintSummary(std::FILE* out, const char* help, std::size_t indent) {
    std::string text = help;
    // A period counts as the end of a sentence only before a space or a line break, so the "V1.0"
    // in the help of open-device does not end it early.
    std::size_t end = text.find(". ");
    std::size_t endOfLine = text.find(".\n");
    // npos is the largest value, so std::min picks whichever end was found. When neither was, as
    // in the one-sentence help of verify-data, the whole text is kept.
    end = std::min(end, endOfLine);
    text = end == std::string::npos ? text : text.substr(0, end + 1);
    for (char& c : text) {
        c = c == '\n' ? ' ' : c;
    }
    // With the indent of 20 that PrintUsage passes, 59 columns remain, so that a full line ends at
    // column 79.
    const std::size_t width = 79 - indent;
    while (!text.empty()) {
        // Breaks at the last space that leaves at most width characters. The first sentence of
        // sign has 68: the cut falls at 57, after "Base64", and "signature." goes on a second
        // line.
        std::size_t cut = text.size() <= width ? text.size() : text.rfind(' ', width);
        cut = cut == std::string::npos || cut == 0 ? std::min(width, text.size()) : cut;
        // "%*s" with an empty string prints just the indent.
        std::fprintf(out, "%*s%s\n", static_cast<int>(indent), "", text.substr(0, cut).c_str());
        // Skips the space at the cut. On the last line cut is the text's length, and std::min
        // keeps the start within the range that substr accepts; the text is then empty and the
        // loop ends.
        text = text.substr(std::min(cut + 1, text.size()));
    }
}

// Takes the stream as a parameter because the same text is an answer on standard output when asked
// for, and part of an error on standard error when the command is missing or unknown.
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: varnotte COMMAND [ARGS]\n       varnotte --version | -V\n\n"
                      "commands:\n");
    for (const Command& command : Commands()) {
        std::fprintf(out, "  %s\n", command.usage);
        PrintSummary(out, command.help, 20);
    }
    std::fprintf(out,
                 "\n\"varnotte COMMAND --help\" describes one command. PINs come from a prompt "
                 "without echo,\nfrom standard input with --pin-stdin, or from VARNOTTE_PIN "
                 "(new PIN: VARNOTTE_NEW_PIN).\n\"-\" names standard input or output wherever "
                 "a file is named.\n\n"
                 "Exit status: 0 success; 1 the module or the device said no (a signature that\n"
                 "does not verify included); 2 a usage, file or input error; 3 the device could\n"
                 "not be used (no token, a damaged token, ...). Every error line on\n"
                 "standard error is \"varnotte: CODE: MESSAGE\", CODE being the result code or\n"
                 "one of usage, file, input.\n");
}

} // namespace

// Takes the arguments without the program's name, so args[0] is the command. The tests run from
// the fixed words to the table, and an unknown name falls out of the loop to the error at the end.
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
    if (args[0] == "--version" || args[0] == "-V" || args[0] == "version") {
        std::printf("varnotte %s\n", VARNOTTE_VERSION_TEXT);
        return kExitOk;
    }
    // These commands parse their own arguments, --help included, so the rest is passed on
    // untouched. args is not empty here, so begin() + 1 is at most end().
    if (args[0] == "softdevice") {
        return RunSoftdeviceCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "p11") {
        return RunP11Command(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (args[0] == "log") {
        return RunLogCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    for (const Command& command : Commands()) {
        if (args[0] != command.name) {
            continue;
        }
        ParsedArgs parsed =
            ParseArgs(std::vector<std::string>(args.begin() + 1, args.end()), command.options);
        // Asked before problem, so help wins over a mistake that comes after it: "sign --help
        // --bogus" prints the help. ParseArgs stops at the first problem, so "sign --bogus --help"
        // never gets to --help and reports the unknown option.
        if (parsed.Has("--help")) {
            std::printf("usage: varnotte %s\n\n%s\n", command.usage, command.help);
            return kExitOk;
        }
        if (!parsed.problem.empty()) {
            Fail(parsed.problem);
            // Only the one usage line follows a parse error, so that the error line above it is
            // not lost in the full help.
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
