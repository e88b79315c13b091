// Result codes both device libraries share (CRYP_API, software or PKCS#11, and decodecert).
// Codes are grouped in ranges by layer; every code has exactly one GBK message in the table of
// result_codes.cpp, and no two codes share a message.
#ifndef VARNOTTE_DEVICECORE_RESULT_CODES_H
#define VARNOTTE_DEVICECORE_RESULT_CODES_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::devicecore {

enum : int32_t {
    kOk = 0,

    // 2001-2099: call layer (arguments, buffers, handles, memory)
    kInvalidArgument = 2001,
    kBufferTooSmall = 2002,
    kInvalidHandle = 2003,
    kTooManyHandles = 2004,
    kOutOfSecureMemory = 2005,
    kInternalError = 2006,

    // 2101-2199: the token folder and its files
    kDeviceNotFound = 2101, // no token with the requested provider name
    kTokenMissing = 2102,   // the token folder does not exist or holds no token
    kTokenIncomplete = 2103,
    kTokenDamaged = 2104,
    kTokenVersionUnsupported = 2105,
    kTokenWriteFailed = 2106,
    kTokenLockFailed = 2107,
    kTokenPermissions = 2108, // group or others may write the token folder or a file in it
    kTokenExists = 2109,      // provisioning refused: a token is there and was not to be replaced

    // 2201-2299: PIN and login
    kNotLoggedIn = 2201,
    kPinLocked = 2202,
    kPinPolicy = 2203,
    kVerifyOnlyToken = 2204, // a certificate alone: no login, signing or PIN change

    // 2301-2399: wrong PIN; the code is kWrongPinBase + the tries left (1..kMaxRetriesLimit)
    kWrongPinBase = 2300,

    // 2401-2499: signing and verification
    kAlgorithmUnsupported = 2401,
    kSignFailed = 2402,
    kSignatureMismatch = 2403,  // well-formed signature, does not match data and key
    kSignatureMalformed = 2404, // not a DER ECDSA signature
    kVerifyFailed = 2405,       // the check itself could not be carried out
    kCertNotDer = 2406,
    kCertKeyUnsupported = 2407,
    kCertKindUnsupported = 2408,
    kCertKeyMismatch = 2409,   // an imported certificate names another key than the token's
    kCertExpired = 2410,       // an imported certificate whose validity has ended
    kCertNotForSigning = 2411, // an imported certificate whose keyUsage forbids digitalSignature

    // 2501-2599: Base64
    kBase64Invalid = 2501,
    kBase64FlagsUnsupported = 2502,

    // 2601-2699: certificate items (GetCertInfo)
    kCertItemUnknown = 2601,
    kCertItemMissing = 2602,
    kCertTextUnconvertible = 2603,
};

// Highest retry count a token may have: the wrong-PIN codes must stay inside their range.
constexpr uint32_t kMaxRetriesLimit = 99;

inline int32_t WrongPinCode(uint32_t triesLeft) {
    return kWrongPinBase + static_cast<int32_t>(triesLeft);
}

// The GBK message of a core code; empty for any other (the PKCS#11 bridge's own codes are its
// own: p11device/p11_codes.h).
std::string ErrorMessage(int32_t code);

// Every code that has a message, in ascending order (for the table walk and the README).
std::vector<int32_t> AllResultCodes();

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_RESULT_CODES_H
