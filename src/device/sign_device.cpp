#include "device/sign_device.h"

#include "device/cryp_api.h"

#include <cstdint>
#include <cstring>

namespace varnotte {

namespace {

constexpr int32_t kOpenFlags = 1;
constexpr int32_t kSignAlgorithm = 6;
constexpr int32_t kBase64Flags = 64;
constexpr int32_t kCertKind = 2;

// 签名信息为空！
constexpr char kEmptySignatureMsg[] = "\xC7\xA9\xC3\xFB\xD0\xC5\xCF\xA2\xCE\xAA\xBF\xD5\xA3\xA1";
// 解析证书数据索引号错误！
constexpr char kCertItemMsg[] = "\xBD\xE2\xCE\xF6\xD6\xA4\xCA\xE9\xCA\xFD\xBE\xDD\xCB\xF7\xD2\xFD"
                                "\xBA\xC5\xB4\xED\xCE\xF3\xA3\xA1";

constexpr int kAcceptedCertItems[] = {21, 22, 25, 27, 71, 83, 84};

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

int32_t LengthOf(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

const unsigned char* BytesOf(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

// Copies the zero-terminated text of a library-filled buffer; a text that fills the whole
// buffer is cut so that it and its zero fit in the same capacity.
void CopyText(char* dest, const char* buffer, std::size_t capacity) {
    const std::size_t length = strnlen(buffer, capacity - 1);
    std::memcpy(dest, buffer, length);
    dest[length] = '\0';
}

// One connection to the device. A failing step leaves the library's message in errorMsg;
// whatever was done is undone when the object goes (log out if logged in, then close if
// open), on every path. The results of logout and close tell nothing worth acting on.
class CConnection {
  public:
    CConnection(CSignDevice& device, char* errorMsg) : device_(device), errorMsg_(errorMsg) {}
    ~CConnection() {
        if (isLoggedIn_) {
            Crypt_Logout(handle_);
        }
        if (isOpen_) {
            Crypt_CloseDevice(handle_);
        }
    }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    int Open(const char* providerName) {
        isOpen_ = Check(Crypt_OpenDevice(&handle_, "", providerName, kOpenFlags, 0)) == 0;
        return isOpen_ ? 0 : lastResult_;
    }
    int Login(const char* pin) {
        isLoggedIn_ = Check(Crypt_Login(handle_, pin)) == 0;
        return isLoggedIn_ ? 0 : lastResult_;
    }
    // The device's certificate, on a connection opened with the fixed provider, no login.
    int OpenAndReadCert(unsigned char* cert, int32_t* certLength) {
        if (const int r = Open(kProviderName)) {
            return r;
        }
        return Check(Crypt_ReadCert(handle_, kCertKind, cert, certLength));
    }
    // Passes a step's result through, fetching its message when it failed.
    int Check(int result) {
        lastResult_ = result;
        if (result != 0) {
            device_.GetErrorMsg(result, errorMsg_);
        }
        return result;
    }
    CRYP_HANDLE Handle() const { return handle_; }

  private:
    CSignDevice& device_;
    char* errorMsg_;
    CRYP_HANDLE handle_ = 0;
    int lastResult_ = 0;
    bool isOpen_ = false;
    bool isLoggedIn_ = false;
};

} // namespace

CSignDevice::~CSignDevice() = default;

int CSignDevice::GetErrorMsg(int code, char* errorMsg) {
    char buffer[kMessageCapacity];
    const int32_t count = Crypt_GetErrorMsg(code, buffer, kMessageCapacity);
    if (count <= 0) {
        errorMsg[0] = '\0';
        return 0;
    }
    // A count beyond the buffer cannot be honoured: copy what the buffer holds.
    const int length = count < kMessageCapacity ? count : kMessageCapacity;
    std::memcpy(errorMsg, buffer, static_cast<std::size_t>(length));
    errorMsg[length] = '\0';
    return length;
}

int CSignDevice::OpenDevice(const char* providerName, char* errorMsg) {
    CConnection connection(*this, errorMsg);
    return connection.Open(OrEmpty(providerName));
}

int CSignDevice::VerifyPassword(const char* pin, char* errorMsg) {
    CConnection connection(*this, errorMsg);
    if (const int r = connection.Open(kProviderName)) {
        return r;
    }
    return connection.Login(OrEmpty(pin));
}

int CSignDevice::ChangePassword(const char* oldPin, const char* newPin, char* errorMsg) {
    oldPin = OrEmpty(oldPin);
    newPin = OrEmpty(newPin);
    if (const int r = VerifyPassword(oldPin, errorMsg)) {
        return r;
    }
    CConnection connection(*this, errorMsg);
    if (const int r = connection.Open(kProviderName)) {
        return r;
    }
    if (const int r = connection.Login(oldPin)) {
        return r;
    }
    return connection.Check(Crypt_ChangePin(connection.Handle(), oldPin, newPin));
}

int CSignDevice::SignData(const char* pin, const char* data, char* signature, char* errorMsg) {
    pin = OrEmpty(pin);
    data = OrEmpty(data);
    const int32_t dataLength = LengthOf(data);
    unsigned char raw[kDataCapacity] = {};
    char text[kDataCapacity] = {};
    int32_t rawLength = kDataCapacity;
    int32_t textLength = kDataCapacity;

    CConnection connection(*this, errorMsg);
    if (const int r = connection.Open(kProviderName)) {
        return r;
    }
    if (const int r = connection.Login(pin)) {
        return r;
    }
    if (const int r =
            connection.Check(Crypt_SignData(connection.Handle(), BytesOf(data), dataLength,
                                            kSignAlgorithm, 0, 0, raw, &rawLength))) {
        return r;
    }
    // The conversion's result is not a verdict on the signature: the text is passed on as the
    // library left it in the zeroed buffer.
    Crypt_BinaryToBase64String(raw, rawLength, kBase64Flags, text, &textLength);
    CopyText(signature, text, sizeof text);
    return 0;
}

int CSignDevice::VerifySignData(const char* signature, const char* data, char* errorMsg) {
    signature = OrEmpty(signature);
    data = OrEmpty(data);
    if (signature[0] == '\0') {
        std::memcpy(errorMsg, kEmptySignatureMsg, sizeof kEmptySignatureMsg);
        return kErrEmptySignature;
    }
    unsigned char raw[kDataCapacity] = {};
    unsigned char cert[kDataCapacity] = {};
    int32_t rawLength = kDataCapacity;
    int32_t certLength = kDataCapacity;
    // A text that does not decode leaves the verdict to the verification below.
    Crypt_Base64StringToBinary(signature, LengthOf(signature), raw, &rawLength);

    CConnection connection(*this, errorMsg);
    if (const int r = connection.OpenAndReadCert(cert, &certLength)) {
        return r;
    }
    return connection.Check(Crypt_VerifySignedData(
        connection.Handle(), raw, rawLength, 0, BytesOf(data), LengthOf(data), cert, certLength));
}

int CSignDevice::ReadCertInfo(int infoIndex, char* certInfo, char* errorMsg) {
    bool isAccepted = false;
    for (const int item : kAcceptedCertItems) {
        isAccepted = isAccepted || item == infoIndex;
    }
    if (!isAccepted) {
        std::memcpy(errorMsg, kCertItemMsg, sizeof kCertItemMsg);
        return kErrCertItem;
    }
    unsigned char cert[kDataCapacity] = {};
    char text[kDataCapacity] = {};
    int32_t certLength = kDataCapacity;
    int32_t textLength = kDataCapacity;
    int32_t unused = 0;

    CConnection connection(*this, errorMsg);
    if (const int r = connection.OpenAndReadCert(cert, &certLength)) {
        return r;
    }
    // The certificate library's codes have their messages in the device library.
    if (const int r = connection.Check(
            GetCertInfo(certLength, cert, infoIndex, &unused, &textLength, text))) {
        return r;
    }
    CopyText(certInfo, text, sizeof text);
    return 0;
}

} // namespace varnotte
