// The device and certificate libraries loaded by path, so the contract suite runs against our
// software device or, through VARNOTTE_CONTRACT_CRYP_API / VARNOTTE_CONTRACT_DECODECERT,
// against another implementation of the same contract.
#ifndef VARNOTTE_TESTS_SOFTDEVICE_DEVICE_LIBRARY_H
#define VARNOTTE_TESTS_SOFTDEVICE_DEVICE_LIBRARY_H

#include "device/cryp_api.h"

#include <string>

namespace varnotte::softdevice::testing {

struct CDeviceLibrary {
    decltype(&Crypt_OpenDevice) OpenDevice = nullptr;
    decltype(&Crypt_CloseDevice) CloseDevice = nullptr;
    decltype(&Crypt_Login) Login = nullptr;
    decltype(&Crypt_Logout) Logout = nullptr;
    decltype(&Crypt_ChangePin) ChangePin = nullptr;
    decltype(&Crypt_SignData) SignData = nullptr;
    decltype(&Crypt_VerifySignedData) VerifySignedData = nullptr;
    decltype(&Crypt_ReadCert) ReadCert = nullptr;
    decltype(&Crypt_BinaryToBase64String) BinaryToBase64String = nullptr;
    decltype(&Crypt_Base64StringToBinary) Base64StringToBinary = nullptr;
    decltype(&Crypt_GetErrorMsg) GetErrorMsg = nullptr;
    decltype(&GetCertInfo) CertInfo = nullptr;

    // Loads both libraries (kept loaded for the process); false with *error set on failure.
    bool Load(std::string* error);
    // True when the environment names another library than ours.
    static bool IsExternal();
};

// The library loaded for this test process (loaded once).
const CDeviceLibrary& Device();

} // namespace varnotte::softdevice::testing

#endif // VARNOTTE_TESTS_SOFTDEVICE_DEVICE_LIBRARY_H
