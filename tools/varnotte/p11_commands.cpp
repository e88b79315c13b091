// "varnotte p11 list", "varnotte p11 init" and "varnotte p11 import-cert": show a PKCS#11
// token and put a signing key and certificate on it. The module, token and key come from the
// same configuration as the PKCS#11 device library (CRYP_API.conf beside this program,
// VARNOTTE_PKCS11_MODULE, VARNOTTE_PKCS11_TOKEN, VARNOTTE_PKCS11_KEY).
#include "cli_args.h"
#include "commands.h"
#include "file_io.h"
#include "pin_input.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef VARNOTTE_HAVE_P11_ADMIN
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/certification_request.h"
#include "devicecore/result_codes.h"
#include "devicecore/text_convert.h"
#include "p11device/p11_codes.h"
#include "p11device/p11_config.h"
#include "p11device/p11_module.h"
#include "p11device/p11_provision.h"
#include "p11device/p11_request.h"
#include "p11device/p11_token.h"
#include "p11device/sign_mechanism.h"
#include "p11device/token_session.h"
#include "softdevice/provision.h"
#endif

namespace varnotte {

namespace {

// Each usage text serves both the help and the error replies, and RunP11Command's table pairs it
// with the options that are really parsed. An option added in one place has to be added in the
// other.
const char kListUsage[] = "p11 list [--login] [--pin-stdin]";
const char kInitUsage[] =
    "p11 init [--algorithm p256|rsa2048|rsa3072] [--subject DN] [--valid-days N] [--force] "
    "[--pin-stdin]";
const char kImportUsage[] = "p11 import-cert FILE [--pin-stdin]";
const char kCsrUsage[] = "p11 csr FILE [--pem] [--subject DN] [--pin-stdin]";

// The four usage texts fill the first four %s places in order. The whole help is a printf format,
// so a literal percent sign in it would have to be doubled.
void PrintP11Help() {
    std::printf(
        "usage: varnotte %s\n       varnotte %s\n       varnotte %s\n       varnotte %s\n\n"
        "The module, token and key are those of the PKCS#11 device library: module=, token=\n"
        "and key= in CRYP_API.conf beside this program, overridden by VARNOTTE_PKCS11_MODULE,\n"
        "VARNOTTE_PKCS11_TOKEN and VARNOTTE_PKCS11_KEY. An unset token or key label means the\n"
        "only one there is. The PIN is the token's user PIN (VARNOTTE_PIN, --pin-stdin, or a\n"
        "prompt).\n\n"
        "list shows the slots, tokens, keys and certificates (private keys with --login),\n"
        "and the mechanism the device library signs with for each key.\n\n"
        "init generates a key on the token (sensitive, not extractable) and stores a\n"
        "self-signed certificate for it, under the key label (default \"Varnotte signing\n"
        "key\"). It never initialises the token or its PIN. It refuses a label that is taken;\n"
        "--force adds the new key beside the old ones under a higher id, and the device\n"
        "library then uses the new one.\n"
        "  --algorithm A         p256 (ECDSA P-256, the default), rsa2048 or rsa3072, for\n"
        "                        tokens without EC keys\n"
        "  --subject DN          certificate subject (default \"CN=Varnotte Token Key\")\n"
        "  --valid-days N        certificate validity (default 3650)\n\n"
        "import-cert stores FILE (a DER or PEM X.509 certificate issued for the key) in place\n"
        "of the key's certificate; it refuses a certificate of another key.\n\n"
        "csr writes a PKCS#10 certification request for the key to FILE (\"-\": standard\n"
        "output), DER or with --pem as PEM, signed on the token by the key. The subject\n"
        "is the key's certificate's, or --subject DN.\n",
        kListUsage, kInitUsage, kImportUsage, kCsrUsage);
}

#ifdef VARNOTTE_HAVE_P11_ADMIN

using namespace varnotte::p11device;

// Reports a device library code and returns the exit status that FailCode gives. The detail
// arrives as UTF-8 and is converted to GBK before it joins the message, so that one line does not
// mix two encodings. If the conversion fails, the detail is added as it came rather than dropped.
int BridgeFailure(int32_t code, const std::string& detailUtf8 = std::string()) {
    std::string message = p11device::P11DeviceErrorMessage(code);
    if (!detailUtf8.empty()) {
        std::string gbk;
        message += "\xA3\xBA" + (softdevice::Utf8ToGbk(detailUtf8, &gbk) ? gbk : detailUtf8);
    }
    return FailCode(code, message);
}

// One session on the configured token, logged in when a PIN is given, closed when it goes.
class CToolSession {
  public:
    // The order matters: C_Logout needs a session that is still open. Both flags are set only
    // after the module was loaded, so f is not touched when Open failed early.
    ~CToolSession() {
        if (isLoggedIn_) {
            f->C_Logout(session);
        }
        if (isOpen_) {
            f->C_CloseSession(session);
        }
    }
    // 0, or the failure's exit status (already reported). The token's lock is held until the
    // session goes, as the device library holds it while logged in.
    int Open(bool readWrite) {
        std::string detail;
        // Each step runs only while r is 0, so the code and detail reported below belong to the
        // first step that failed.
        int32_t r = LoadP11Config(ThisBinaryFolder(), &config, &detail);
        if (r == 0) {
            r = LoadP11Module(config.modulePath, &f, &detail);
        }
        COpenedToken token;
        if (r == 0) {
            r = OpenTokenSession(f, config.tokenLabel, readWrite, CTokenWaits(), &token, &detail,
                                 &lock_);
        }
        if (r != 0) {
            return BridgeFailure(r, detail);
        }
        // Taken over only after every step succeeded. A failed Open leaves isOpen_ false, and the
        // destructor then closes nothing.
        slot = token.slot;
        session = token.session;
        isOpen_ = true;
        return 0;
    }
    // Needs a successful Open, because it uses f and session. Returns 0 or the exit status of a
    // failure it has already reported. The PIN lives in a local CPinText, so it is wiped on every
    // return.
    int Login(const ParsedArgs& args) {
        CPinReader reader(stdin, args.Has("--pin-stdin"));
        CPinText pin;
        std::string problem;
        if (!reader.Read({"token PIN: ", "VARNOTTE_PIN", false}, &pin, &problem)) {
            return Fail(problem);
        }
        // The PIN goes over as pointer and byte count, as PKCS#11 asks; no terminating NUL is
        // counted.
        CK_RV rv =
            f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.Text().data()),
                       static_cast<CK_ULONG>(pin.Text().size()));
        // PKCS#11 keeps the login state per application and token, not per session, so a token
        // that is already logged in serves just as well.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            return BridgeFailure(p11device::CodeForCkr(rv));
        }
        // Records only a login made by this call. After CKR_USER_ALREADY_LOGGED_IN the flag stays
        // false, and the destructor leaves that earlier login alone.
        isLoggedIn_ = rv == CKR_OK;
        return 0;
    }

    // Public because the commands hand these to the p11device functions. RunList also fills config
    // and f itself before it calls Open, which then loads both again; slot and session mean
    // something only after Open returned 0.
    CP11Config config;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;

  private:
    CTokenLock lock_; // released after the session is closed (members go last)
    bool isOpen_ = false;
    bool isLoggedIn_ = false;
};

