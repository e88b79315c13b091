// The device library (CRYP_API) and the certificate library (decodecert), as the module binds
// them: stdcall on Windows, 32-bit integers, lengths and handle. Only src/device includes this.
// The same declarations serve the software device (softdevice/) and the test fake.
#ifndef VARNOTTE_CRYP_API_H
#define VARNOTTE_CRYP_API_H

#include <stdint.h>

#ifdef _WIN32
#define CRYP_CALL __stdcall
#else
#define CRYP_CALL
#endif

#ifndef CRYP_EXPORT
#ifdef _WIN32
#define CRYP_EXPORT
#else
#define CRYP_EXPORT __attribute__((visibility("default")))
#endif
#endif

typedef uint32_t CRYP_HANDLE;

#ifdef __cplusplus
extern "C" {
#endif

CRYP_EXPORT int32_t CRYP_CALL Crypt_OpenDevice(CRYP_HANDLE* handle, const char* reserved,
                                               const char* providerName, int32_t flags,
                                               int32_t reserved2);
CRYP_EXPORT int32_t CRYP_CALL Crypt_CloseDevice(CRYP_HANDLE handle);
CRYP_EXPORT int32_t CRYP_CALL Crypt_Login(CRYP_HANDLE handle, const char* pin);
CRYP_EXPORT int32_t CRYP_CALL Crypt_Logout(CRYP_HANDLE handle);
CRYP_EXPORT int32_t CRYP_CALL Crypt_ChangePin(CRYP_HANDLE handle, const char* oldPin,
                                              const char* newPin);
// algorithm 6: ECDSA P-256 with SHA-256 on the software device; signature is DER.
CRYP_EXPORT int32_t CRYP_CALL Crypt_SignData(CRYP_HANDLE handle, const unsigned char* data,
                                             int32_t dataLen, int32_t algorithm, int32_t reserved1,
                                             int32_t reserved2, unsigned char* signature,
                                             int32_t* signatureLen);
CRYP_EXPORT int32_t CRYP_CALL Crypt_VerifySignedData(CRYP_HANDLE handle,
                                                     const unsigned char* signature,
                                                     int32_t signatureLen, int32_t reserved,
                                                     const unsigned char* data, int32_t dataLen,
                                                     const unsigned char* cert, int32_t certLen);
CRYP_EXPORT int32_t CRYP_CALL Crypt_ReadCert(CRYP_HANDLE handle, int32_t certKind,
                                             unsigned char* cert, int32_t* certLen);
// flags 64: Base64 without line breaks.
CRYP_EXPORT int32_t CRYP_CALL Crypt_BinaryToBase64String(const unsigned char* data, int32_t dataLen,
                                                         int32_t flags, char* text,
                                                         int32_t* textLen);
CRYP_EXPORT int32_t CRYP_CALL Crypt_Base64StringToBinary(const char* text, int32_t textLen,
                                                         unsigned char* data, int32_t* dataLen);
// Returns the number of message bytes written into buffer (at most capacity); 0 or less: none.
CRYP_EXPORT int32_t CRYP_CALL Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t capacity);

// decodecert: one item of a DER certificate as text.
CRYP_EXPORT int32_t CRYP_CALL GetCertInfo(int32_t certLen, const unsigned char* cert, int32_t item,
                                          int32_t* reserved, int32_t* textLen, char* text);

#ifdef __cplusplus
}
#endif

#endif // VARNOTTE_CRYP_API_H
