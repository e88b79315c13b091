// One login at a time on a module's tokens across the processes of this user, not only across
// the threads of one: SoftHSM2 rewrites its token file at every login, and a process that logs
// in, or starts (C_Initialize reads the tokens), while another one writes reads a broken token.
// A card has one login state anyway. The lock is a file lock, so a crashed holder frees it.
#ifndef VARNOTTE_P11DEVICE_MACHINE_LOCK_H
#define VARNOTTE_P11DEVICE_MACHINE_LOCK_H

#include <chrono>
#include <string>

namespace varnotte::p11device {

class CMachineLock {
  public:
    CMachineLock() = default;
    ~CMachineLock() { Unlock(); }
    CMachineLock(const CMachineLock&) = delete;
    CMachineLock& operator=(const CMachineLock&) = delete;

    // Waits up to wait for the lock of the module. False when another process still holds it
    // then. Where no lock file can be made (a read-only temporary folder), it goes on without:
    // the lock protects against a module's faults, and signing must not depend on it.
    bool Lock(const std::string& modulePath, std::chrono::milliseconds wait);
    void Unlock();

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_MACHINE_LOCK_H