// Two lower-case digits for each byte, high half first: the bytes 0x0A 0xFF give "0aff". An empty
// id gives "(none)", so the listing does not show a blank.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "(none)" : s;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no terminating NUL,
// hence the explicit size. "ABC" followed by blanks gives "ABC", and a field of blanks alone gives
// an empty string.
std::string Padded(const unsigned char* text, size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Describes a key in two steps: first its kind and size, then the mechanism the token offers for
// it. A failure in either step becomes part of the text instead of an error, so one odd key does
// not stop RunList.
std::string KeyDescription(CToolSession& t, CK_OBJECT_HANDLE key) {
    EKeyKind kind = EKeyKind::kP256;
    size_t bits = 0;
    if (SigningKeyKind(t.f, t.session, key, &kind, &bits) != 0) {
        return "key of a type the device library does not use";
    }
    // The size is named only for RSA: 2048 bits give "RSA-2048".
    std::string text = kind == EKeyKind::kP256 ? "ECDSA P-256" : "RSA-" + std::to_string(bits);
    CK_MECHANISM_TYPE mechanism = kNoMechanism;
    std::string detail;
    int32_t r = KeySignMechanism(t.f, t.slot, kind, bits, &mechanism, &detail);
    if (r == 0) {
        // CKM_ECDSA and CKM_RSA_PKCS sign the input they are given without hashing it, so the note
        // says that the digest is computed on this side and not by the token.
        return text + ", signs with " + MechanismName(mechanism) +
               (mechanism == CKM_ECDSA || mechanism == CKM_RSA_PKCS ? " (SHA-256 here)" : "");
    }
    return text + ", cannot sign: " + (detail.empty() ? "no mechanism list" : detail);
}

// Works in two stages. The slots are listed with nothing but the module loaded; then a session on
// the configured token lists its objects. When Open fails, for example because the token label
// matches nothing, the slot list is already on the screen to help find the right one.
int RunList(const ParsedArgs& args) {
    CToolSession t;
    std::string detail;
    int32_t r = LoadP11Config(ThisBinaryFolder(), &t.config, &detail);
    if (r == 0) {
        r = LoadP11Module(t.config.modulePath, &t.f, &detail);
    }
    if (r != 0) {
        return BridgeFailure(r, detail);
    }
    std::printf("module: %s\n", t.config.modulePath.c_str());
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    // The usual PKCS#11 pair of calls: a null buffer asks for the count, the second call fills the
    // buffer. CK_FALSE includes slots without a token.
    if (t.f->C_GetSlotList(CK_FALSE, nullptr, &count) == CKR_OK) {
        slots.resize(count);
        // The second call may return fewer slots than the first announced, so the vector is cut to
        // the new count. A failure sets the count to 0 and the loop below has nothing to show.
        if (t.f->C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK) {
            count = 0;
        }
        slots.resize(count);
    }
    for (CK_SLOT_ID s : slots) {
        // Zeroed first, because the result of C_GetSlotInfo is not looked at: with the flags still
        // 0 the slot is shown as having no token.
        CK_SLOT_INFO slotInfo{};
        t.f->C_GetSlotInfo(s, &slotInfo);
        std::printf("slot %lu: %s\n", static_cast<unsigned long>(s),
                    Padded(slotInfo.slotDescription, sizeof slotInfo.slotDescription).c_str());
        CK_TOKEN_INFO info{};
        // C_GetTokenInfo is called only when the slot reports a token, and it fills info for the
        // lines below.
        if ((slotInfo.flags & CKF_TOKEN_PRESENT) == 0 || t.f->C_GetTokenInfo(s, &info) != CKR_OK) {
            std::printf("  no token\n");
            continue;
        }
        if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) {
            std::printf("  token not initialised\n");
            continue;
        }
        std::printf("  token \"%s\" (%s %s, serial %s)%s%s\n", TokenLabel(info).c_str(),
                    Padded(info.manufacturerID, sizeof info.manufacturerID).c_str(),
                    Padded(info.model, sizeof info.model).c_str(),
                    Padded(info.serialNumber, sizeof info.serialNumber).c_str(),
                    (info.flags & CKF_USER_PIN_LOCKED) != 0 ? ", PIN locked" : "",
                    (info.flags & CKF_USER_PIN_FINAL_TRY) != 0 ? ", PIN: final try" : "");
    }
    // A read-only session is enough for listing. Everything from here on concerns the one
    // configured token, not all the slots above.
    if (int status = t.Open(false)) {
        return status;
    }
    // Without a login PKCS#11 hides private objects from a search, so private keys usually do not
    // appear unless --login is given.
    if (args.Has("--login")) {
        if (int status = t.Login(args)) {
            return status;
        }
    }
    // The info of the loop above was local to each slot; this one belongs to the slot that Open
    // picked.
    CK_TOKEN_INFO info{};
    t.f->C_GetTokenInfo(t.slot, &info);
    std::printf("objects on token \"%s\":\n", TokenLabel(info).c_str());
    struct {
        CK_OBJECT_CLASS objectClass;
        const char* name;
    } kinds[] = {{CKO_PRIVATE_KEY, "private key"},
                 {CKO_PUBLIC_KEY, "public key"},
                 {CKO_CERTIFICATE, "certificate"}};
    for (const auto& kind : kinds) {
        std::vector<CP11Object> objects;
        // A failed search skips this class of objects only, and the remaining classes are still
        // listed.
        if (FindObjects(t.f, t.session, kind.objectClass, std::string(), &objects) != 0) {
            continue;
        }
        for (const CP11Object& o : objects) {
            // Stays empty when a certificate's value or subject cannot be read; the object is
            // still printed with its label and id.
            std::string what;
            if (kind.objectClass == CKO_CERTIFICATE) {
                std::vector<uint8_t> der;
                std::string subject;
                if (ReadAttribute(t.f, t.session, o.handle, CKA_VALUE, &der) == 0 &&
                    softdevice::CertificateItem(der.data(), der.size(), softdevice::kItemSubject,
                                                &subject) == 0) {
                    what = subject;
                }
            } else {
                what = KeyDescription(t, o.handle);
            }
            std::printf("  %s \"%s\" id %s: %s\n", kind.name, o.label.c_str(), Hex(o.id).c_str(),
                        what.c_str());
        }
    }
    return 0;
}

