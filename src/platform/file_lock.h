// The one advisory file lock of the module: the log files, the software device's token lock and
// the PKCS#11 bridge's token locks all take it the same way. POSIX: flock, whose lock belongs to
// the open file description, so two threads of one process with descriptors of their own
// exclude each other as two processes do, and a dead holder's lock goes with its process.
// Windows: LockFileEx on the file's first byte. A wait is always bounded: tries with pauses
// from 50 µs, doubling up to 4 ms, until the deadline.
#ifndef VARNOTTE_PLATFORM_FILE_LOCK_H
#define VARNOTTE_PLATFORM_FILE_LOCK_H

#include <chrono>
#include <cstdint>

namespace varnotte::platform {

#ifdef _WIN32
using CLockHandle = void*; // a HANDLE
#else
using CLockHandle = int; // a descriptor
#endif

enum class ELockMode { kShared, kExclusive };

enum class ELockResult {
    kLocked,
    kBusy,   // another holds it (still, at the deadline)
    kFailed, // the file cannot be locked at all
};

// One try, without waiting.
ELockResult TryLockFile(CLockHandle file, ELockMode mode);

// Tries until the lock is had or the deadline has passed.
ELockResult LockFileUntil(CLockHandle file, ELockMode mode,
                          std::chrono::steady_clock::time_point deadline);

void UnlockFile(CLockHandle file);

// The pauses of a bounded wait: 50 µs, doubling up to 4 ms.
class CLockPause {
  public:
    void Wait();

  private:
    std::chrono::microseconds pause_{50};
};

} // namespace varnotte::platform

#endif // VARNOTTE_PLATFORM_FILE_LOCK_H
