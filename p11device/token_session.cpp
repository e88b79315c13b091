#include "p11device/token_session.h"

#include "p11device/p11_codes.h"
#include "p11device/p11_token.h"

#include <algorithm>
#include <thread>

namespace varnotte::p11device {

namespace {

constexpr std::chrono::milliseconds kPause{5};

bool IsPassing(CK_RV rv) {
    return rv == CKR_GENERAL_ERROR || rv == CKR_FUNCTION_FAILED || rv == CKR_TOKEN_NOT_PRESENT ||
           rv == CKR_TOKEN_NOT_RECOGNIZED;
}

} // namespace

int32_t OpenTokenSession(CK_FUNCTION_LIST_PTR f, const std::string& tokenLabel, bool readWrite,
                         const CTokenWaits& waits, COpenedToken* token, std::string* detail,
                         CTokenLock* keepLock) {
    const auto start = std::chrono::steady_clock::now();
    const auto findDeadline = start + waits.find;
    const auto lockDeadline = findDeadline + waits.lock;
    CTokenLock ownLock;
    CTokenLock& lock = keepLock != nullptr ? *keepLock : ownLock;
    for (;;) {
        bool isUnsettled = false;
        CK_SLOT_ID slot = 0;
        std::string identity;
        int32_t r = FindTokenSlot(f, tokenLabel, &slot, detail, &identity, &isUnsettled);
        if (r == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                lockDeadline - std::chrono::steady_clock::now());
            r = lock.Acquire(identity, std::max(left, std::chrono::milliseconds(0)), detail);
            if (r != 0) {
                return r;
            }
            CK_TOKEN_INFO info{};
            CK_RV rv = f->C_GetTokenInfo(slot, &info);
            if (rv == CKR_OK && TokenIdentity(info) == identity) {
                CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
                rv = f->C_OpenSession(slot, flags, nullptr, nullptr, &token->session);
                if (rv == CKR_TOKEN_WRITE_PROTECTED && readWrite) {
                    rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          &token->session);
                }
                if (rv == CKR_OK) {
                    token->slot = slot;
                    token->identity = identity;
                    if (keepLock == nullptr) {
                        lock.Release();
                    }
                    detail->clear();
                    return 0;
                }
                isUnsettled = IsPassing(rv);
                r = CodeForCkr(rv);
            } else {
                // Another token in the slot now, or the first answer was a passing one.
                isUnsettled = true;
                r = rv != CKR_OK ? CodeForCkr(rv) : kP11TokenNotFound;
            }
            lock.Release();
        }
        if (!isUnsettled || std::chrono::steady_clock::now() >= findDeadline) {
            return r;
        }
        std::this_thread::sleep_for(kPause);
    }
}

} // namespace varnotte::p11device