// Without the option *days is left as it is, which keeps the default that the caller's options
// carry.
bool ParseDays(const ParsedArgs& args, uint32_t* days, std::string* problem) {
    if (!args.Has("--valid-days")) {
        return true;
    }
    std::string text = args.Value("--valid-days");
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // otherwise count against a good number.
    errno = 0;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value, so a leading "-" is refused by hand. *end
    // catches trailing text: "30d" stops at the "d". The values 0 and 36501 fall outside the
    // range, 1 and 36500 are inside it.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n == 0 || n > 36500) {
        *problem = "--valid-days needs a number from 1 to 36500";
        return false;
    }
    *days = static_cast<uint32_t>(n);
    return true;
}

// All arguments are checked before the token is opened, so a typing mistake costs neither a
// session nor a PIN prompt.
int RunInit(const ParsedArgs& args) {
    CP11KeyOptions options;
    std::string problem;
    if (args.Has("--subject") && !TerminalToUtf8(args.Value("--subject"), &options.subjectUtf8)) {
        return Fail("the subject is not valid text in the terminal's charset");
    }
    if (!ParseDays(args, &options.validDays, &problem)) {
        return Fail(problem);
    }
    options.force = args.Has("--force");
    // "p256" passes through every branch without an assignment and leaves the default of
    // CP11KeyOptions in place; any other unknown name ends in the error.
    if (args.Has("--algorithm")) {
        const std::string algorithm = args.Value("--algorithm");
        if (algorithm == "rsa2048") {
            options.algorithm = EKeyAlgorithm::kRsa2048;
        } else if (algorithm == "rsa3072") {
            options.algorithm = EKeyAlgorithm::kRsa3072;
        } else if (algorithm != "p256") {
            int status = Fail("--algorithm is p256, rsa2048 or rsa3072");
            std::fprintf(stderr, "usage: varnotte %s\n", kInitUsage);
            return status;
        }
    }
    CToolSession t;
    // PKCS#11 lets token objects be created only in a read/write session, hence true here.
    if (int status = t.Open(true)) {
        return status;
    }
    // The default label in options is replaced only when the configuration names one. This has to
    // follow Open, which loads the configuration.
    if (!t.config.keyLabel.empty()) {
        options.keyLabel = t.config.keyLabel;
    }
    if (int status = t.Login(args)) {
        return status;
    }
    std::vector<uint8_t> id;
    std::vector<uint8_t> cert;
    std::string detail;
    int32_t r = CreateP11Key(t.f, t.session, options, &id, &cert, &detail);
    if (r != 0) {
        return BridgeFailure(r, detail);
    }
    // Prints the label that was used and the id that CreateP11Key handed back, which tells the new
    // key from others under the same label after --force.
    std::printf("key \"%s\" id %s created on the token\nsubject: %s\n", options.keyLabel.c_str(),
                Hex(id).c_str(), options.subjectUtf8.c_str());
    return 0;
}

