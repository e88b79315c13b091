/*
 * Takes an exclusive lock on a small file, named by a hash of the module's path, so that processes
 * using the same module meet on the same file. Lock tries without blocking, again and again, until
 * it gets the file or the deadline passes, and then keeps the open handle. Unlock and the
 * destructor give it back. A true from Lock means that the caller may go on, not that a lock is
 * held in every case.
 */
#include "p11device/machine_lock.h"

#include <cstdint>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace varnotte::p11device {
namespace {

// FNV-1a: a short stable name for the module's path.
std::string PathHash(const std::string& path) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
        h = (h ^ c) * 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // The shift runs from 60 down to 0, so the top four bits come first and the result is
        // always 16 digits long.
        s += digits[(h >> (60 - 4 * i)) & 15];
    }
    return s;
}

std::string LockFilePath(const std::string& modulePath) {
#ifdef _WIN32
    char temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(MAX_PATH, temp);
    std::string folder = n > 0 && n < MAX_PATH ? std::string(temp, n) : std::string(".\\");
    return folder + "varnotte-p11-" + PathHash(modulePath) + ".lock";
#else
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
    // The user id in the name keeps two users apart when both fall back to /tmp.
    return folder + "/varnotte-p11-" + std::to_string(getuid()) + "-" + PathHash(modulePath) +
           ".lock";
#endif
}

constexpr std::chrono::milliseconds kPoll{2};

} // namespace

bool CMachineLock::Lock(const std::string& modulePath, std::chrono::milliseconds wait) {
    // A lock from an earlier call goes first; otherwise its handle would be overwritten and never
    // closed.
    Unlock();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string path = LockFilePath(modulePath);
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return true;
    }
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = h;
            return true;
        }
        // Checked after a try, so a wait of zero still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline) {
            CloseHandle(h);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
#else
    // Never through a link that someone else planted in a shared folder.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        // A held lock or an interrupted call is worth another try; other errors mean that locking
        // does not work here, and the caller goes on without it.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
#endif
}

// The file itself stays: were it removed, one process could hold the old file while another locked
// a new one of the same name.
void CMachineLock::Unlock() {
#ifdef _WIN32
    if (handle_ != nullptr) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
#endif
}

} // namespace varnotte::p11device
