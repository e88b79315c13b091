// Paths, folders, local date and the exclusive append-only file on POSIX systems.
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace varnotte::platform {

char PathSeparator() { return '/'; }

std::string ExecutablePath() {
    // readlink does not say whether it truncated: grow until the link fits.
    std::string buffer(1024, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (length <= 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (buffer.size() >= 65536) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// '/' never occurs inside a multibyte character of a POSIX path, so bytes will do.
std::string FolderOfPath(const std::string& path) {
    std::size_t last = path.rfind('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool PathExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool CreateFolder(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string LocalDateYmd() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return std::string();
    }
    char text[64] = {};
    std::size_t length = std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text, length);
}

ExclusiveAppendFile::~ExclusiveAppendFile() { Close(); }

bool ExclusiveAppendFile::Open(const std::string& path, unsigned waitMilliseconds,
                               bool* isFolderMissing) {
    Close();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (isFolderMissing != nullptr) {
        *isFolderMissing = fd < 0 && errno == ENOENT;
    }
    if (fd < 0) {
        return false;
    }
    // flock, not fcntl: its lock belongs to the open file description, so two threads of one
    // process exclude each other as two processes do.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return true;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    std::chrono::microseconds pause(50);
    const std::chrono::microseconds longestPause(2000);
    while ((errno == EWOULDBLOCK || errno == EINTR) && Clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        if (pause < longestPause) {
            pause *= 2;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
    }
    close(fd);
    return false;
}

bool ExclusiveAppendFile::Append(const char* bytes, std::size_t size) {
    if (fd_ < 0) {
        return false;
    }
    std::size_t writtenSoFar = 0;
    while (writtenSoFar < size) {
        ssize_t written = write(fd_, bytes + writtenSoFar, size - writtenSoFar);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full disk or a file size limit took part of the bytes: cut them off again, so
            // that the file holds whole records only. We hold the lock, so the end is ours and
            // this call's bytes are its last ones; the usual path asks for no offset at all.
            const off_t end = lseek(fd_, 0, SEEK_END);
            if (end >= static_cast<off_t>(writtenSoFar) &&
                ftruncate(fd_, end - static_cast<off_t>(writtenSoFar)) != 0) {
                // Nothing more can be done; the caller loses this record either way.
            }
            return false;
        }
        writtenSoFar += static_cast<std::size_t>(written);
    }
    return true;
}

void ExclusiveAppendFile::Close() {
    if (fd_ >= 0) {
        close(fd_); // also lets go of the lock
        fd_ = -1;
    }
}

bool ExclusiveAppendFile::IsOpen() const { return fd_ >= 0; }

} // namespace varnotte::platform
