#include "tool_errors.h"

#include "terminal_text.h"

#include <cstdio>

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#ifdef VARNOTTE_HAVE_P11_ADMIN
#include "p11device/p11_codes.h"
#endif
#endif

namespace varnotte {

namespace {

struct CodeGloss {
    int code;
    const char* gloss;
};

// The module's own codes: their messages are fixed, so the code alone decides.
const CodeGloss kModuleGlosses[] = {
    {-1000, "invoice type code not handled, or no XML"}, {-1001, "the invoice XML is empty"},
    {-1002, "an invoice list's count is out of range"},  {-1003, "the signature is empty"},
    {-1004, "certificate item number not accepted"},     {-1005, "an output buffer is null"},
};

// The software device's codes (devicecore/result_codes.h).
const CodeGloss kDeviceGlosses[] = {
    {2001, "invalid argument"},
    {2002, "buffer too small"},
    {2003, "invalid device handle"},
    {2004, "too many open device connections"},
    {2005, "out of secure memory"},
    {2006, "internal device error"},
    {2101, "no device with this provider name"},
    {2102, "the device is not initialised"},
    {2103, "the token's files are incomplete"},
    {2104, "the token's files are damaged"},
    {2105, "the token's file version is not supported"},
    {2106, "the token's files could not be written"},
    {2107, "the device could not be locked"},
    {2108, "group or others may write the token folder or a file in it; chmod 700 the folder "
           "and chmod 600 its files"},
    {2109, "a token is already there; init --force replaces it and keeps the old one aside"},
    {2201, "not logged in to the device"},
    {2202, "the PIN is locked; initialise the device again"},
    {2203, "a PIN must be 6 to 16 characters"},
    {2204, "the token holds only a certificate: it verifies, but cannot log in, sign or change "
           "the PIN"},
    {2401, "signature algorithm not supported"},
    {2402, "signing failed"},
    {2403, "the signature does not match the data"},
    {2404, "the signature is malformed"},
    {2405, "the signature could not be checked"},
    {2406, "the certificate is not valid DER"},
    {2407, "the certificate's key type is not supported"},
    {2408, "certificate kind not supported"},
    {2501, "invalid Base64 text"},
    {2502, "Base64 format option not supported"},
    {2601, "certificate item not supported"},
    {2602, "the certificate has no such item"},
    {2603, "the certificate text cannot be converted to GBK"},
};

// Set-up errors and verdicts among our device libraries' codes (software device and PKCS#11
// bridge); the ranges are inclusive.
struct CodeRange {
    int first, last;
};
const CodeRange kSetupCodes[] = {
    {2004, 2006}, // too many connections, out of secure memory, internal error
    {2101, 2108}, // no such device, the token's files missing, damaged, unwritable, unlockable
    {2204, 2204}, // a verify-only token asked to sign
    {2405, 2408}, // the check could not be made; the token's certificate is unusable
    {2701, 2713}, // PKCS#11: no module, no token, no key, no certificate, login busy
    {2719, 2719}, // PKCS#11: the configuration cannot be read
};
const int kVerdictCodes[] = {2403, 2404, 2501, 2718};
const int kNoSignature = -1003;

bool InRanges(int code) {
    for (const CodeRange& range : kSetupCodes) {
        if (code >= range.first && code <= range.last) {
            return true;
        }
    }
    return false;
}

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
// The message of a code of either device library: the software device's, or the PKCS#11
// bridge's own.
std::string AnyDeviceMessage(int code) {
    std::string message = softdevice::DeviceErrorMessage(code);
#ifdef VARNOTTE_HAVE_P11_ADMIN
    if (message.empty()) {
        message = p11device::P11ErrorMessage(code);
    }
#endif
    return message;
}
#endif

bool IsOurDeviceMessage(int code, const std::string& gbkMessage) {
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    return !gbkMessage.empty() && gbkMessage == AnyDeviceMessage(code);
#else
    (void)code;
    (void)gbkMessage;
    return false;
#endif
}

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
// Where the device looked, and what makes a token there.
std::string TokenMissingGloss() {
    return "the device is not initialised: no token in " + softdevice::DefaultTokenFolder() +
           "; make one with \"varnotte softdevice init\", or point VARNOTTE_SOFTDEVICE_DIR at "
           "the folder that holds it";
}
#endif

std::string DeviceGloss(int code) {
    // Codes 2301 to 2399 carry the remaining tries in their last two digits, so 2303 gives "wrong
    // PIN, 3 tries left" and 2301 uses the singular. The bounds 2300 and 2400 are excluded and go
    // to the table, which has neither.
    if (code > 2300 && code < 2400) {
        int triesLeft = code - 2300;
        return "wrong PIN, " + std::to_string(triesLeft) +
               (triesLeft == 1 ? " try left" : " tries left");
    }
    for (const CodeGloss& row : kDeviceGlosses) {
        if (row.code == code) {
            return row.gloss;
        }
    }
    // Empty means no gloss; ResultText then adds no parentheses.
    return std::string();
}

} // namespace

const char* ToolErrorWord(ToolError kind) {
    switch (kind) {
    case ToolError::kFile:
        return "file";
    case ToolError::kInput:
        return "input";
    // Leaves the switch for the shared return below, so a value outside the enumerators also reads
    // as "usage".
    case ToolError::kUsage:
        break;
    }
    return "usage";
}

int Fail(ToolError kind, const std::string& message) {
    // Standard output may be buffered, so it is flushed first; otherwise earlier results could
    // appear after the error line when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "varnotte: %s: %s\n", ToolErrorWord(kind),
                 Utf8ToTerminal(message).c_str());
    return kExitUsage;
}