// DER as it stands, or the first PEM certificate block.
bool CertificateBytes(const std::string& file, std::vector<uint8_t>* der) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t b = file.find(begin);
    // Without a PEM header the whole file is passed on as DER. Nothing is parsed here, so true
    // does not mean that the bytes are a certificate.
    if (b == std::string::npos) {
        der->assign(file.begin(), file.end());
        return true;
    }
    // The search starts at the header, so an END line that stands before it is not taken. A header
    // without its END line is a failure.
    size_t e = file.find(end, b);
    if (e == std::string::npos) {
        return false;
    }
    // The header is 27 characters long: with b = 0 and e = 1027 the body is the 1000 characters
    // from offset 27. Its line breaks go to the decoder with it.
    std::string body = file.substr(b + begin.size(), e - b - begin.size());
    return softdevice::Base64Decode(body.data(), body.size(), der) == 0;
}

// The file is read and unpacked before the token is opened, so an unreadable file ends the command
// without a PIN prompt. ImportP11Certificate then looks for the key under the configured label.
int RunImportCert(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        int status = Fail("import-cert needs one FILE");
        std::fprintf(stderr, "usage: varnotte %s\n", kImportUsage);
        return status;
    }
    std::string file;
    std::string problem;
    if (!ReadFileBytes(args.positional[0], &file, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    std::vector<uint8_t> der;
    if (!CertificateBytes(file, &der)) {
        return BridgeFailure(softdevice::kCertNotDer);
    }
    CToolSession t;
    if (int status = t.Open(true)) {
        return status;
    }
    if (int status = t.Login(args)) {
        return status;
    }
    std::string detail;
    int32_t r = ImportP11Certificate(t.f, t.session, t.config.keyLabel, der, &detail);
    if (r != 0) {
        return BridgeFailure(r, detail);
    }
    std::printf("certificate stored for the key\n");
    return 0;
}

int RunCsr(const ParsedArgs& args) {
    if (args.positional.size() != 1) {
        int status = Fail("csr needs one output FILE");
        std::fprintf(stderr, "usage: varnotte %s\n", kCsrUsage);
        return status;
    }
    const std::string& path = args.positional[0];
    std::string subject;
    if (args.Has("--subject") && !TerminalToUtf8(args.Value("--subject"), &subject)) {
        return Fail("the subject is not valid text in the terminal's charset");
    }
    // A trial run whose result is thrown away: it lets a malformed subject fail before the PIN is
    // asked. An empty subject skips it and stands for the subject of the key's certificate.
    std::vector<uint8_t> probe;
    if (!subject.empty() && !softdevice::EncodeSubjectName(subject, &probe)) {
        return Fail("--subject is no distinguished name (e.g. \"CN=Example,O=Example,C=CN\")");
    }
    CToolSession t;
    // Read-only, since the request is signed on the token but nothing is stored there. The login
    // is still needed to use the private key.
    if (int status = t.Open(false)) {
        return status;
    }
    if (int status = t.Login(args)) {
        return status;
    }
    std::vector<uint8_t> der;
    std::string detail;
    int32_t r = MakeP11CertificationRequest(t.f, t.session, t.slot, t.config.keyLabel, subject,
                                            &der, &detail);
    if (r != 0) {
        return BridgeFailure(r, detail);
    }
    // The string is only a byte container here; DER may hold NUL bytes, so it is built from the
    // range and not from a C string.
    std::string bytes =
        args.Has("--pem") ? softdevice::EncodeRequestPem(der) : std::string(der.begin(), der.end());
    std::string problem;
    if (!WriteFileBytes(path, bytes, &problem)) {
        return Fail(ToolError::kFile, problem);
    }
    // With "-" the request itself went to standard output, and a message there would end up inside
    // it.
    if (!IsStandardStream(path)) {
        std::printf("certification request for the key written to %s\n", path.c_str());
    }
    return 0;
}

#else

// These four keep the signatures of the real commands, so the table in RunP11Command compiles in
// both builds and the help works without PKCS#11 support.
int RunList(const ParsedArgs&) { return Fail("this build has no PKCS#11 support"); }
int RunCsr(const ParsedArgs&) { return Fail("this build has no PKCS#11 support"); }
int RunInit(const ParsedArgs&) { return Fail("this build has no PKCS#11 support"); }
int RunImportCert(const ParsedArgs&) { return Fail("this build has no PKCS#11 support"); }

#endif

} // namespace

