#include "softdevice/token_file.h"

#include "devicecore/digest_random.h"
#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"
#include "platform/file_lock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

// Shared by the whole process. Zero in gFailAt turns the fault off, while gOperations goes on
// counting.
std::atomic<int> gFailAt{0};
std::atomic<int> gOperations{0};
std::atomic<bool> gAbort{false};

// One counted write operation; false when the seam makes it fail.
bool Step() {
    // Counting starts at 1 and only the exact number fails: with gFailAt at 3, operations 1 and 2
    // pass, 3 fails and 4 passes again, so cleanup and later writes run normally.
    int n = ++gOperations;
    if (gFailAt != 0 && n == gFailAt) {
        if (gAbort) {
            // _Exit runs no destructors and no cleanup code, so the disk stays as a crash at this
            // point would leave it, temporary file included.
            std::_Exit(86);
        }
        return false;
    }
    return true;
}

// A held token lock is tried again within its bounded wait after pauses that start short
// (the usual holder keeps it for a counter's write) and double up to a few milliseconds.
std::chrono::steady_clock::time_point LockDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kTokenLockWaitMs);
}

// The header holds "VNSD" at 0, the kind at 4, the version at 8, two zero bytes at 10 and the
// payload size at 12. The payload follows at 16 and the digest comes last.
constexpr size_t kHeaderSize = 16;
constexpr size_t kDigestSize = 32;
// No token file comes near this; a larger file is not ours.
constexpr size_t kMaxFileSize = 1 << 20;
// More than the largest token file (a certificate of 8192 bytes in its record: 8244 bytes).
constexpr size_t kSingleReadSize = 9216;

// Low byte first whatever the machine's own order, so files can move between machines: 8196
// (0x2004) is stored as 04 20 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void Sha256(const uint8_t* data, size_t size, uint8_t* digest) {
    DigestOf(CDigestKind::kSha256, data, size, digest);
}

} // namespace

// Also restarts the count, so failAtOperation is relative to this call. A run with 0 followed by
// TokenWriteOperations tells how many operations there are to fail.
void SetTokenWriteFault(int failAtOperation, CFaultMode mode) {
    gAbort = mode == CFaultMode::kAbort;
    gFailAt = failAtOperation;
    gOperations = 0;
}

int TokenWriteOperations() { return gOperations; }

std::string JoinPath(const std::string& folder, const char* name) {
#ifdef _WIN32
    const char sep = '\\';
    bool hasSep = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
#else
    const char sep = '/';
    bool hasSep = !folder.empty() && folder.back() == '/';
#endif
    return hasSep ? folder + name : folder + sep + name;
}

std::string TrimSeparators(const std::string& path) {
    std::string p = path;
#ifdef _WIN32
    // The character before the separator is checked so that "C:\" keeps its backslash; "C:" alone
    // would mean the current folder of that drive.
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') && p[p.size() - 2] != ':') {
        p.pop_back();
    }
#else
    // The size check keeps "/" itself from being trimmed to an empty path.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
#endif
    return p;
}

std::string ParentFolder(const std::string& path) {
    // Trimmed first, or "a/b/" would give "a/b" instead of "a".
    std::string p = TrimSeparators(path);
#ifdef _WIN32
    size_t cut = p.find_last_of("\\/");
#else
    size_t cut = p.find_last_of('/');
#endif
    if (cut == std::string::npos) {
        return ".";
    }
    // A cut at 0 means the parent is the root, so the separator itself is kept: "/a" gives "/",
    // while "a/b" gives "a".
    return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
}

std::string CTokenLock::LockPath(const std::string& folder) {
    // The lock lies beside the folder, so renaming or replacing the folder does not carry it away.
    // Without the trimming, "tok/" would put it inside as "tok/.lock", and callers spelling the
    // folder differently would not exclude each other.
    return TrimSeparators(folder) + ".lock";
}

#ifdef _WIN32

