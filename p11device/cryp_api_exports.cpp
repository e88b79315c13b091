// The device library's exports (CRYP_API) over a PKCS#11 module: a connection is a session on
// the configured token; login, PIN change and signing go to the token, while Base64, messages
// and verification (from the token's certificate, with no login) are the software device's own
// code. Every call checks its arguments and its handle; nothing throws across the C boundary.
#include "device/cryp_api.h"
#include "devicecore/base64.h"
#include "devicecore/export_frame.h"
#include "devicecore/handle_table.h"
#include "devicecore/result_codes.h"
#include "devicecore/shared_calls.h"
#include "devicecore/text_convert.h"
#include "p11device/login_lock.h"
#include "p11device/p11_codes.h"
#include "p11device/p11_config.h"
#include "p11device/p11_module.h"
#include "p11device/p11_token.h"
#include "p11device/token_lock.h"
#include "p11device/token_session.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace varnotte::p11device {
namespace {

using namespace varnotte::devicecore;

constexpr int32_t kAlgorithmSha256 = 6;
constexpr int32_t kCertKindSigning = 2;
// Long enough for any number of signings queued behind one another; a host that never logs out
// makes the others fail with a code instead of hanging.
constexpr std::chrono::milliseconds kLoginWait{20000};
const CTokenWaits kTokenWaits{std::chrono::milliseconds(2000), kLoginWait};

struct CSession {
    std::mutex mutex; // one call at a time on a connection
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_SLOT_ID slot = 0;
    std::string identity; // the token's, which names its lock
    CP11Config config;
    bool isLoggedIn = false;
    CTokenLock tokenLock; // held while logged in
    bool hasKey = false;  // the signing key and its mechanism found once per login
    CP11Object key;
    CK_MECHANISM_TYPE mechanism = kNoMechanism;
};

CHandleTable<CSession>& Sessions() {
    static CHandleTable<CSession> table;
    return table;
}

// What the last failure of this thread named (labels, a path, a line): Crypt_GetErrorMsg
// adds it to the code's message, which alone could not say which labels there are.
struct CDetail {
    int32_t code = 0;
    std::string text; // UTF-8
};
thread_local CDetail t_detail;

int32_t Fail(int32_t code, const std::string& detail) {
    t_detail.code = code;
    t_detail.text = detail;
    return code;
}

// Every call starts without the detail of an earlier one.
template <typename F> int32_t Framed(F&& body) {
    t_detail = CDetail();
    return Guarded(body);
}

template <typename F> int32_t WithConnection(uint32_t handle, F&& body) {
    t_detail = CDetail();
    return WithSession(Sessions(), handle, body);
}

std::string DetailAsGbk(const std::string& utf8) {
    std::string gbk;
    if (Utf8ToGbk(utf8, &gbk)) {
        return gbk;
    }
    gbk.clear();
    for (char c : utf8) {
        gbk += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
    return gbk;
}

// Logs out and frees the process's login; the session stays open.
void EndLogin(CSession* s, CRYP_HANDLE handle) {
    if (s->isLoggedIn) {
        s->f->C_Logout(s->session);
        s->isLoggedIn = false;
        s->hasKey = false;
        s->tokenLock.Release();
        ProcessLoginLock().Release(handle);
    }
}

// The code of a refused PIN: the token's flags say whether tries are running out.
int32_t WrongPinCode(CSession* s, CK_RV rv) {
    CK_TOKEN_INFO info{};
    if (s->f->C_GetTokenInfo(s->slot, &info) == CKR_OK) {
        if ((info.flags & CKF_USER_PIN_LOCKED) != 0) {
            return CodeForCkr(CKR_PIN_LOCKED);
        }
        if (rv == CKR_PIN_INCORRECT && (info.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
            return kP11PinIncorrectFinalTry;
        }
        if (rv == CKR_PIN_INCORRECT && (info.flags & CKF_USER_PIN_COUNT_LOW) != 0) {
            return kP11PinIncorrectCountLow;
        }
    }
    return CodeForCkr(rv);
}

int32_t LoginSession(CSession* s, CRYP_HANDLE handle, const char* pin) {
    if (!ProcessLoginLock().Acquire(handle, kLoginWait)) {
        return kP11LoginBusy;
    }
    std::string detail;
    int32_t r = s->tokenLock.Acquire(s->identity, kLoginWait, &detail);
    if (r != 0) {
        ProcessLoginLock().Release(handle);
        return Fail(r, detail);
    }
    // Every failure from here on frees both locks.
    auto fail = [&](int32_t code) {
        s->tokenLock.Release();
        ProcessLoginLock().Release(handle);
        return code;
    };
    // Asked once: a module may count the PIN before it fails for another reason.
    CK_UTF8CHAR_PTR pinBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin));
    CK_ULONG pinSize = static_cast<CK_ULONG>(std::strlen(pin));
    CK_RV rv = s->f->C_Login(s->session, CKU_USER, pinBytes, pinSize);
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        // Not one of our connections (they log in only under the lock): someone else in the
        // process did. Taking that login would let a wrong PIN pass, so end it and check the PIN.
        s->f->C_Logout(s->session);
        rv = s->f->C_Login(s->session, CKU_USER, pinBytes, pinSize);
        if (rv == CKR_USER_ALREADY_LOGGED_IN) {
            return fail(kP11AlreadyLoggedIn);
        }
    }
    if (rv != CKR_OK) {
        return fail(rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED ? WrongPinCode(s, rv)
                                                                    : CodeForCkr(rv));
    }
    s->isLoggedIn = true;
    return 0;
}

