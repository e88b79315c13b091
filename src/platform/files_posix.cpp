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

CFolder::~CFolder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

namespace {

// O_NOFOLLOW with O_DIRECTORY: a link in the folder's place fails (ELOOP), whatever it points
// to.
int OpenFolderAt(int parentFd, const char* name, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parentFd, name, flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(parentFd, name, 0755) == 0 || errno == EEXIST) {
            fd = openat(parentFd, name, flags);
        }
    }
    return fd;
}

} // namespace

bool CFolder::OpenChild(const std::string& parentPath, const std::string& name, bool create) {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // The parent's own path is followed; O_NOFOLLOW holds for the last part only.
    const std::string path = parentPath.empty() || parentPath.back() == '/'
                                 ? parentPath + name
                                 : parentPath + '/' + name;
    fd_ = OpenFolderAt(AT_FDCWD, path.c_str(), create);
    return fd_ >= 0;
}

bool CFolder::OpenChild(const CFolder& parent, const std::string& name, bool create) {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (parent.fd_ >= 0) {
        fd_ = OpenFolderAt(parent.fd_, name.c_str(), create);
    }
    return fd_ >= 0;
}

bool CFolder::IsOpen() const { return fd_ >= 0; }

bool CFolder::ReadSmallFile(const std::string& name, std::size_t maxBytes,
                            std::string* bytes) const {
    if (fd_ < 0) {
        return false;
    }
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bytes->assign(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes->resize(got);
    return got <= maxBytes;
}

CFolder::WriteResult CFolder::WriteNewFile(const std::string& name, const std::string& bytes,
                                           bool isReplacing) const {
    if (fd_ < 0) {
        return WriteResult::kFailed;
    }
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (isReplacing ? O_TRUNC : O_EXCL);
    const int fd = openat(fd_, name.c_str(), flags, 0600);
    if (fd < 0) {
        return errno == EEXIST && !isReplacing ? WriteResult::kExists : WriteResult::kFailed;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && done == bytes.size() ? WriteResult::kWritten : WriteResult::kFailed;
}

bool CFolder::RemoveFile(const std::string& name) const {
    return fd_ >= 0 && (unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT);
}

namespace {

// Opens and locks; -1 when either fails within the wait.
int OpenLocked(int folderFd, const char* name, unsigned waitMilliseconds, bool* isFolderMissing) {
    // O_NOFOLLOW: a link in the file's place is refused, not written through.
    int fd = openat(folderFd, name, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (isFolderMissing != nullptr) {
        *isFolderMissing = fd < 0 && errno == ENOENT;
    }
    if (fd < 0) {
        return -1;
    }
    // flock, not fcntl: its lock belongs to the open file description, so two threads of one
    // process exclude each other as two processes do.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return fd;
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
            return fd;
        }
    }
    close(fd);
    return -1;
}

} // namespace

ExclusiveAppendFile::~ExclusiveAppendFile() { Close(); }

bool ExclusiveAppendFile::Open(const std::string& path, unsigned waitMilliseconds,
                               bool* isFolderMissing) {
    Close();
    fd_ = OpenLocked(AT_FDCWD, path.c_str(), waitMilliseconds, isFolderMissing);
    return fd_ >= 0;
}

bool ExclusiveAppendFile::Open(const CFolder& folder, const std::string& name,
                               unsigned waitMilliseconds) {
    Close();
    if (folder.fd_ < 0) {
        return false;
    }
    fd_ = OpenLocked(folder.fd_, name.c_str(), waitMilliseconds, nullptr);
    return fd_ >= 0;
}

bool ExclusiveAppendFile::Size(unsigned long long* size) const {
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        return false;
    }
    *size = static_cast<unsigned long long>(info.st_size);
    return true;
}

bool ExclusiveAppendFile::CutTo(unsigned long long size) {
    return fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0;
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