bool MakePrivateFolder(const std::string& path) {
    // The folder inherits its parent's ACL: Windows has no mode to narrow here.
    return Step() && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    // MOVEFILE_REPLACE_EXISTING is left out on purpose here: an existing target makes the move
    // fail, as it does in the POSIX variant.
    return Step() && MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return Step() && DeleteFileA(path.c_str()) != 0; }

bool RemoveEmptyFolder(const std::string& path) {
    return Step() && RemoveDirectoryA(path.c_str()) != 0;
}

// Flushes nothing on Windows, but still counts as an operation, so a fault can be placed on it.
bool SyncFolder(const std::string&) { return Step(); }

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA entry;
    HANDLE h = FindFirstFileA(JoinPath(path, "*").c_str(), &entry);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        std::string name = entry.cFileName;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
    } while (FindNextFileA(h, &entry));
    FindClose(h);
    return true;
}

bool IsWritableByOthers(const std::string&) { return false; }

bool FolderExists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathPresent(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsOwnFolder(const std::string& path) {
    // The folder inherits its parent's ACL; what can be told is that it is no junction.
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool FileExists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateFolders(const std::string& path) {
    if (path.empty() || FolderExists(path)) {
        return !path.empty();
    }
    size_t cut = path.find_last_of("\\/");
    // Stops at the drive: for "C:\a" the cut is 2 and the character before it is ':', so no
    // attempt is made to create "C:".
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':') {
        if (!CreateFolders(path.substr(0, cut))) {
            return false;
        }
    }
    // ERROR_ALREADY_EXISTS counts as success because another process may create the folder between
    // the check above and this call.
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

// The attributes and link count of an open handle, from the two calls that cost little:
// GetFileInformationByHandle takes a few hundred microseconds a call under Wine.
bool HandleInfo(HANDLE h, DWORD* attributes, DWORD* links) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    *attributes = tag.FileAttributes | (standard.Directory != FALSE ? FILE_ATTRIBUTE_DIRECTORY : 0);
    *links = standard.NumberOfLinks;
    return true;
}

// One file open for reading, closed on destruction.
class CReadFile {
  public:
    CReadFile() = default;
    ~CReadFile() {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
    }
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    CReadResult Open(const std::string& path) {
        // Share delete too, so that a concurrent atomic replace is never blocked by a reader.
        // A link or junction is opened as itself, never followed; a folder does not open
        // without backup semantics.
        h_ = CreateFileA(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h_ == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? CReadResult::kMissing
                                                                          : CReadResult::kFailed;
        }
        DWORD attributes = 0;
        if (GetFileType(h_) != FILE_TYPE_DISK || !HandleInfo(h_, &attributes, &links_) ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            return CReadResult::kFailed;
        }
        return CReadResult::kOk;
    }
    // Windows keeps the inherited ACL; there is no mode to check.
    bool IsWritableByOthers() const { return false; }
    bool IsOwnSingleLink() const { return links_ == 1; }
    // The count read, 0 at the end, negative on failure.
    long Read(uint8_t* buffer, size_t capacity) {
        DWORD got = 0;
        return ReadFile(h_, buffer, static_cast<DWORD>(capacity), &got, nullptr)
                   ? static_cast<long>(got)
                   : -1;
    }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    DWORD links_ = 0;
};

} // namespace

// Renames temp over path. A reader that holds path for a moment without delete sharing (a
// virus scanner, an indexer; Wine's own bookkeeping under many threads) refuses the rename for
// that moment only: it is tried again for a bounded time, here under the token lock.
bool ReplaceRetrying(const std::string& temp, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 50) {
            return false;
        }
        Sleep(attempt < 5 ? 1 : 5);
    }
}

int32_t WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".tmp";
    if (!Step()) {
        return kTokenWriteFailed;
    }
    // A stale temporary file goes first (a hard link there loses only its name); the new one is
    // made by exclusive creation, so nothing planted in between is written through.
    DeleteFileA(temp.c_str());
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return kTokenWriteFailed;
    }
    DWORD written = 0;
    bool ok = Step() &&
              (bytes.empty() ||
               (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size()));
    ok = ok && Step() && FlushFileBuffers(h);
    bool closed = Step();
    CloseHandle(h);
    ok = ok && closed && Step() && ReplaceRetrying(temp, path);
    if (!ok) {
        DeleteFileA(temp.c_str());
        return kTokenWriteFailed;
    }
    return kOk;
}