int32_t FindSigningKey(CSession* s) {
    if (s->hasKey) {
        return 0;
    }
    std::string detail;
    int32_t r =
        ChooseKey(s->f, s->session, CKO_PRIVATE_KEY, s->config.keyLabel, &s->key, &detail, false);
    if (r != 0) {
        return Fail(r, detail);
    }
    EKeyKind kind = EKeyKind::kP256;
    size_t bits = 0;
    r = SigningKeyKind(s->f, s->session, s->key.handle, &kind, &bits);
    if (r == 0) {
        r = KeySignMechanism(s->f, s->slot, kind, bits, &s->mechanism, &detail);
    }
    if (r != 0) {
        return Fail(r, detail);
    }
    s->hasKey = true;
    return 0;
}

} // namespace
} // namespace varnotte::p11device

using namespace varnotte::p11device;
using namespace varnotte::devicecore;

extern "C" {

int32_t CRYP_CALL Crypt_OpenDevice(CRYP_HANDLE* handle, const char* /*reserved*/,
                                   const char* providerName, int32_t /*flags*/,
                                   int32_t /*reserved2*/) {
    return Framed([&]() -> int32_t {
        if (handle == nullptr) {
            return kInvalidArgument;
        }
        auto s = std::make_shared<CSession>();
        std::string detail;
        int32_t r = LoadP11Config(ThisBinaryFolder(), &s->config, &detail);
        if (r != 0) {
            return Fail(r, detail);
        }
        if (providerName != nullptr && s->config.provider != providerName) {
            return Fail(kP11ProviderMismatch, s->config.provider);
        }
        r = LoadP11Module(s->config.modulePath, &s->f, &detail);
        if (r != 0) {
            return Fail(r, detail);
        }
        // Read-write, which C_SetPIN needs; a write-protected token still signs read-only.
        COpenedToken token;
        r = OpenTokenSession(s->f, s->config.tokenLabel, true, kTokenWaits, &token, &detail);
        if (r != 0) {
            return Fail(r, detail);
        }
        s->slot = token.slot;
        s->identity = token.identity;
        s->session = token.session;
        CK_FUNCTION_LIST_PTR f = s->f;
        CK_SESSION_HANDLE session = s->session;
        uint32_t h = Sessions().Add(std::move(s));
        if (h == 0) {
            f->C_CloseSession(session);
            return kTooManyHandles;
        }
        *handle = h;
        return kOk;
    });
}

int32_t CRYP_CALL Crypt_CloseDevice(CRYP_HANDLE handle) {
    return Framed([&]() -> int32_t {
        std::shared_ptr<CSession> s = Sessions().Remove(handle);
        if (!s) {
            return kInvalidHandle;
        }
        std::lock_guard<std::mutex> guard(s->mutex);
        EndLogin(s.get(), handle);
        s->f->C_CloseSession(s->session);
        return kOk;
    });
}

int32_t CRYP_CALL Crypt_Login(CRYP_HANDLE handle, const char* pin) {
    return WithConnection(handle, [&](const std::shared_ptr<CSession>& s) -> int32_t {
        if (pin == nullptr) {
            return kInvalidArgument;
        }
        std::lock_guard<std::mutex> guard(s->mutex);
        // A second login on one connection checks the PIN again.
        EndLogin(s.get(), handle);
        return LoginSession(s.get(), handle, pin);
    });
}

int32_t CRYP_CALL Crypt_Logout(CRYP_HANDLE handle) {
    return WithConnection(handle, [&](const std::shared_ptr<CSession>& s) -> int32_t {
        std::lock_guard<std::mutex> guard(s->mutex);
        if (!s->isLoggedIn) {
            return kNotLoggedIn;
        }
        EndLogin(s.get(), handle);
        return kOk;
    });
}

int32_t CRYP_CALL Crypt_ChangePin(CRYP_HANDLE handle, const char* oldPin, const char* newPin) {
    return WithConnection(handle, [&](const std::shared_ptr<CSession>& s) -> int32_t {
        if (oldPin == nullptr || newPin == nullptr) {
            return kInvalidArgument;
        }
        std::lock_guard<std::mutex> guard(s->mutex);
        if (!s->isLoggedIn) {
            return kNotLoggedIn;
        }
        CK_RV rv =
            s->f->C_SetPIN(s->session, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(oldPin)),
                           static_cast<CK_ULONG>(std::strlen(oldPin)),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(newPin)),
                           static_cast<CK_ULONG>(std::strlen(newPin)));
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) {
            return WrongPinCode(s.get(), rv);
        }
        return CodeForCkr(rv);
    });
}

