// The device library's exports (CRYP_API): sessions on the token folder, behind the handle
// table. Every call checks its arguments and its handle; nothing here throws across the C
// boundary.
#include "device/cryp_api.h"
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/export_frame.h"
#include "devicecore/handle_table.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "devicecore/shared_calls.h"
#include "softdevice/token.h"

#include <cstring>
#include <mutex>
#include <new>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

// The one kind that Crypt_ReadCert answers; any other value gets kCertKindUnsupported.
constexpr int32_t kCertKindSigning = 2;
// Stands in only for a null provider name. An empty string is passed to OpenToken as it is.
const char kDefaultProvider[] = "MIRVO CSP V1.0";

// State behind one handle, held by shared_ptr: a call that has found it keeps it alive even if
// another thread closes the handle meanwhile. privateKey and isLoggedIn change together under the
// mutex. publicKey stays after a logout, so a later login need not read it from the image again.
struct CSession {
    std::mutex mutex; // one call at a time on a connection
    std::string folder;
    CTokenImage image;
    bool isLoggedIn = false;
    CSecureBuffer privateKey;
    std::vector<uint8_t> publicKey; // from the certificate, at the first login

    // Wipes the key; true when it was logged in.
    bool ForgetKey() {
        bool was = isLoggedIn;
        privateKey.Release();
        isLoggedIn = false;
        return was;
    }
};

// A function-local static is built on first use and its construction is thread-safe, so the table
// does not depend on the initialization order of other globals.
CHandleTable<CSession>& Sessions() {
    static CHandleTable<CSession> table;
    return table;
}

} // namespace
} // namespace varnotte::softdevice

using namespace varnotte::softdevice;

