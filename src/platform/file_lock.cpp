#include "platform/file_lock.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/file.h>
#endif

namespace varnotte::platform {

void CLockPause::Wait() {
    std::this_thread::sleep_for(pause_);
    if (pause_ < std::chrono::microseconds(4000)) {
        pause_ *= 2;
    }
}

#ifdef _WIN32
ELockResult TryLockFile(CLockHandle file, ELockMode mode) {
    OVERLAPPED at{};
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (mode == ELockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(static_cast<HANDLE>(file), flags, 0, 1, 0, &at)) {
        return ELockResult::kLocked;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? ELockResult::kBusy
                                                                      : ELockResult::kFailed;
}

void UnlockFile(CLockHandle file) {
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(file), 0, 1, 0, &at);
}
#else
ELockResult TryLockFile(CLockHandle file, ELockMode mode) {
    const int operation = (mode == ELockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (flock(file, operation) == 0) {
            return ELockResult::kLocked;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? ELockResult::kBusy : ELockResult::kFailed;
        }
    }
}

void UnlockFile(CLockHandle file) { flock(file, LOCK_UN); }
#endif

ELockResult LockFileUntil(CLockHandle file, ELockMode mode,
                          std::chrono::steady_clock::time_point deadline) {
    CLockPause pause;
    for (;;) {
        const ELockResult result = TryLockFile(file, mode);
        if (result != ELockResult::kBusy || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        pause.Wait();
    }
}

} // namespace varnotte::platform