CTokenLock::~CTokenLock() {
    if (handle_ != nullptr) {
        platform::UnlockFile(handle_);
        CloseHandle(handle_);
    }
}

int32_t CTokenLock::Acquire(const std::string& folder) {
    std::string path = LockPath(folder);
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder at the name does not open as a file.
        return FolderExists(path) ? kTokenDamaged : kTokenLockFailed;
    }
    DWORD attributes = 0;
    DWORD links = 0;
    if (GetFileType(h) != FILE_TYPE_DISK || !HandleInfo(h, &attributes, &links) ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(h);
        return kTokenDamaged;
    }
    if (platform::LockFileUntil(h, platform::ELockMode::kExclusive, LockDeadline()) !=
        platform::ELockResult::kLocked) {
        CloseHandle(h);
        return kTokenLockFailed;
    }
    handle_ = h;
    return kOk;
}

CAttemptSlot::~CAttemptSlot() {
    if (handle_ != nullptr) {
        OVERLAPPED ov{};
        ov.Offset = 1 + slot_;
        UnlockFileEx(handle_, 0, 1, 0, &ov);
        CloseHandle(handle_);
    }
}

namespace {

HANDLE OpenLockFileForSlots(const std::string& folder) {
    HANDLE h =
        CreateFileA(CTokenLock::LockPath(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

bool TryLockSlot(HANDLE h, unsigned slot) {
    OVERLAPPED ov{};
    ov.Offset = 1 + slot;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) !=
           FALSE;
}

void UnlockSlot(HANDLE h, unsigned slot) {
    OVERLAPPED ov{};
    ov.Offset = 1 + slot;
    UnlockFileEx(h, 0, 1, 0, &ov);
}

} // namespace

bool CAttemptSlot::Take(const std::string& folder, unsigned slots) {
    if (handle_ != nullptr) {
        return true;
    }
    HANDLE h = OpenLockFileForSlots(folder);
    if (h == nullptr) {
        return false;
    }
    for (unsigned slot = 0; slot < slots; ++slot) {
        if (TryLockSlot(h, slot)) {
            handle_ = h;
            slot_ = slot;
            return true;
        }
    }
    CloseHandle(h);
    return false;
}

bool CAttemptSlot::IsTaken() const { return handle_ != nullptr; }

int CAttemptSlot::CountHeld(const std::string& folder, unsigned slots) {
    HANDLE h = OpenLockFileForSlots(folder);
    if (h == nullptr) {
        return -1;
    }
    int held = 0;
    for (unsigned slot = 0; slot < slots; ++slot) {
        if (TryLockSlot(h, slot)) {
            UnlockSlot(h, slot);
        } else {
            ++held;
        }
    }
    CloseHandle(h);
    return held;
}

#else

bool MakePrivateFolder(const std::string& path) {
    // chmod too: the umask may take bits away, and the mode must be exactly 0700.
    return Step() && mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), 0700) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
    if (!Step()) {
        return false;
    }
#ifdef RENAME_NOREPLACE
    // The kernel checks and renames in one step. EINVAL (the file system lacks the flag) and
    // ENOSYS (the kernel lacks the call) lead to the fallback below; other errors, such as an
    // existing target, are final.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    // rename replaces an empty folder: make sure there is none.
    struct stat st;
    // lstat rather than stat, so that a dangling symbolic link at the target also counts as
    // existing.
    return lstat(to.c_str(), &st) != 0 && errno == ENOENT && rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return Step() && unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return Step() && rmdir(path.c_str()) == 0; }

