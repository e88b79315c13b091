// "varnotte softdevice init", "status" and "export-cert": set up, show and export the software
// signing device's token. These talk to the token folder directly (not through the module),
// since provisioning is no part of the device library contract.
#include "cli_args.h"
#include "commands.h"
#include "file_io.h"
#include "json_writer.h"
#include "pin_input.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/certification_request.h"
#include "devicecore/result_codes.h"
#include "softdevice/ca_certificate.h"
#include "softdevice/provision.h"
#include "softdevice/token_install.h"
#endif

namespace varnotte {

namespace {

// These texts are printed by the help and by the error replies, while the options really accepted
// stand in RunSoftdeviceCommand's table. The two have to be changed together.
const char kInitUsage[] = "softdevice init [--subject DN] [--provider NAME] [--algorithm p256|sm2] "
                          "[--kdf-iterations N] [--max-retries N] [--valid-days N] [--pin-stdin] "
                          "[--force]";
const char kInitVerifyOnlyUsage[] =
    "softdevice init --verify-only --cert FILE [--provider NAME] [--force]";
const char kStatusUsage[] = "softdevice status [--json]";
const char kExportUsage[] = "softdevice export-cert [--pem] FILE";
const char kCsrUsage[] = "softdevice csr FILE [--pem] [--subject DN] [--pin-stdin]";
const char kImportUsage[] = "softdevice import-cert FILE [--chain FILE] [--pin-stdin]";

// The stream is a parameter because the help goes to standard output and an unknown command's
// usage to standard error. The six texts fill the %s places in order.
void PrintUsages(std::FILE* out) {
    std::fprintf(out,
                 "usage: varnotte %s\n       varnotte %s\n       varnotte %s\n       varnotte %s\n"
                 "       varnotte %s\n       varnotte %s\n",
                 kInitUsage, kInitVerifyOnlyUsage, kStatusUsage, kExportUsage, kCsrUsage,
                 kImportUsage);
}

// The long text is itself a printf format without arguments, so a percent sign added to it would
// have to be doubled.
void PrintSoftdeviceHelp() {
    PrintUsages(stdout);
    std::printf(
        "\n"
        "init creates a new token in the token folder (VARNOTTE_SOFTDEVICE_DIR, else the\n"
        "per-user default): a new key (ECDSA P-256, or SM2 with --algorithm sm2) and a\n"
        "self-signed certificate for DN (in the terminal's charset, e.g.\n"
        "\"CN=测试单位,O=Example\"), the key encrypted under the PIN (VARNOTTE_PIN,\n"
        "--pin-stdin, or a prompt asked twice; 6 to 16 characters). The folder is made\n"
        "private to you (0700, files 0600).\n"
        "An existing token is never replaced by surprise: init refuses, and --force\n"
        "replaces it (which also unlocks) and keeps the old token folder aside, beside it,\n"
        "under a name with the time and a counter.\n"
        "  --provider NAME       provider name the device answers to (default \"MIRVO CSP V1.0\")\n"
        "  --algorithm NAME      p256 (ECDSA P-256 over SHA-256, the default) or sm2 (SM2\n"
        "                        over SM3, identity 1234567812345678)\n"
        "  --kdf-iterations N    PBKDF2 iterations (default 100000; lower only for tests)\n"
        "  --max-retries N       wrong PINs before the token locks (default 10)\n"
        "  --valid-days N        certificate validity (default 3650)\n"
        "  --verify-only --cert FILE\n"
        "                        a token that holds only that certificate (DER or PEM, as\n"
        "                        export-cert writes it): it verifies what the certificate's\n"
        "                        key signed, and cannot log in, sign or change a PIN\n\n"
        "status shows the token's kind, provider, subject, serial, validity (ISO 8601,\n"
        "UTC), tries left and whether it is locked; it needs no PIN. --json prints it as JSON.\n\n"
        "export-cert writes the token's certificate to FILE (\"-\": standard output), DER\n"
        "or with --pem as PEM; it needs no PIN.\n\n"
        "csr writes a PKCS#10 certification request for the token's key to FILE (\"-\":\n"
        "standard output), DER or with --pem as PEM, signed with the key (the PIN is\n"
        "asked as for sign-data). The subject is the certificate's, or --subject DN.\n\n"
        "import-cert replaces the token's certificate with FILE, the certificate a CA\n"
        "issued for the token's key (DER or PEM; further certificates in a PEM file, or\n"
        "--chain FILE, are kept beside it as chain.pem). It refuses a certificate of\n"
        "another key, one whose validity has ended and one whose keyUsage forbids\n"
        "digitalSignature. The PIN re-binds the key to the new certificate; the old token\n"
        "folder is kept aside, and its certificate recorded as a replaced one.\n");
}

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN

// Reads a count from 1 to 4294967295. Without the option *value keeps what the caller put there,
// which is the default of CProvisionOptions.
bool ParseCount(const ParsedArgs& args, const char* name, uint32_t* value, std::string* problem) {
    if (!args.Has(name)) {
        return true;
    }
    std::string text = args.Value(name);
    char* end = nullptr;
    // strtoul reports overflow through errno but leaves an old value standing on success, so it is
    // cleared first.
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // The minus sign is refused by hand because strtoul would accept and wrap it. *end refuses
    // trailing text such as "10x". The upper bound matters where unsigned long has 64 bits:
    // 4294967296 would become 0 in the cast below.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n == 0 ||
        n > 0xFFFFFFFFul) {
        *problem = std::string(name) + " needs a positive number";
        return false;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

// Prints the device's message for the code and returns the exit status. Only kTokenPermissions
// gets more: the two commands that make the folder and its files private again, with the folder's
// name filled in twice.
int DeviceFailure(int32_t code) {
    int status = FailCode(code, softdevice::DeviceErrorMessage(code));
    if (code == softdevice::kTokenPermissions) {
        std::string folder = softdevice::DefaultTokenFolder();
        std::fprintf(stderr,
                     "  Whoever may write there can swap in a key and certificate of their own.\n"
                     "  If nobody did, make it yours alone: chmod 700 '%s' && chmod 600 '%s'/*\n",
                     folder.c_str(), folder.c_str());
    }
    return status;
}

// What init must not touch, said before anything is made.
int CheckInitFolder(const std::string& folder, bool force) {
    if (folder.empty()) {
        return Fail(ToolError::kUsage, "no token folder: set VARNOTTE_SOFTDEVICE_DIR or HOME");
    }
    // kExitOk means that init may go on; any other value is an exit status whose reason has been
    // printed already. Foreign files are refused even with --force, which only allows an existing
    // token to be replaced.
    switch (softdevice::InspectTokenFolder(folder)) {
    case softdevice::CFolderContent::kOther:
        return Fail(ToolError::kFile, folder +
                                          " holds files that are no token's (or is no folder); "
                                          "choose an empty or new folder with "
                                          "VARNOTTE_SOFTDEVICE_DIR");
    case softdevice::CFolderContent::kToken:
        if (!force) {
            // The status of DeviceFailure is dropped on purpose: this case returns kExitRefused,
            // so a caller can tell a refusal from a device error.
            DeviceFailure(softdevice::kTokenExists);
            std::fprintf(stderr,
                         "  A token is already in %s. Replacing it loses its key: invoices\n"
                         "  signed with it could no longer be verified with this token.\n"
                         "  To keep verifying them, save its certificate first\n"
                         "  (varnotte softdevice export-cert FILE). Then run init --force:\n"
                         "  the old token folder is moved aside beside it, not deleted.\n",
                         folder.c_str());
            return kExitRefused;
        }
        return kExitOk;
    default:
        return kExitOk;
    }
}

// An empty name means that no old token was moved, and then nothing is said.
void SayKeptAside(const std::string& aside) {
    if (!aside.empty()) {
        std::printf("the old token was moved aside, not deleted: %s\n", aside.c_str());
    }
}

// The verify-only half of init. RunInit has already filled the provider name and the --force flag
// in options, which is why they arrive as a copy. No PIN is asked, since such a token holds no
// private key.
int RunInitVerifyOnly(const ParsedArgs& args, softdevice::CProvisionOptions options) {
    // Options about a key, a PIN or a new certificate are refused rather than ignored, so nobody
    // believes that they took effect.
    for (const char* option : {"--subject", "--algorithm", "--kdf-iterations", "--max-retries",
                               "--valid-days", "--pin-stdin"}) {
        if (args.Has(option)) {
            return Fail(ToolError::kUsage,
                        std::string(option) + " has no meaning for a verify-only token");
        }
    }
    if (!args.Has("--cert")) {
        return Fail(ToolError::kUsage, "--verify-only needs --cert FILE");
    }
    std::string bytes;
    std::string problem;
    if (!ReadFileBytes(args.Value("--cert"), &bytes, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    std::vector<uint8_t> der;
    int32_t r = softdevice::DecodeCertificateFile(bytes, &der);
    if (r != 0) {
        return Fail(ToolError::kInput, ShownPath(args.Value("--cert")) +
                                           " is not a certificate (DER, or PEM with "
                                           "\"-----BEGIN CERTIFICATE-----\")");
    }
    std::string folder = softdevice::DefaultTokenFolder();
    // Comes after the certificate was read, and before anything is written to the folder.
    int status = CheckInitFolder(folder, options.replaceExisting);
    if (status != kExitOk) {
        return status;
    }
    std::string aside;
    r = softdevice::ProvisionVerifyOnlyToken(folder, der, options, &aside);
    if (r != 0) {
        return DeviceFailure(r);
    }
    softdevice::CTokenStatus made;
    // The subject comes from the given certificate and not from an option, so it is read back from
    // the new token for the message.
    softdevice::ReadTokenStatus(folder, &made);
    std::printf("verify-only token created in %s\nsubject: %s\n", folder.c_str(),
                made.subjectUtf8.c_str());
    SayKeptAside(aside);
    return kExitOk;
}

// Creates a signing token, or hands over to RunInitVerifyOnly. The order is options first, then
// the folder, then the PIN, and only then ProvisionToken, so each refusal comes before the step
// that costs the operator more.
int RunInit(const ParsedArgs& args) {
    softdevice::CProvisionOptions options;
    std::string problem;
    // The device compares the provider name with the bytes a host passes: the ANSI code page's.
    if (args.Has("--provider") &&
        !ArgumentToModuleText(args.Value("--provider"), &options.providerName)) {
        return Fail(ToolError::kInput, "the provider name has characters that the system's code "
                                       "page cannot hold");
    }
    options.replaceExisting = args.Has("--force");
    // Branches off before the key options are read; RunInitVerifyOnly looks at args itself and
    // refuses them.
    if (args.Has("--verify-only")) {
        return RunInitVerifyOnly(args, options);
    }
    if (args.Has("--cert")) {
        return Fail(ToolError::kUsage, "--cert goes with --verify-only");
    }
    if (args.Has("--subject") && !TerminalToUtf8(args.Value("--subject"), &options.subjectUtf8)) {
        return Fail(ToolError::kInput, "the subject is not valid text in the terminal's charset");
    }
    // An absent option leaves the default algorithm in options; a name that KeyAlgorithmFromName
    // does not know ends the command.
    if (args.Has("--algorithm") &&
        !softdevice::KeyAlgorithmFromName(args.Value("--algorithm"), &options.algorithm)) {
        return Fail(ToolError::kUsage,
                    "unknown --algorithm \"" + args.Value("--algorithm") + "\" (known: p256, sm2)");
    }
    // The || chain stops at the first bad number, so problem describes that option and is not
    // overwritten by a later one.
    if (!ParseCount(args, "--kdf-iterations", &options.kdfIterations, &problem) ||
        !ParseCount(args, "--max-retries", &options.maxRetries, &problem) ||
        !ParseCount(args, "--valid-days", &options.validDays, &problem)) {
        return Fail(ToolError::kUsage, problem);
    }
    std::string folder = softdevice::DefaultTokenFolder();
    // Before the PIN is asked: a refusal should not cost the operator a prompt.
    int status = CheckInitFolder(folder, options.replaceExisting);
    if (status != kExitOk) {
        return status;
    }
    CPinReader reader(stdin, args.Has("--pin-stdin"));
    CPinText pin;
    // The third value asks for the PIN twice on a terminal, because a mistyped PIN would lock the
    // operator out of the new key. No byte limits are given, so the reader itself checks no length
    // here.
    if (!reader.Read({"PIN for the new token: ", "VARNOTTE_PIN", true}, &pin, &problem)) {
        return Fail(ToolError::kInput, problem);
    }
    std::string aside;
    int32_t r = softdevice::ProvisionToken(folder, pin.Text(), options, nullptr, &aside);
    if (r != 0) {
        return DeviceFailure(r);
    }
    std::printf("token created in %s\nsubject: %s\n", folder.c_str(), options.subjectUtf8.c_str());
    SayKeptAside(aside);
    // Said after the token was made, as a note and not an error: the exit status stays kExitOk.
    // 100000 is the default named in the help, so the note appears only for a lowered count.
    if (options.kdfIterations < 100000) {
        std::fprintf(stderr,
                     "varnotte: note: %u KDF iterations make a PIN easy to guess from the token "
                     "files; keep the default for a real token\n",
                     options.kdfIterations);
    }
    return kExitOk;
}

// A date that IsoUtcFromCompact cannot convert comes back empty; the raw text is then shown
// instead of a blank.
std::string IsoOrRaw(const std::string& compact) {
    std::string iso = IsoUtcFromCompact(compact);
    return iso.empty() ? compact : iso;
}

// How to finish a swap an earlier version left in FOLDER.new: a shell command, or empty when
// only the operator can tell.
std::string FinishCommand(const std::string& folder, const softdevice::CUnfinishedSwap& swap) {
    // A command is offered in one case only: the token folder is gone and the staging folder holds
    // a whole token, so a single move completes the swap. In every other combination a move could
    // put the wrong folder in place.
    if (!swap.folderMissing || !swap.stagingHoldsToken) {
        return "";
    }
#ifdef _WIN32
    return "move \"" + swap.staging + "\" \"" + folder + "\"";
#else
    return "mv '" + swap.staging + "' '" + folder + "'";
#endif
}

// Three outcomes, chosen by the two flags: finish the move, look for the old token that was put
// aside, or keep the token that stands. The text only advises; nothing is moved or deleted here.
std::string UnfinishedSwapText(const std::string& folder, const softdevice::CUnfinishedSwap& swap) {
    std::string text = "unfinished swap: " + swap.staging +
                       " is there and left as it is (earlier versions of varnotte built a new "
                       "token there during init --force).\n";
    // The same condition as in FinishCommand, so the command inserted here is not empty.
    if (swap.folderMissing && swap.stagingHoldsToken) {
        text += "  The token folder is missing and it holds a whole token: such a swap was cut "
                "between its two moves.\n  To finish it: " +
                FinishCommand(folder, swap) + "\n";
    } else if (swap.folderMissing) {
        text += "  The token folder is missing and it holds no whole token: the old token may be "
                "aside (" +
                folder + ".replaced-*); move it back to " + folder + ".\n";
    } else {
        text += "  The token in " + folder +
                " stands: a swap cut there never replaced it. If that folder is no token of "
                "yours, remove it; if it is one, give it another name.\n";
    }
    return text;
}

// Adds one member to the object that the caller has open, so it belongs between the caller's
// BeginObject and EndObject. "finish" is an empty string when FinishCommand has nothing to offer.
void AddUnfinishedSwap(CJsonWriter& json, const std::string& folder,
                       const softdevice::CUnfinishedSwap& swap) {
    json.Key("unfinishedSwap")
        .BeginObject()
        .Member("staging", swap.staging)
        .Member("folderMissing", swap.folderMissing)
        .Member("holdsToken", swap.stagingHoldsToken)
        .Member("finish", FinishCommand(folder, swap))
        .EndObject();
}

// A folder without a usable token: status still says where it looked, in JSON too, and what an
// unfinished swap of an earlier version left beside it.
int StatusFailure(const std::string& folder, int32_t code, bool isJson,
                  const softdevice::CUnfinishedSwap& swap) {
    // The device's messages are GBK; the JSON below needs UTF-8, hence the conversion there.
    const std::string message = softdevice::DeviceErrorMessage(code);
    // Separates a folder without a token, where init is the next step, from a token that is there
    // but cannot be read or used.
    const char* state = code == softdevice::kTokenMissing ? "none" : "unusable";
    if (isJson) {
        CJsonWriter json;
        json.BeginObject()
            .Member("folder", folder)
            .Member("state", state)
            .Member("code", code)
            .Member("message", GbkToUtf8(message))
            .Member("gloss", ResultGloss(code, message));
        if (!swap.staging.empty()) {
            AddUnfinishedSwap(json, folder, swap);
        }
        json.EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else {
        std::printf("token folder:   %s\n", folder.c_str());
        std::printf("state:          %s\n", code == softdevice::kTokenMissing
                                                ? "no token (varnotte softdevice init makes one)"
                                                : "a token that cannot be used (below)");
    }
    // The error goes out after the state was written to standard output. In JSON mode too the
    // explanation of a swap goes to standard error, so standard output carries nothing but the
    // JSON.
    const int failed = DeviceFailure(code);
    if (!swap.staging.empty()) {
        std::fputs(UnfinishedSwapText(folder, swap).c_str(), stderr);
    }
    return failed;
}

// Shows the token without a PIN, as text or as JSON. A token that cannot be read goes to
// StatusFailure, so both outcomes name the folder that was looked at.
int RunStatus(const ParsedArgs& args) {
    std::string folder = softdevice::DefaultTokenFolder();
    // Looked up before the token is read, because the failure report needs it as much as the
    // normal one.
    const softdevice::CUnfinishedSwap swap = softdevice::FindUnfinishedLegacySwap(folder);
    softdevice::CTokenStatus status;
    int32_t r = softdevice::ReadTokenStatus(folder, &status);
    if (r != 0) {
        return StatusFailure(folder, r, args.Has("--json"), swap);
    }
    const char* kind = status.isVerifyOnly ? "verify-only" : "signing";
    const char* algorithm = softdevice::KeyAlgorithmName(status.algorithm);
    if (args.Has("--json")) {
        CJsonWriter json;
        json.BeginObject()
            .Member("folder", folder)
            .Member("state", status.isLocked ? "locked" : "ready")
            .Member("kind", kind)
            .Member("algorithm", algorithm)
            .Member("provider", status.providerName)
            .Member("subject", status.subjectUtf8)
            .Member("serial", status.serialHex)
            .Member("notBefore", IsoOrRaw(status.notBefore))
            .Member("notAfter", IsoOrRaw(status.notAfter));
        // A verify-only token has no PIN and no key derivation, so these members are left out
        // rather than written as zeros. A reader of the JSON has to treat them as optional, while
        // "state" is there in each case.
        if (!status.isVerifyOnly) {
            json.Member("kdfIterations", static_cast<int64_t>(status.kdfIterations))
                .Member("triesLeft", static_cast<int64_t>(status.triesLeft))
                .Member("maxRetries", static_cast<int64_t>(status.maxRetries))
                .Member("locked", status.isLocked);
        }
        if (!swap.staging.empty()) {
            AddUnfinishedSwap(json, folder, swap);
        }
        json.EndObject();
        std::fputs(json.Text().c_str(), stdout);
        return kExitOk;
    }
    std::printf("token folder:   %s\n", folder.c_str());
    std::printf("kind:           %s\n",
                status.isVerifyOnly ? "verify-only (a certificate alone)" : "signing");
    std::printf("algorithm:      %s\n", algorithm);
    std::printf("provider:       %s\n", status.providerName.c_str());
    std::printf("subject:        %s\n", status.subjectUtf8.c_str());
    std::printf("serial:         %s\n", status.serialHex.c_str());
    std::printf("valid:          %s to %s\n", IsoOrRaw(status.notBefore).c_str(),
                IsoOrRaw(status.notAfter).c_str());
    if (!status.isVerifyOnly) {
        std::printf("KDF iterations: %u\n", status.kdfIterations);
        std::printf("tries left:     %u of %u\n", status.triesLeft, status.maxRetries);
        std::printf("locked:         %s\n",
                    status.isLocked ? "yes (init --force to replace it)" : "no");
    }
    // Here the swap is a remark beside a working token and goes to standard output with the rest;
    // StatusFailure sends the same text to standard error.
    if (!swap.staging.empty()) {
        std::fputs(UnfinishedSwapText(folder, swap).c_str(), stdout);
    }
    return kExitOk;
}

// Writes out the certificate that ReadTokenStatus returns with the token's other data, which is
// why no PIN is needed.
int RunExportCert(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        // The value of Fail is not used; the command returns kExitUsage once the usage line has
        // followed the message.
        Fail(ToolError::kUsage, args.positional.empty() ? "export-cert needs the output FILE"
                                                        : "export-cert takes one FILE");
        std::fprintf(stderr, "usage: varnotte %s\n", kExportUsage);
        return kExitUsage;
    }
    std::string folder = softdevice::DefaultTokenFolder();
    softdevice::CTokenStatus status;
    int32_t r = softdevice::ReadTokenStatus(folder, &status);
    if (r != 0) {
        return DeviceFailure(r);
    }
    // Without --pem the DER bytes are copied as they are; the string serves as a byte buffer and
    // may contain NULs.
    std::string bytes = args.Has("--pem")
                            ? softdevice::EncodeCertificatePem(status.certDer)
                            : std::string(status.certDer.begin(), status.certDer.end());
    std::string problem;
    const std::string& path = args.positional[0];
    if (!WriteFileBytes(path, bytes, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    // With "-" the certificate itself is on standard output, so the message is left out to keep
    // the two from mixing.
    if (!IsStandardStream(path)) {
        std::printf("certificate of %s (serial %s) written to %s\n", status.subjectUtf8.c_str(),
                    status.serialHex.c_str(), path.c_str());
    }
    return kExitOk;
}

// Makes a certification request signed with the token's key. Whatever can be refused without the
// PIN is checked first: arguments, the subject, and whether the token can sign at all.
int RunCsr(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        Fail(ToolError::kUsage, "csr needs one output FILE");
        std::fprintf(stderr, "usage: varnotte %s\n", kCsrUsage);
        return kExitUsage;
    }
    const std::string& path = args.positional[0];
    if (IsStandardStream(path) && args.Has("--pin-stdin")) {
        return Fail(ToolError::kUsage, "standard input carries the PIN; write the request to a "
                                       "file");
    }
    std::string subject;
    if (args.Has("--subject") && !TerminalToUtf8(args.Value("--subject"), &subject)) {
        return Fail(ToolError::kInput, "the subject is not valid text in the terminal's charset");
    }
    // Encoded once only to see whether the name is well formed; the result is not used. An empty
    // subject skips the test and stands for the subject of the token's certificate.
    std::vector<uint8_t> probe;
    if (!subject.empty() && !softdevice::EncodeSubjectName(subject, &probe)) {
        return Fail(ToolError::kUsage, "--subject is no distinguished name (e.g. "
                                       "\"CN=Example,O=Example,C=CN\")");
    }
    std::string folder = softdevice::DefaultTokenFolder();
    softdevice::CTokenStatus status;
    // Read for two reasons: to turn away a verify-only token before the prompt, and to name the
    // certificate's subject in the closing message when --subject was not given.
    int32_t r = softdevice::ReadTokenStatus(folder, &status);
    if (r != 0) {
        return DeviceFailure(r);
    }
    if (status.isVerifyOnly) {
        return DeviceFailure(softdevice::kVerifyOnlyToken);
    }
    CPinReader reader(stdin, args.Has("--pin-stdin"));
    CPinText pin;
    std::string problem;
    // The PIN belongs to an existing token, so confirm keeps its default of false and it is asked
    // once.
    if (!reader.Read({"PIN: ", "VARNOTTE_PIN"}, &pin, &problem)) {
        return Fail(ToolError::kUsage, problem);
    }
    std::vector<uint8_t> der;
    r = softdevice::MakeTokenCertificationRequest(folder, pin.Text(), subject, &der);
    if (r != 0) {
        return DeviceFailure(r);
    }
    // PEM text or the raw DER bytes, both held in a string because WriteFileBytes takes one.
    std::string bytes =
        args.Has("--pem") ? softdevice::EncodeRequestPem(der) : std::string(der.begin(), der.end());
    if (!WriteFileBytes(path, bytes, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    if (!IsStandardStream(path)) {
        std::printf("certification request for %s written to %s\n",
                    subject.empty() ? status.subjectUtf8.c_str() : subject.c_str(), path.c_str());
    }
    return kExitOk;
}

// The certificates of a PEM text after the first, as they stand; empty when there are none.
std::string FurtherPemCertificates(const std::string& text) {
    // With headers at offsets 0 and 1200 the result is everything from 1200 to the end, including
    // any text between later certificates. A file with one header, or a DER file without any,
    // gives an empty string.
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    size_t first = text.find(begin);
    // When there is no first header, first is npos and is passed on, which avoids searching from a
    // wrapped offset. Otherwise the search begins behind the first header so as not to find it
    // again.
    size_t second = first == std::string::npos ? first : text.find(begin, first + begin.size());
    return second == std::string::npos ? std::string() : text.substr(second);
}

// Why an import was refused, said in the tool's words after the device's message.
void ExplainImportRefusal(int32_t code) {
    // Stays null until a case sets it. Codes without an entry return from the default branch, and
    // the device's own message then stands alone.
    const char* why = nullptr;
    switch (code) {
    case softdevice::kCertKeyMismatch:
        why = "the certificate's public key is not the token's: was it issued for a request "
              "of this token (varnotte softdevice csr)?";
        break;
    case softdevice::kCertExpired:
        why = "the certificate's validity has ended; ask the CA for a new one";
        break;
    case softdevice::kCertNotForSigning:
        why = "the certificate's keyUsage does not allow digitalSignature, so its key may not "
              "sign invoices";
        break;
    default:
        return;
    }
    std::fprintf(stderr, "  %s\n", why);
}

// Replaces the token's certificate. The file and the chain are read and checked first, then
// CheckTokenCertificate compares the certificate with the token, and only then is the PIN asked
// and the import made.
int RunImportCert(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        Fail(ToolError::kUsage, "import-cert needs one certificate FILE");
        std::fprintf(stderr, "usage: varnotte %s\n", kImportUsage);
        return kExitUsage;
    }
    std::string bytes;
    std::string problem;
    if (!ReadFileBytes(args.positional[0], &bytes, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    std::vector<uint8_t> der;
    if (softdevice::DecodeCertificateFile(bytes, &der) != 0) {
        return Fail(ToolError::kInput, ShownPath(args.positional[0]) +
                                           " is not a certificate (DER, or PEM with "
                                           "\"-----BEGIN CERTIFICATE-----\")");
    }
    // FILE may be a bundle: its first certificate is the token's new one, and those behind it
    // become the start of the chain.
    std::string chain = FurtherPemCertificates(bytes);
    if (args.Has("--chain")) {
        std::string chainBytes;
        if (!ReadFileBytes(args.Value("--chain"), &chainBytes, &problem)) {
            return Fail(ToolError::kFile, problem);
        }
        // Decoded only as a test; the chain is kept as text. The search for a PEM header is needed
        // besides, because DecodeCertificateFile also accepts DER, and DER bytes cannot be joined
        // to PEM text.
        std::vector<uint8_t> ignored;
        if (softdevice::DecodeCertificateFile(chainBytes, &ignored) != 0 ||
            chainBytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            return Fail(ToolError::kInput,
                        ShownPath(args.Value("--chain")) + " is not a PEM certificate chain");
        }
        // Appended, not assigned: certificates bundled in FILE stay in front of those from
        // --chain.
        chain += chainBytes;
    }
    std::string folder = softdevice::DefaultTokenFolder();
    // Refused before the PIN is asked: a wrong certificate costs no prompt and no try.
    int32_t r = softdevice::CheckTokenCertificate(folder, der);
    // The check and the import share r, so a refusal by either one leaves through the same failure
    // lines at the end.
    if (r == 0) {
        // Reader and PIN live inside this block, so the PIN is wiped before the failure lines
        // below are reached.
        CPinReader reader(stdin, args.Has("--pin-stdin"));
        CPinText pin;
        if (!reader.Read({"PIN: ", "VARNOTTE_PIN"}, &pin, &problem)) {
            return Fail(ToolError::kUsage, problem);
        }
        std::string aside;
        r = softdevice::ImportTokenCertificate(folder, pin.Text(), der, chain, &aside);
        if (r == 0) {
            softdevice::CTokenStatus status;
            // Read back after the import, so the message shows the subject and serial of the
            // certificate that the token now holds.
            softdevice::ReadTokenStatus(folder, &status);
            std::printf("certificate imported: %s (serial %s)\n", status.subjectUtf8.c_str(),
                        status.serialHex.c_str());
            SayKeptAside(aside);
            return kExitOk;
        }
    }
    // The device's message is printed first and the explanation second. The exit status comes from
    // the first, since the explanation does not change it.
    int status = DeviceFailure(r);
    ExplainImportRefusal(r);
    return status;
}

#else

// Stand for the real commands in a build without the software device. The matching signatures let
// the table below compile unchanged, so the help and the argument checks still work and only
// running a command fails.
int RunInit(const ParsedArgs&) { return Fail("this build has no software device"); }

int RunCsr(const ParsedArgs&) { return Fail("this build has no software device"); }

int RunImportCert(const ParsedArgs&) { return Fail("this build has no software device"); }

int RunStatus(const ParsedArgs&) { return Fail("this build has no software device"); }

int RunExportCert(const ParsedArgs&) { return Fail("this build has no software device"); }

#endif

} // namespace

// Picks the subcommand by its first argument, parses the others with that entry's options and
// passes on its exit status. An empty call prints the help as well but returns kExitUsage, so that
// a script does not take it for success.
int RunSoftdeviceCommand(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        PrintSoftdeviceHelp();
        return args.empty() ? kExitUsage : kExitOk;
    }
    struct Subcommand {
        const char* name;
        const char* usage;
        std::vector<OptionSpec> options;
        // True only allows file arguments; each command that takes them checks the number itself.
        bool takesFiles;
        int (*run)(const ParsedArgs&);
    };
    // The flag beside an option says whether it takes a value, so "--cert FILE" consumes the next
    // argument and "--force" does not. --verify-only shares the init entry, and RunInit sorts out
    // which options fit together.
    const Subcommand subcommands[] = {
        {"init",
         kInitUsage,
         {{"--subject", true},
          {"--provider", true},
          {"--algorithm", true},
          {"--kdf-iterations", true},
          {"--max-retries", true},
          {"--valid-days", true},
          {"--pin-stdin", false},
          {"--force", false},
          {"--verify-only", false},
          {"--cert", true}},
         false,
         RunInit},
        {"status", kStatusUsage, {{"--json", false}}, false, RunStatus},
        {"export-cert", kExportUsage, {{"--pem", false}}, true, RunExportCert},
        {"csr",
         kCsrUsage,
         {{"--pem", false}, {"--subject", true}, {"--pin-stdin", false}},
         true,
         RunCsr},
        {"import-cert",
         kImportUsage,
         {{"--chain", true}, {"--pin-stdin", false}},
         true,
         RunImportCert},
    };
    for (const Subcommand& sub : subcommands) {
        if (args[0] != sub.name) {
            continue;
        }
        ParsedArgs parsed = ParseArgs({args.begin() + 1, args.end()}, sub.options);
        // Comes before the check for problems, so a request for help is answered even when other
        // arguments are wrong.
        if (parsed.Has("--help")) {
            PrintSoftdeviceHelp();
            return kExitOk;
        }
        if (!parsed.problem.empty() || (!sub.takesFiles && !parsed.positional.empty())) {
            // An empty problem text means that the second half of the condition held, so
            // positional has at least one entry to name.
            Fail(ToolError::kUsage, parsed.problem.empty()
                                        ? "unexpected argument " + parsed.positional[0]
                                        : parsed.problem);
            std::fprintf(stderr, "usage: varnotte %s\n", sub.usage);
            return kExitUsage;
        }
        return sub.run(parsed);
    }
    // A matching name returns inside the loop, so this point means that no entry fitted; all
    // usages are shown because there is no single one to point to.
    Fail(ToolError::kUsage, "unknown softdevice command \"" + args[0] + "\"");
    PrintUsages(stderr);
    return kExitUsage;
}

} // namespace varnotte
