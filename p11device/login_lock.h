// A PKCS#11 login holds for the whole application, not for one session: one connection's
// C_Logout would end every other connection's login. The bridge therefore lets one connection
// at a time be logged in, from C_Login to C_Logout, process-wide. The owner is a connection,
// not a thread, so a host may log in and out from different threads.
#ifndef VARNOTTE_P11DEVICE_LOGIN_LOCK_H
#define VARNOTTE_P11DEVICE_LOGIN_LOCK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnotte::p11device {

class CLoginLock {
  public:
    // False when another connection still holds it after the wait.
    bool Acquire(uint32_t connection, std::chrono::milliseconds wait);
    // Only the owner releases it.
    void Release(uint32_t connection);

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    uint32_t owner_ = 0; // 0: free
};

// The process's lock.
CLoginLock& ProcessLoginLock();

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_LOGIN_LOCK_H
