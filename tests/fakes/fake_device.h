// A recording fake of the device library (CRYP_API) and the certificate library (decodecert).
//
// Every call is recorded as one line of text with its arguments, e.g.
//   Crypt_OpenDevice("", "MIRVO CSP V1.0", 1, 0)
//   Crypt_Login(101, "1234")
//   Crypt_SignData(101, "abc", 3, 6, 0, 0, zeroed 8192)
//   Crypt_BinaryToBase64String(<7369673a616263>, 7, 64, zeroed 8192)
//   Crypt_Base64StringToBinary("c2ln", 4, zeroed 8192)
//   Crypt_ReadCert(101, 2, zeroed 8192)
//   Crypt_VerifySignedData(101, <...>, 7, 0, "abc", 3, <...>, 16)
//   Crypt_GetErrorMsg(-5, 256)
//   GetCertInfo(16, <...>, 21, 0, zeroed 8192)
//   Crypt_Logout(101)  Crypt_CloseDevice(101)
// Texts are quoted with bytes outside printable ASCII as \xNN, byte blobs are <hex>, and an
// in/out length is shown as its capacity, preceded by "zeroed" when the whole buffer held zeros.
//
// Results are 0 unless scripted, for every call of a function or for its n-th call (0-based,
// counted since Reset). A failing call writes no output. Outputs unless scripted:
//   handles            101, 102, ... one per successful open
//   signature          "sig:" followed by the signed bytes
//   Base64 text        the Base64 encoding of the bytes given; decoding the reverse
//   certificate        kDefaultCertificate
//   certificate item   "item <n>"
//   verification       0 when the signature bytes are the default signature of the text,
//                      kMismatch otherwise
//   message of a code  "fake error <code>", its length as count
// Scripted outputs longer than the capacity offered are cut to it, and a text then has no
// terminating zero, as a faulty library could do; that exercises the callers' bounds.
#ifndef VARNOTTE_FAKE_DEVICE_H
#define VARNOTTE_FAKE_DEVICE_H

#include <stdint.h>

#ifdef FAKE_DEVICE_BUILDING_DLL
#define FAKE_DEVICE_API __declspec(dllexport)
#else
#define FAKE_DEVICE_API
#endif

// The same control as plain C functions (cdecl), exported by the fake CRYP_API.dll so that a
// host program can script it through GetProcAddress.
#ifdef __cplusplus
extern "C" {
#endif
FAKE_DEVICE_API void FakeDevice_Reset(void);
// callIndex < 0: every call of the function.
FAKE_DEVICE_API void FakeDevice_SetResult(const char* function, int callIndex, int result);
// output: "signature", "base64", "decoded", "certificate" or "certitem".
FAKE_DEVICE_API void FakeDevice_SetOutput(const char* output, const char* bytes, int length);
FAKE_DEVICE_API void FakeDevice_SetMessage(int code, const char* text, int length, int count);
// The trace, one line per call, each ending in '\n', written up to capacity with a zero.
// Returns the full length of the trace.
FAKE_DEVICE_API int FakeDevice_GetTrace(char* buffer, int capacity);
// The certificate library's call, kept here so that both fake DLLs share one trace.
FAKE_DEVICE_API int32_t FakeDevice_GetCertInfo(int32_t certLen, const unsigned char* cert,
                                               int32_t item, int32_t* reserved, int32_t* textLen,
                                               char* text);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace varnotte::fake {

inline constexpr int kMismatch = 0x0A000021;
inline constexpr char kDefaultCertificate[] = "fake-certificate";

void Reset();
void SetResult(const std::string& function, int result);
void SetResultAt(const std::string& function, int callIndex, int result);
void SetSignature(const std::string& bytes);
void SetBase64Text(const std::string& text);
void SetDecoded(const std::string& bytes);
void SetCertificate(const std::string& bytes);
void SetCertItemText(const std::string& text);
// Crypt_GetErrorMsg for code writes text (cut to the capacity offered) and returns count.
void SetMessage(int code, const std::string& text, int count);
void SetMessage(int code, const std::string& text);

std::vector<std::string> Trace();
std::vector<std::string> CallNames();

// How a trace line shows a text or a byte blob.
std::string Quoted(const std::string& bytes);
std::string Hex(const std::string& bytes);
std::string Base64(const std::string& bytes);
std::string DefaultSignature(const std::string& data);

} // namespace varnotte::fake
#endif

#endif // VARNOTTE_FAKE_DEVICE_H