extern "C" {

int32_t CRYP_CALL Crypt_OpenDevice(CRYP_HANDLE* handle, const char* /*reserved*/,
                                   const char* providerName, int32_t /*flags*/,
                                   int32_t /*reserved2*/) {
    return Guarded([&]() -> int32_t {
        // The handle is written only after the token has opened and a slot was found, so on any
        // failure the caller's variable keeps its old value.
        if (handle == nullptr) {
            return kInvalidArgument;
        }
        auto session = std::make_shared<CSession>();
        session->folder = TokenFolder();
        int32_t r =
            OpenToken(session->folder, providerName != nullptr ? providerName : kDefaultProvider,
                      &session->image);
        if (r != kOk) {
            return r;
        }
        uint32_t h = Sessions().Add(std::move(session));
        // Zero is Add's sign that no slot was given, so it can never be a handle that a caller
        // holds.
        if (h == 0) {
            return kTooManyHandles;
        }
        *handle = h;
        return kOk;
    });
}

int32_t CRYP_CALL Crypt_CloseDevice(CRYP_HANDLE handle) {
    return Guarded([&]() -> int32_t {
        // Removal comes before the lock, so no new call can find this session while this one waits
        // for a running call to finish.
        std::shared_ptr<CSession> session = Sessions().Remove(handle);
        if (!session) {
            return kInvalidHandle;
        }
        std::lock_guard<std::mutex> guard(session->mutex);
        // Wiped here rather than left to the destructor, because another thread may still hold a
        // reference. A signing call that was waiting for the mutex then finds isLoggedIn false and
        // returns kNotLoggedIn.
        session->ForgetKey();
        return kOk;
    });
}

int32_t CRYP_CALL Crypt_Login(CRYP_HANDLE handle, const char* pin) {
    return WithSession(
        Sessions(), handle, [&](const std::shared_ptr<CSession>& session) -> int32_t {
            std::lock_guard<std::mutex> guard(session->mutex);
            CSecureBuffer key;
            // No PIN is one the policy refuses, before the counter is touched.
            int32_t r =
                LoginToken(session->folder, session->image, pin != nullptr ? pin : "", &key);
            if (r == kOk && session->publicKey.empty()) {
                r = TokenPublicKey(session->image, &session->publicKey);
            }
            if (r == kOk) {
                session->privateKey = std::move(key);
                session->isLoggedIn = true;
            }
            return r;
        });
}

int32_t CRYP_CALL Crypt_Logout(CRYP_HANDLE handle) {
    return WithSession(Sessions(), handle,
                       [&](const std::shared_ptr<CSession>& session) -> int32_t {
                           std::lock_guard<std::mutex> guard(session->mutex);
                           return session->ForgetKey() ? kOk : kNotLoggedIn;
                       });
}

int32_t CRYP_CALL Crypt_ChangePin(CRYP_HANDLE handle, const char* oldPin, const char* newPin) {
    return WithSession(
        Sessions(), handle, [&](const std::shared_ptr<CSession>& session) -> int32_t {
            if (session->image.kind == CTokenKind::kVerifyOnly) {
                return kVerifyOnlyToken;
            }
            std::lock_guard<std::mutex> guard(session->mutex);
            if (!session->isLoggedIn) {
                return kNotLoggedIn;
            }
            return ChangeTokenPin(session->folder, session->image, oldPin != nullptr ? oldPin : "",
                                  newPin != nullptr ? newPin : "");
        });
}

int32_t CRYP_CALL Crypt_SignData(CRYP_HANDLE handle, const unsigned char* data, int32_t dataLen,
                                 int32_t algorithm, int32_t /*reserved1*/, int32_t /*reserved2*/,
                                 unsigned char* signature, int32_t* signatureLen) {
    return WithSession(
        Sessions(), handle, [&](const std::shared_ptr<CSession>& session) -> int32_t {
            if (!IsValidSignCall(data, dataLen, signature, signatureLen)) {
                return kInvalidArgument;
            }
            if (session->image.kind == CTokenKind::kVerifyOnly) {
                return kVerifyOnlyToken;
            }
            if (algorithm != DeviceSignAlgorithm(session->image.algorithm)) {
                return kAlgorithmUnsupported;
            }
            std::lock_guard<std::mutex> guard(session->mutex);
            if (!session->isLoggedIn) {
                return kNotLoggedIn;
            }
            std::vector<uint8_t> der;
            int32_t r = SignDataFor(session->image.algorithm, session->privateKey,
                                    session->publicKey, data, static_cast<size_t>(dataLen), &der);
            if (r != kOk) {
                return r;
            }
            return CopyOut(der.data(), der.size(), false, signature, signatureLen);
        });
}

int32_t CRYP_CALL Crypt_VerifySignedData(CRYP_HANDLE handle, const unsigned char* signature,
                                         int32_t signatureLen, int32_t /*reserved*/,
                                         const unsigned char* data, int32_t dataLen,
                                         const unsigned char* cert, int32_t certLen) {
    return Guarded([&]() -> int32_t {
        // The handle only has to exist. Neither login nor the session's key is used, as the public
        // key comes from the certificate passed in, so no lock is taken.
        if (!Sessions().Find(handle)) {
            return kInvalidHandle;
        }
        return VerifyWithCertificateCall(signature, signatureLen, data, dataLen, cert, certLen);
    });
}

int32_t CRYP_CALL Crypt_ReadCert(CRYP_HANDLE handle, int32_t certKind, unsigned char* cert,
                                 int32_t* certLen) {
    return WithSession(Sessions(), handle,
                       [&](const std::shared_ptr<CSession>& session) -> int32_t {
                           if (!IsValidOutBuffer(cert, certLen)) {
                               return kInvalidArgument;
                           }
                           if (certKind != kCertKindSigning) {
                               return kCertKindUnsupported;
                           }
                           const std::vector<uint8_t>& der = session->image.cert;
                           return CopyOut(der.data(), der.size(), false, cert, certLen);
                       });
}

int32_t CRYP_CALL Crypt_BinaryToBase64String(const unsigned char* data, int32_t dataLen,
                                             int32_t flags, char* text, int32_t* textLen) {
    return Guarded(
        [&]() -> int32_t { return BinaryToBase64Call(data, dataLen, flags, text, textLen); });
}

int32_t CRYP_CALL Crypt_Base64StringToBinary(const char* text, int32_t textLen, unsigned char* data,
                                             int32_t* dataLen) {
    return Guarded([&]() -> int32_t { return Base64ToBinaryCall(text, textLen, data, dataLen); });
}

int32_t CRYP_CALL Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t capacity) {
    // Does not go through Guarded, which would hand back an error code as the result; here any
    // exception gives 0.
    try {
        return CopyMessageCall(ErrorMessage(code), buffer, capacity);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