int32_t CRYP_CALL Crypt_SignData(CRYP_HANDLE handle, const unsigned char* data, int32_t dataLen,
                                 int32_t algorithm, int32_t /*reserved1*/, int32_t /*reserved2*/,
                                 unsigned char* signature, int32_t* signatureLen) {
    return WithConnection(handle, [&](const std::shared_ptr<CSession>& s) -> int32_t {
        if (!IsValidSignCall(data, dataLen, signature, signatureLen)) {
            return kInvalidArgument;
        }
        if (algorithm != kAlgorithmSha256) {
            return kAlgorithmUnsupported;
        }
        std::lock_guard<std::mutex> guard(s->mutex);
        if (!s->isLoggedIn) {
            return kNotLoggedIn;
        }
        int32_t r = FindSigningKey(s.get());
        if (r != 0) {
            return r;
        }
        std::vector<uint8_t> out;
        r = SignWithKey(s->f, s->session, s->key.handle, s->mechanism, data,
                        static_cast<size_t>(dataLen), &out);
        if (r != 0) {
            return r;
        }
        return CopyOut(out.data(), out.size(), false, signature, signatureLen);
    });
}

int32_t CRYP_CALL Crypt_VerifySignedData(CRYP_HANDLE handle, const unsigned char* signature,
                                         int32_t signatureLen, int32_t /*reserved*/,
                                         const unsigned char* data, int32_t dataLen,
                                         const unsigned char* cert, int32_t certLen) {
    return Framed([&]() -> int32_t {
        if (!Sessions().Find(handle)) {
            return kInvalidHandle;
        }
        return VerifyWithCertificateCall(signature, signatureLen, data, dataLen, cert, certLen);
    });
}

int32_t CRYP_CALL Crypt_ReadCert(CRYP_HANDLE handle, int32_t certKind, unsigned char* cert,
                                 int32_t* certLen) {
    return WithConnection(handle, [&](const std::shared_ptr<CSession>& s) -> int32_t {
        if (!IsValidOutBuffer(cert, certLen)) {
            return kInvalidArgument;
        }
        if (certKind != kCertKindSigning) {
            return kCertKindUnsupported;
        }
        std::lock_guard<std::mutex> guard(s->mutex);
        std::string detail;
        // Not logged in, the token is read under its lock all the same: another process may be
        // logging in and rewriting it.
        CTokenLock readLock;
        if (!s->isLoggedIn) {
            int32_t r = readLock.Acquire(s->identity, kLoginWait, &detail);
            if (r != 0) {
                return Fail(r, detail);
            }
        }
        std::vector<uint8_t> der;
        int32_t r = ReadKeyCertificate(s->f, s->session, s->config.keyLabel, &der, &detail);
        if (r != 0) {
            return Fail(r, detail);
        }
        return CopyOut(der.data(), der.size(), false, cert, certLen);
    });
}

int32_t CRYP_CALL Crypt_BinaryToBase64String(const unsigned char* data, int32_t dataLen,
                                             int32_t flags, char* text, int32_t* textLen) {
    return Framed(
        [&]() -> int32_t { return BinaryToBase64Call(data, dataLen, flags, text, textLen); });
}

int32_t CRYP_CALL Crypt_Base64StringToBinary(const char* text, int32_t textLen, unsigned char* data,
                                             int32_t* dataLen) {
    return Framed([&]() -> int32_t { return Base64ToBinaryCall(text, textLen, data, dataLen); });
}

int32_t CRYP_CALL Crypt_GetErrorMsg(int32_t code, char* buffer, int32_t capacity) {
    try {
        std::string message = P11DeviceErrorMessage(code);
        if (!message.empty() && t_detail.code == code && !t_detail.text.empty()) {
            message += "\xA3\xBA" + DetailAsGbk(t_detail.text); // "："
        }
        return CopyMessageCall(message, buffer, capacity);
    } catch (...) {
        return 0;
    }
}

} // extern "C"
