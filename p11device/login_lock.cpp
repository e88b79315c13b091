/*
 * Keeps one owner number under a mutex: Acquire waits until it is free or already the caller's,
 * and Release clears it and wakes one waiter.
 */
#include "p11device/login_lock.h"

namespace varnotte::p11device {

bool CLoginLock::Acquire(uint32_t connection, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A connection number must not be 0, which marks the lock as free.
    if (!freed_.wait_for(lock, wait, [&] { return owner_ == 0 || owner_ == connection; })) {
        return false;
    }
    owner_ = connection;
    return true;
}

void CLoginLock::Release(uint32_t connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_ != connection) {
            return;
        }
        owner_ = 0;
    }
    freed_.notify_one();
}

CLoginLock& ProcessLoginLock() {
    static CLoginLock lock;
    return lock;
}

} // namespace varnotte::p11device
