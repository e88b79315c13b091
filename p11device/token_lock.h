// One login at a time on a token across the processes of this user, not only across the
// threads of one: SoftHSM2 rewrites its token file at every login, and a process that reads the
// token meanwhile sees a broken one (no token, an empty label, a PIN not initialised). A card
// has one login state anyway.
//
// The lock is named by the token itself (a SHA-256 of its CK_TOKEN_INFO manufacturer, model,
// serial number and label), never by the module's path or the environment, so processes that
// reach one token by a link, by p11-kit's proxy or by the module itself take turns. Lock files
// live in a folder of the user's own at a fixed place (Linux: ~/.cache/varnotte/locks from the
// user database, 0700, owned by the user and no link; Windows: Varnotte\locks in the user's
// local application data): processes of different users are not serialised. A file lock, so a
// crashed holder frees it.
//
// Within one process the lock is shared: the threads of a process that holds it pass, since the
// module keeps its own state consistent between them (logins are serialised by CLoginLock).
#ifndef VARNOTTE_P11DEVICE_TOKEN_LOCK_H
#define VARNOTTE_P11DEVICE_TOKEN_LOCK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <p11-kit/pkcs11.h>
#include <string>

namespace varnotte::p11device {

// The fields that tell one token from another, as the module gives them.
std::string TokenIdentity(const CK_TOKEN_INFO& info);

// The folder of the lock files, made when missing. kOk, or kP11LockFolderUnusable with
// *detail saying which folder and why (not the user's own, a link, not a folder, no home).
int32_t TokenLockFolder(std::string* folder, std::string* detail);

#ifndef _WIN32
// The same under a given home folder (TokenLockFolder passes the user's), for its tests.
int32_t TokenLockFolderUnder(const std::string& home, std::string* folder, std::string* detail);
#endif

// A module with a file store (SoftHSM2) reads its tokens once, in C_Initialize, and leaves out
// for the rest of the process a token whose file another process was rewriting just then: every
// later call of that process found no token. So a module starts only while no process of the
// user holds a token's lock: a holder of a token's lock also holds the module start lock,
// shared, and start runs holding it alone. Waited for up to 2 s; then start runs all the same
// (false), as it did before.
bool WithModuleStartLock(const std::function<void()>& start);

class CTokenLock {
  public:
    CTokenLock() = default;
    ~CTokenLock() { Release(); }
    CTokenLock(const CTokenLock&) = delete;
    CTokenLock& operator=(const CTokenLock&) = delete;

    // Waits up to wait for the token's lock. kOk; kP11LoginBusy when another process still
    // holds it then; kP11LockFolderUnusable (*detail: where and why) when no lock can be made.
    int32_t Acquire(const std::string& identity, std::chrono::milliseconds wait,
                    std::string* detail);
    void Release();
    bool IsHeld() const { return !name_.empty(); }

  private:
    std::string name_; // the lock file's name while held
};

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_TOKEN_LOCK_H