bool SyncFolder(const std::string& path) {
    if (!Step()) {
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
    }
    closedir(dir);
    return true;
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that cannot be examined gives false here, unlike the check on an open file in CReadFile,
// which then answers true. Load therefore looks separately at whether the folder exists.
bool IsWritableByOthers(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool PathPresent(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsOwnFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolders(const std::string& path) {
    if (path.empty() || FolderExists(path)) {
        return !path.empty();
    }
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0) {
        std::string parent = path.substr(0, cut);
        if (!FolderExists(parent) && !CreateFolders(parent)) {
            return false;
        }
    }
    // EEXIST covers another process creating the folder first, and also a trailing slash: for
    // "a/b/" the recursion has already made "a/b".
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

namespace {

// One file open for reading, closed on destruction.
class CReadFile {
  public:
    CReadFile() = default;
    ~CReadFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;

    CReadResult Open(const std::string& path) {
        // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0) {
            return errno == ENOENT || errno == ENOTDIR ? CReadResult::kMissing
                                                       : CReadResult::kFailed;
        }
        if (fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
            return CReadResult::kFailed;
        }
        return CReadResult::kOk;
    }
    bool IsWritableByOthers() const { return (st_.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
    bool IsOwnSingleLink() const {
        return st_.st_uid == geteuid() && st_.st_nlink == 1 && !IsWritableByOthers();
    }
    // The count read, 0 at the end, negative on failure.
    long Read(uint8_t* buffer, size_t capacity) {
        for (;;) {
            ssize_t got = read(fd_, buffer, capacity);
            if (got >= 0 || errno != EINTR) {
                return static_cast<long>(got);
            }
        }
    }

  private:
    int fd_ = -1;
    struct stat st_ {};
};

} // namespace

int32_t WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp = path + ".tmp";
    if (!Step()) {
        return kTokenWriteFailed;
    }
    // A stale temporary file goes first (a hard link there loses only its name); the new one is
    // made by exclusive creation, so nothing planted in between is written through.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kTokenWriteFailed;
    }
    bool ok = fchmod(fd, 0600) == 0 && Step(); // the umask must not widen it either way
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && Step() && fsync(fd) == 0;
    bool closed = Step();
    ok = close(fd) == 0 && ok && closed;
    ok = ok && Step() && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return kTokenWriteFailed;
    }
    // Make the rename itself durable.
    size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    if (!Step()) {
        return kTokenWriteFailed;
    }
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return kOk;
}

CTokenLock::~CTokenLock() {
    if (fd_ >= 0) {
        platform::UnlockFile(fd_);
        close(fd_);
    }
}

int32_t CTokenLock::Acquire(const std::string& folder) {
    std::string path = LockPath(folder);
    // O_NONBLOCK: a FIFO at the name must not hold the call at its open.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A lock made by someone else in a folder we may not write still locks.
        fd = open(path.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) {
        return errno == ELOOP || errno == EISDIR || errno == ENXIO ? kTokenDamaged
                                                                   : kTokenLockFailed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kTokenDamaged;
    }
    if (platform::LockFileUntil(fd, platform::ELockMode::kExclusive, LockDeadline()) !=
        platform::ELockResult::kLocked) {
        close(fd);
        return kTokenLockFailed;
    }
    fd_ = fd;
    return kOk;
}

CAttemptSlot::~CAttemptSlot() {
    if (fd_ >= 0) {
        close(fd_); // an open file description's locks go with it
    }
}

namespace {

int OpenLockFileForSlots(const std::string& folder) {
    const int fd =
        open(CTokenLock::LockPath(folder).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Locks of the open file description (not of the process): two threads with their own
// descriptors exclude each other as two processes do.
bool TryLockSlot(int fd, unsigned slot, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(1 + slot);
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

bool CAttemptSlot::Take(const std::string& folder, unsigned slots) {
    if (fd_ >= 0) {
        return true;
    }
    const int fd = OpenLockFileForSlots(folder);
    if (fd < 0) {
        return false;
    }
    for (unsigned slot = 0; slot < slots; ++slot) {
        if (TryLockSlot(fd, slot, F_WRLCK)) {
            fd_ = fd;
            return true;
        }
    }
    close(fd);
    return false;
}

bool CAttemptSlot::IsTaken() const { return fd_ >= 0; }

int CAttemptSlot::CountHeld(const std::string& folder, unsigned slots) {
    const int fd = OpenLockFileForSlots(folder);
    if (fd < 0) {
        return -1;
    }
    int held = 0;
    for (unsigned slot = 0; slot < slots; ++slot) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(1 + slot);
        lock.l_len = 1;
        if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
            ++held;
        }
    }
    close(fd);
    return held;
}

#endif

namespace {

// Appends the rest of the file to bytes.
CReadResult ReadRest(CReadFile& file, std::vector<uint8_t>* bytes) {
    uint8_t chunk[4096];
    for (;;) {
        long got = file.Read(chunk, sizeof chunk);
        if (got < 0) {
            return CReadResult::kFailed;
        }
        if (got == 0) {
            return CReadResult::kOk;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
        // Checked after each chunk, so an endless or huge file costs at most one chunk beyond the
        // limit in memory. A file of exactly 1048576 bytes still passes.
        if (bytes->size() > kMaxFileSize) {
            return CReadResult::kFailed;
        }
    }
}

// Checks run from cheap to costly, and payload is assigned only when all have passed. For a
// payload of 3 bytes the file has 51: the stored size must equal 51 - 48, and the digest covers
// the first 19 bytes and is found at offset 19.
int32_t DecodeRecordBytes(const uint8_t* file, size_t fileSize, const char (&kind)[5],
                          uint16_t maxVersion, uint16_t* version, std::vector<uint8_t>* payload) {
    if (fileSize < kHeaderSize + kDigestSize || std::memcmp(file, "VNSD", 4) != 0 ||
        std::memcmp(file + 4, kind, 4) != 0) {
        return kTokenDamaged;
    }
    uint32_t size = GetU32(file + 12);
    // The length check above keeps this subtraction from wrapping below zero, and the equality
    // keeps the offsets below within the file.
    if (size != fileSize - kHeaderSize - kDigestSize) {
        return kTokenDamaged;
    }
    uint8_t digest[kDigestSize];
    Sha256(file, kHeaderSize + size, digest);
    if (std::memcmp(digest, file + kHeaderSize + size, kDigestSize) != 0) {
        return kTokenDamaged;
    }
    *version = static_cast<uint16_t>(file[8] | (file[9] << 8));
    // Judged only after the digest: a flipped bit in the version field is then reported as damage,
    // not as a newer token. Version 0 is never valid.
    if (*version == 0 || *version > maxVersion) {
        return kTokenVersionUnsupported;
    }
    payload->assign(file + kHeaderSize, file + kHeaderSize + size);
    return kOk;
}

} // namespace

CReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    CReadFile file;
    CReadResult r = file.Open(path);
    return r == CReadResult::kOk ? ReadRest(file, bytes) : r;
}

// The array type of kind admits exactly four letters and the terminating zero, which is not
// written.
std::vector<uint8_t> EncodeRecord(const char (&kind)[5], uint16_t version,
                                  const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + payload.size() + kDigestSize);
    for (char c : {'V', 'N', 'S', 'D', kind[0], kind[1], kind[2], kind[3]}) {
        out.push_back(static_cast<uint8_t>(c));
    }
    out.push_back(static_cast<uint8_t>(version));
    out.push_back(static_cast<uint8_t>(version >> 8));
    out.push_back(0);
    out.push_back(0);
    PutU32(&out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    uint8_t digest[kDigestSize];
    // Must come after the payload is appended and before the digest is: it covers everything
    // written so far, header included.
    Sha256(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + kDigestSize);
    return out;
}

int32_t DecodeRecord(const std::vector<uint8_t>& file, const char (&kind)[5], uint16_t maxVersion,
                     uint16_t* version, std::vector<uint8_t>* payload) {
    return DecodeRecordBytes(file.data(), file.size(), kind, maxVersion, version, payload);
}

namespace {

enum class COwnership { kAnyOwner, kOwnSingleLink };

int32_t OpenTokenFile(CReadFile& file, const std::string& path, COwnership ownership) {
    switch (file.Open(path)) {
    case CReadResult::kMissing:
        return kTokenIncomplete;
    case CReadResult::kFailed:
        return kTokenDamaged;
    case CReadResult::kOk:
        break;
    }
    // Whoever may write it could put in a consistent key and certificate of their own.
    if (file.IsWritableByOthers()) {
        return kTokenPermissions;
    }
    if (ownership == COwnership::kOwnSingleLink && !file.IsOwnSingleLink()) {
        return kTokenPermissions;
    }
    return kOk;
}

int32_t ReadRecord(const std::string& path, COwnership ownership, const char (&kind)[5],
                   uint16_t maxVersion, uint16_t* version, std::vector<uint8_t>* payload) {
    CReadFile file;
    int32_t r = OpenTokenFile(file, path, ownership);
    if (r != kOk) {
        return r;
    }
    // Token files are small regular files: one read into a buffer larger than any of them takes
    // the whole file, and a read that leaves room is its end, so no second read is needed to
    // see the end. Only a file too large to be ours goes on in the loop.
    uint8_t first[kSingleReadSize];
    long got = file.Read(first, sizeof first);
    if (got < 0) {
        return kTokenDamaged;
    }
    if (static_cast<size_t>(got) < sizeof first) {
        return DecodeRecordBytes(first, static_cast<size_t>(got), kind, maxVersion, version,
                                 payload);
    }
    std::vector<uint8_t> bytes(first, first + got);
    if (ReadRest(file, &bytes) != CReadResult::kOk) {
        return kTokenDamaged;
    }
    return DecodeRecordBytes(bytes.data(), bytes.size(), kind, maxVersion, version, payload);
}

} // namespace

int32_t CheckTokenFile(const std::string& path) {
    CReadFile file;
    return OpenTokenFile(file, path, COwnership::kAnyOwner);
}

int32_t ReadRecordFile(const std::string& path, const char (&kind)[5], uint16_t maxVersion,
                       uint16_t* version, std::vector<uint8_t>* payload) {
    return ReadRecord(path, COwnership::kAnyOwner, kind, maxVersion, version, payload);
}

int32_t ReadOwnRecordFile(const std::string& path, const char (&kind)[5], uint16_t maxVersion,
                          uint16_t* version, std::vector<uint8_t>* payload) {
    return ReadRecord(path, COwnership::kOwnSingleLink, kind, maxVersion, version, payload);
}

int32_t WriteRecordFile(const std::string& path, const char (&kind)[5], uint16_t version,
                        const std::vector<uint8_t>& payload) {
    return WriteFileAtomically(path, EncodeRecord(kind, version, payload));
}

void CByteWriter::U32(uint32_t v) { PutU32(&out_, v); }

// Puts the length in front, which is how CByteReader::Bytes finds the end: the text "ab" becomes
// 02 00 00 00 61 62. Fields carry no tag, so they must be read in the order they were written.
void CByteWriter::Bytes(const uint8_t* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    out_.insert(out_.end(), data, data + size);
}

void CByteWriter::Text(const std::string& s) {
    Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

bool CByteReader::U32(uint32_t* v) {
    // pos_ never passes the end, so the subtraction cannot wrap; pos_ + 4 is not formed before the
    // check.
    if (in_.size() - pos_ < 4) {
        return false;
    }
    *v = GetU32(in_.data() + pos_);
    pos_ += 4;
    return true;
}

bool CByteReader::Bytes(std::vector<uint8_t>* data, size_t maxSize) {
    uint32_t size = 0;
    // The stored size is compared with the caller's limit and with the bytes left before anything
    // is allocated. On failure the position may already be past the length field, so the reader
    // should not be used further. A size of 0 is accepted, which is why Load tests for an empty
    // certificate itself.
    if (!U32(&size) || size > maxSize || in_.size() - pos_ < size) {
        return false;
    }
    data->assign(in_.begin() + pos_, in_.begin() + pos_ + size);
    pos_ += size;
    return true;
}

bool CByteReader::Text(std::string* s, size_t maxSize) {
    std::vector<uint8_t> bytes;
    if (!Bytes(&bytes, maxSize)) {
        return false;
    }
    s->assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace varnotte::softdevice