int Fail(const ToolProblem& problem) { return Fail(problem.kind, problem.message); }

int Fail(const std::string& message) { return Fail(ToolError::kUsage, message); }

CodeKind KindOfCode(int code, const std::string& gbkMessage) {
    if (code == kNoSignature) {
        return CodeKind::kVerdict;
    }
    if (!IsOurDeviceMessage(code, gbkMessage)) {
        return CodeKind::kRefusal;
    }
    for (int verdict : kVerdictCodes) {
        if (code == verdict) {
            return CodeKind::kVerdict;
        }
    }
    return InRanges(code) ? CodeKind::kSetup : CodeKind::kRefusal;
}

int ExitStatusOfCode(int code, const std::string& gbkMessage) {
    return KindOfCode(code, gbkMessage) == CodeKind::kSetup ? kExitSetup : kExitRefused;
}

int FailCode(int code, const std::string& gbkMessage, const std::string& prefix) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnotte: %d: %s%s\n", code, Utf8ToTerminal(prefix).c_str(),
                 ResultText(code, gbkMessage).c_str());
    return ExitStatusOfCode(code, gbkMessage);
}

void Warn(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnotte: warning: %s\n", Utf8ToTerminal(message).c_str());
}

void Note(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "varnotte: note: %s\n", Utf8ToTerminal(message).c_str());
}

std::string ResultGloss(int code, const std::string& gbkMessage) {
    for (const CodeGloss& row : kModuleGlosses) {
        if (row.code == code) {
            return row.gloss;
        }
    }
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    if (gbkMessage.empty() || gbkMessage != AnyDeviceMessage(code)) {
        return std::string();
    }
    if (code == softdevice::kTokenMissing) {
        return TokenMissingGloss();
    }
    return DeviceGloss(code);
#else
    (void)gbkMessage;
    return std::string();
#endif
}

std::string ResultText(int code, const std::string& gbkMessage) {
    std::string text = GbkToTerminal(gbkMessage);
    std::string gloss = ResultGloss(code, gbkMessage);
    if (!gloss.empty()) {
        // The leading space is left out when there is no message: -1001 with an empty message
        // gives "(the invoice XML is empty)".
        text += text.empty() ? "(" + gloss + ")" : " (" + gloss + ")";
    }
    return text;
}

} // namespace varnotte
