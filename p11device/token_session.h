// How a connection reaches its token, the same for the device library and the tool:
//  1. find the token of the label, asked again for a bounded time while the module says no
//     token, gives an empty label or fails generally (a file store being rewritten by another
//     process answers so for a moment);
//  2. take the token's cross-process lock (token_lock.h), bounded: a lock not had in time is
//     an error, never a reason to go on without it;
//  3. read the token's info again under the lock and compare it with what phase 1 found (a
//     different answer starts again at phase 1);
//  4. open the session (asked again on a general error, within the same bound).
// Only C_GetSlotList, C_GetTokenInfo and C_OpenSession are asked again here (and C_Initialize
// in LoadP11Module); never C_Login, which counts a wrong PIN.
#ifndef VARNOTTE_P11DEVICE_TOKEN_SESSION_H
#define VARNOTTE_P11DEVICE_TOKEN_SESSION_H

#include "p11device/token_lock.h"

#include <chrono>
#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>

namespace varnotte::p11device {

struct CTokenWaits {
    std::chrono::milliseconds find{2000}; // phases 1, 3 and 4 together
    // Long enough for any number of signings queued behind one another; a host that never
    // logs out makes the others fail with a code instead of hanging.
    std::chrono::milliseconds lock{20000};
};

struct COpenedToken {
    CK_SLOT_ID slot = 0;
    std::string identity; // TokenIdentity, which names its lock
    CK_SESSION_HANDLE session = 0;
};

// Phases 1-4 on the module's tokens. A read-write session when readWrite (read-only on a
// write-protected token). With keepLock the lock stays held in it; else it is released once
// the session is open. kOk, the codes of FindTokenSlot and CTokenLock::Acquire, or a CKR code;
// *detail names labels, a lock folder.
int32_t OpenTokenSession(CK_FUNCTION_LIST_PTR f, const std::string& tokenLabel, bool readWrite,
                         const CTokenWaits& waits, COpenedToken* token, std::string* detail,
                         CTokenLock* keepLock = nullptr);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_TOKEN_SESSION_H
