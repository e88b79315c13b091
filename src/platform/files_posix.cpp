// Paths, folders, local date and the exclusive append-only file on POSIX systems.
#include "platform/file_lock.h"
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

namespace {

int killPoint = 0;
int operations = 0;
bool isMarkingEnabled = true;

// Counts one disk-changing call; at the kill point the process ends as a SIGKILL would.
void CountWrite() {
    ++operations;
    if (killPoint != 0 && operations == killPoint) {
        raise(SIGKILL);
    }
}

bool IsOwnedByCaller(const struct stat& info) { return info.st_uid == geteuid(); }

// O_NOFOLLOW with O_DIRECTORY: a link in the folder's place fails (ELOOP), whatever it points
// to. The folder must be the caller's: another user's is refused, since whoever may write a
// folder may plant names in it; write bits of group and others on one of ours are taken away,
// and one made here is 0700 whatever the umask.
int OpenFolderAt(int parentFd, const char* name, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = openat(parentFd, name, flags);
    bool isMade = false;
    if (fd < 0 && errno == ENOENT && create) {
        CountWrite();
        isMade = mkdirat(parentFd, name, 0700) == 0;
        if (isMade || errno == EEXIST) {
            fd = openat(parentFd, name, flags);
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || !IsOwnedByCaller(info)) {
        close(fd);
        return -1;
    }
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = isMade ? 0700 : (mode & ~static_cast<mode_t>(022));
    if (mode != wanted) {
        CountWrite();
        if (fchmod(fd, wanted) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

bool WriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        CountWrite();
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void SetFileMarksForTests(bool enabled) { isMarkingEnabled = enabled; }

void SetDiskWriteKillPoint(int abortAt) {
    killPoint = abortAt;
    operations = 0;
}

int DiskWriteOperations() { return operations; }

bool FitsFileSizeLimit(unsigned long long offset, unsigned long long size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    const unsigned long long most = static_cast<unsigned long long>(limit.rlim_cur);
    return offset <= most && size <= most - offset;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

bool CreatePrivateFolders(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) == 0) {
        return !path.empty() && S_ISDIR(info.st_mode);
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !CreatePrivateFolders(trimmed.substr(0, slash))) {
        return false;
    }
    return mkdir(trimmed.c_str(), 0700) == 0 || errno == EEXIST;
}

CFolder::~CFolder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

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

CFolder::WriteResult CFolder::CreateNewFile(const std::string& name,
                                            const std::string& bytes) const {
    return CreateNewFile(name, bytes.data(), bytes.size(), std::string());
}

CFolder::WriteResult CFolder::CreateNewFile(const std::string& name, const char* bytes,
                                            std::size_t size, const std::string& head) const {
    if (fd_ < 0 || !FitsFileSizeLimit(0, head.size() + static_cast<unsigned long long>(size))) {
        return WriteResult::kFailed;
    }
    CountWrite();
    const int fd = openat(fd_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? WriteResult::kExists : WriteResult::kFailed;
    }
    const bool isWritten = WriteAll(fd, head.data(), head.size()) && WriteAll(fd, bytes, size);
    return close(fd) == 0 && isWritten ? WriteResult::kWritten : WriteResult::kFailed;
}

CFolder::ReadResult CFolder::ReadOwnFile(const std::string& name, std::size_t maxBytes,
                                         unsigned long long owner, bool isPrivate,
                                         std::string* bytes) const {
    if (fd_ < 0) {
        return ReadResult::kFailed;
    }
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUntrusted;
    }
    struct stat info;
    const bool isTrusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                           IsOwnedByCaller(info) && (owner == kAnyOwner || info.st_uid == owner) &&
                           (isPrivate ? (info.st_mode & 07777) == 0600 : (info.st_mode & 022) == 0);
    if (!isTrusted) {
        close(fd);
        return ReadResult::kUntrusted;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        close(fd);
        return ReadResult::kFailed;
    }
    bytes->assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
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
    return got <= maxBytes ? ReadResult::kRead : ReadResult::kFailed;
}

bool CFolder::IsAbsent(const std::string& name) const {
    struct stat info;
    return fd_ >= 0 && fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

bool CFolder::RemoveFile(const std::string& name) const {
    if (fd_ < 0) {
        return false;
    }
    CountWrite();
    return unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool CFolder::RenameNew(const std::string& from, const std::string& to) const {
    if (fd_ < 0) {
        return false;
    }
    // One step that never replaces a name; a file system without it takes a hard link and the
    // removal of the old name, which a kill between them leaves with two links (never trusted).
    CountWrite();
    if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) {
        return false;
    }
    CountWrite();
    unlinkat(fd_, from.c_str(), 0);
    return true;
}

bool CFolder::ListNames(std::vector<std::string>* names) const {
    names->clear();
    if (fd_ < 0) {
        return false;
    }
    const int fd = dup(fd_);
    if (fd < 0) {
        return false;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        close(fd);
        return false;
    }
    rewinddir(folder);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
    }
    closedir(folder);
    return true;
}

CMarkerFile::~CMarkerFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

CMarkerFile::OpenResult CMarkerFile::Open(const CFolder& folder, const std::string& name,
                                          unsigned long long owner) {
    if (fd_ >= 0 || folder.fd_ < 0) {
        return OpenResult::kFailed;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    CountWrite();
    int fd = openat(folder.fd_, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = openat(folder.fd_, name.c_str(), flags);
        if (fd < 0) {
            return OpenResult::kUntrusted; // a link, or what we may not open
        }
    }
    if (fd < 0) {
        return OpenResult::kFailed;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        !IsOwnedByCaller(info) || (owner != CFolder::kAnyOwner && info.st_uid != owner) ||
        (info.st_mode & 022) != 0 ||
        TryLockFile(fd, ELockMode::kExclusive) != ELockResult::kLocked) {
        close(fd);
        return OpenResult::kUntrusted;
    }
    fd_ = fd;
    return OpenResult::kOpened;
}

bool CMarkerFile::Read(std::size_t maxBytes, std::string* text) {
    if (fd_ < 0) {
        return false;
    }
    text->assign(maxBytes + 1, '\0');
    const ssize_t n = pread(fd_, &(*text)[0], text->size(), 0);
    if (n < 0) {
        return false;
    }
    text->resize(static_cast<std::size_t>(n));
    return text->size() <= maxBytes;
}

bool CMarkerFile::Write(const std::string& text) {
    if (fd_ < 0 || !FitsFileSizeLimit(0, text.size())) {
        return false;
    }
    CountWrite();
    if (!text.empty() &&
        pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    CountWrite();
    return ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
}

namespace {

// Waits for the lock on fd; false at the end of the wait (or on an error that will not pass).
bool LockWithin(int fd, unsigned waitMilliseconds) {
    return LockFileUntil(fd, ELockMode::kExclusive,
                         std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(waitMilliseconds)) == ELockResult::kLocked;
}

constexpr int kAppendFlags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Opens and locks; -1 when either fails within the wait.
int OpenLocked(int folderFd, const char* name, unsigned waitMilliseconds, bool* isFolderMissing) {
    // O_NOFOLLOW: a link in the file's place is refused, not written through.
    int fd = openat(folderFd, name, kAppendFlags, 0600);
    if (isFolderMissing != nullptr) {
        *isFolderMissing = fd < 0 && errno == ENOENT;
    }
    if (fd < 0) {
        return -1;
    }
    if (!LockWithin(fd, waitMilliseconds)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr std::size_t kCopiedMarkMaxBytes = 128;

// A copy of the locked file fd under a new name of ours, renamed over name: returns the new
// file, locked, or -1 (and the old file stays as it was).
int ReplaceWithOwnCopy(int folderFd, const std::string& name, int fd, const struct stat& info) {
    if (!FitsFileSizeLimit(0, static_cast<unsigned long long>(info.st_size))) {
        return -1;
    }
    std::string temporary;
    int copy = -1;
    for (unsigned attempt = 0; copy < 0 && attempt < 16; ++attempt) {
        temporary =
            "." + name + ".copy-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        CountWrite();
        copy = openat(folderFd, temporary.c_str(),
                      O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
        if (copy < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (copy < 0) {
        return -1;
    }
    bool isCopied = TryLockFile(copy, ELockMode::kExclusive) == ELockResult::kLocked &&
                    lseek(fd, 0, SEEK_SET) == 0;
    char buffer[65536];
    while (isCopied) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            isCopied = n == 0;
            break;
        }
        isCopied = WriteAll(copy, buffer, static_cast<std::size_t>(n));
    }
    if (isCopied) {
        // The mark of an append in progress goes with the bytes it describes.
        char mark[kCopiedMarkMaxBytes];
        const ssize_t n = fgetxattr(fd, "user.varnotte.append", mark, sizeof mark);
        if (n >= 0) {
            CountWrite();
            isCopied =
                fsetxattr(copy, "user.varnotte.append", mark, static_cast<size_t>(n), 0) == 0;
        }
    }
    if (isCopied) {
        CountWrite();
        isCopied = renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0;
    }
    if (!isCopied) {
        CountWrite();
        unlinkat(folderFd, temporary.c_str(), 0);
        close(copy);
        return -1;
    }
    return copy;
}

} // namespace

ExclusiveAppendFile::~ExclusiveAppendFile() { Close(); }

bool ExclusiveAppendFile::Open(const std::string& path, unsigned waitMilliseconds,
                               bool* isFolderMissing) {
    Close();
    fd_ = OpenLocked(AT_FDCWD, path.c_str(), waitMilliseconds, isFolderMissing);
    struct stat info;
    if (fd_ >= 0 && fstat(fd_, &info) == 0) {
        size_ = static_cast<unsigned long long>(info.st_size);
        owner_ = static_cast<unsigned long long>(info.st_uid);
    }
    return fd_ >= 0;
}

ExclusiveAppendFile::OpenResult ExclusiveAppendFile::OpenIn(const CFolder& folder,
                                                            const std::string& name,
                                                            unsigned waitMilliseconds) {
    Close();
    if (folder.fd_ < 0) {
        return OpenResult::kFailed;
    }
    // A writer that waited for a file that was replaced meanwhile holds a file no longer at
    // the name: it opens the name again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_NONBLOCK: a FIFO at the name does not hold the open; it is refused just after.
        CountWrite();
        const int fd = openat(folder.fd_, name.c_str(), kAppendFlags, 0600);
        if (fd < 0) {
            return errno == ELOOP || errno == ENXIO || errno == EISDIR ? OpenResult::kRefused
                                                                       : OpenResult::kFailed;
        }
        // The lock first: when it is free at once, one fstat after it tells the kind, the
        // identity and the links. Only a file that another holds is looked at before the wait,
        // so that no wait is spent on what is no regular file.
        struct stat info;
        if (TryLockFile(fd, ELockMode::kExclusive) != ELockResult::kLocked) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                close(fd);
                return OpenResult::kFailed;
            }
            if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                close(fd);
                return OpenResult::kRefused;
            }
            if (!LockWithin(fd, waitMilliseconds)) {
                close(fd);
                return OpenResult::kBusy;
            }
        }
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return OpenResult::kRefused;
        }
        struct stat now;
        if (fstatat(folder.fd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !IsSameFile(info, now)) {
            close(fd);
            continue;
        }
        if (info.st_nlink == 1 && IsOwnedByCaller(info)) {
            if ((info.st_mode & 077) != 0) {
                CountWrite();
                if (fchmod(fd, 0600) != 0) {
                    close(fd);
                    return OpenResult::kRefused;
                }
            }
            fd_ = fd;
            size_ = static_cast<unsigned long long>(info.st_size);
            owner_ = static_cast<unsigned long long>(info.st_uid);
            return OpenResult::kOpened;
        }
        const int copy = ReplaceWithOwnCopy(folder.fd_, name, fd, info);
        close(fd);
        if (copy < 0) {
            return OpenResult::kRefused;
        }
        fd_ = copy;
        size_ = static_cast<unsigned long long>(info.st_size);
        owner_ = static_cast<unsigned long long>(geteuid());
        return OpenResult::kOpened;
    }
    return OpenResult::kBusy;
}

bool ExclusiveAppendFile::Size(unsigned long long* size) const {
    if (fd_ < 0) {
        return false;
    }
    *size = size_;
    return true;
}

unsigned long long ExclusiveAppendFile::Owner() const {
    return fd_ >= 0 ? owner_ : CFolder::kAnyOwner;
}

namespace {

const char kMarkAttribute[] = "user.varnotte.append";
constexpr std::size_t kMarkMaxBytes = 128;

} // namespace

ExclusiveAppendFile::MarkResult ExclusiveAppendFile::StartMark(const std::string& text,
                                                               std::string* existing) {
    if (fd_ < 0 || !isMarkingEnabled) {
        return MarkResult::kUnsupported;
    }
    CountWrite();
    if (fsetxattr(fd_, kMarkAttribute, text.data(), text.size(), XATTR_CREATE) == 0) {
        return MarkResult::kNone;
    }
    if (errno != EEXIST) {
        return MarkResult::kUnsupported;
    }
    char buffer[kMarkMaxBytes];
    const ssize_t n = fgetxattr(fd_, kMarkAttribute, buffer, sizeof buffer);
    // Longer than any mark of ours (ERANGE): read as none of ours, and replaced.
    existing->assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return MarkResult::kRead;
}

bool ExclusiveAppendFile::WriteMark(const std::string& text) {
    CountWrite();
    return fd_ >= 0 && fsetxattr(fd_, kMarkAttribute, text.data(), text.size(), 0) == 0;
}

bool ExclusiveAppendFile::ClearMark() {
    CountWrite();
    return fd_ >= 0 && (fremovexattr(fd_, kMarkAttribute) == 0 || errno == ENODATA);
}

bool ExclusiveAppendFile::CutTo(unsigned long long size) {
    CountWrite();
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        return false;
    }
    size_ = size;
    return true;
}

bool ExclusiveAppendFile::Append(const char* bytes, std::size_t size) {
    unsigned long long start = 0;
    if (fd_ < 0 || !Size(&start) || !FitsFileSizeLimit(start, size)) {
        return false; // past the size limit the write would raise SIGXFSZ: a full disk
    }
    std::size_t writtenSoFar = 0;
    while (writtenSoFar < size) {
        CountWrite();
        ssize_t written = write(fd_, bytes + writtenSoFar, size - writtenSoFar);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full disk took part of the bytes: cut them off again, so that the file holds
            // whole records only. We hold the lock, so the end is ours and this call's bytes
            // are its last ones.
            if (ftruncate(fd_, static_cast<off_t>(start)) != 0) {
                // Nothing more can be done; the caller loses this record either way.
            }
            return false;
        }
        writtenSoFar += static_cast<std::size_t>(written);
    }
    size_ = start + size;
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
