// Result codes of the device library over PKCS#11 (2701-2799): the bridge's own codes, and one
// code for every CKR_ value a module can give back to the calls the bridge makes. Part of the
// shared code and message table: ErrorMessage gives their GBK messages too.
#ifndef VARNOTTE_P11DEVICE_P11_CODES_H
#define VARNOTTE_P11DEVICE_P11_CODES_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::p11device {

enum : int32_t {
    kP11ModuleNotConfigured = 2701,
    kP11ModuleMissing = 2702,
    kP11ModuleNotPkcs11 = 2703,
    kP11ConfigInvalid = 2704,
    kP11NoToken = 2705,
    kP11TokenNotFound = 2706,
    kP11SeveralTokens = 2707,
    kP11KeyNotFound = 2708,
    kP11SeveralKeys = 2709,
    kP11CertNotFound = 2710,
    kP11ProviderMismatch = 2711,
    kP11KeyTypeUnsupported = 2712,
    kP11LoginBusy = 2713,
    kP11PinIncorrectCountLow = 2714,
    kP11PinIncorrectFinalTry = 2715,
    kP11CertKeyMismatch = 2716,
    kP11KeyExists = 2717,
    kP11SignatureMalformed = 2718,
    kP11ConfigUnreadable = 2719,
    kP11AlreadyLoggedIn = 2720,
    // 2721-2790: the CKR_ values, one code each (p11_codes.cpp); 2799: any other value.
    kP11FirstCkrCode = 2721,
    kP11NoSignMechanism = 2791,
    kP11KeyGenUnsupported = 2792,
    kP11LockFolderUnusable = 2793,
    kP11OtherCkr = 2799,
};

// Our code for a PKCS#11 return value (0 for CKR_OK, kP11OtherCkr for a value not in the table,
// such as a vendor's own).
int32_t CodeForCkr(unsigned long ckr);

// The GBK message of a bridge code; empty for a code outside the table.
std::string P11ErrorMessage(int32_t code);

// Every bridge code with a message, ascending.
std::vector<int32_t> AllP11ResultCodes();

// The bridge's codes are its own; the device core's (devicecore/result_codes.h) are shared with
// the software device. The message of either kind, as the bridge's Crypt_GetErrorMsg gives it;
// empty for a code of neither.
std::string P11DeviceErrorMessage(int32_t code);

// The core's codes and the bridge's, ascending.
std::vector<int32_t> AllP11DeviceCodes();

struct CCkrRow {
    unsigned long ckr;
    int32_t code;
    const char* ckrName;
};
// The CKR_ table, for its tests.
std::vector<CCkrRow> CkrTable();

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_CODES_H
