// The device object of one call: every operation opens its own connection to the signing
// device, does its work, and undoes what it did before returning. Nothing is kept between
// operations, so one object may serve any number of calls in any order.
#ifndef VARNOTTE_SIGN_DEVICE_H
#define VARNOTTE_SIGN_DEVICE_H

namespace varnotte {

// The provider every operation but OpenDevice opens the device with.
inline constexpr const char kProviderName[] = "MIRVO CSP V1.0";

// Capacities of the operation's own buffers and of the caller's output buffers.
inline constexpr int kMessageCapacity = 256; // the caller's errorMsg holds 257 bytes
inline constexpr int kDataCapacity = 8192;   // raw signature, certificate, Base64 and item text

inline constexpr int kErrEmptySignature = -1003;
inline constexpr int kErrCertItem = -1004;

// Null input strings read as empty; output buffers must hold the capacities of varnotte.h.
class CSignDevice {
  public:
    CSignDevice() = default;
    virtual ~CSignDevice();

    // Puts the library's message for code into errorMsg (at most 256 bytes and a zero; empty
    // when the library has none). Returns the number of message bytes written.
    int GetErrorMsg(int code, char* errorMsg);

    // Opens the named provider and closes the connection again: nothing could use it later.
    int OpenDevice(const char* providerName, char* errorMsg);
    int VerifyPassword(const char* pin, char* errorMsg);
    // Checks oldPin on one connection, then changes it on a second one.
    int ChangePassword(const char* oldPin, const char* newPin, char* errorMsg);
    // On success signature receives the Base64 text; on failure it is not touched.
    int SignData(const char* pin, const char* data, char* signature, char* errorMsg);
    int VerifySignData(const char* signature, const char* data, char* errorMsg);
    // infoIndex must be one of 21, 22, 25, 27, 71, 83, 84; on success certInfo gets the item.
    int ReadCertInfo(int infoIndex, char* certInfo, char* errorMsg);
};

} // namespace varnotte

#endif // VARNOTTE_SIGN_DEVICE_H