// Finds the subcommand by name, parses the rest with that entry's options and calls its function.
// No arguments at all print the help too, but with status 1, so a script notices the incomplete
// call.
int RunP11Command(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        PrintP11Help();
        return args.empty() ? 1 : 0;
    }
    struct Subcommand {
        const char* name;
        const char* usage;
        std::vector<OptionSpec> options;
        // Says only whether file arguments are allowed; how many there must be is checked by the
        // command itself.
        bool takesFile;
        int (*run)(const ParsedArgs&);
    };
    // The flag beside each option says whether a value follows it: --subject takes one, --force
    // does not.
    const Subcommand subcommands[] = {
        {"list", kListUsage, {{"--login", false}, {"--pin-stdin", false}}, false, RunList},
        {"init",
         kInitUsage,
         {{"--algorithm", true},
          {"--subject", true},
          {"--valid-days", true},
          {"--force", false},
          {"--pin-stdin", false}},
         false,
         RunInit},
        {"import-cert", kImportUsage, {{"--pin-stdin", false}}, true, RunImportCert},
        {"csr",
         kCsrUsage,
         {{"--pem", false}, {"--subject", true}, {"--pin-stdin", false}},
         true,
         RunCsr},
    };
    for (const Subcommand& sub : subcommands) {
        if (args[0] != sub.name) {
            continue;
        }
        ParsedArgs parsed = ParseArgs({args.begin() + 1, args.end()}, sub.options);
        // Looked at before the parse problem, so --help is answered even beside a wrong option.
        if (parsed.Has("--help")) {
            PrintP11Help();
            return 0;
        }
        if (!parsed.problem.empty() || (!sub.takesFile && !parsed.positional.empty())) {
            // When there is no parse problem, the condition above guarantees at least one
            // positional argument, so positional[0] exists.
            int status = Fail(parsed.problem.empty() ? "unexpected argument " + parsed.positional[0]
                                                     : parsed.problem);
            std::fprintf(stderr, "usage: varnotte %s\n", sub.usage);
            return status;
        }
        return sub.run(parsed);
    }
    // Reached only when no name matched, because a matching entry returns from inside the loop.
    int status = Fail("unknown p11 command \"" + args[0] + "\"");
    std::fprintf(stderr,
                 "usage: varnotte %s\n       varnotte %s\n       varnotte %s\n       varnotte %s\n",
                 kListUsage, kInitUsage, kImportUsage, kCsrUsage);
    return status;
}

} // namespace varnotte
