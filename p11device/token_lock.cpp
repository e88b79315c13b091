#include "p11device/token_lock.h"

#include "devicecore/digest_random.h"
#include "devicecore/secure_memory.h"
#include "p11device/p11_codes.h"
#include "platform/file_lock.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
// The shell's header needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on
#else
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnotte::p11device {

using namespace varnotte::devicecore;

namespace {

// The module start lock (token_lock.h): its file beside the tokens' lock files, and how long
// either side waits for it.
const char kStartLockName[] = "module-start.lock";
constexpr std::chrono::milliseconds kStartWait{2000};

#ifdef _WIN32
using CFileHandle = HANDLE;
const CFileHandle kNoFile = INVALID_HANDLE_VALUE;
using CPath = std::wstring;

std::string Utf8(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    }
    return text;
}

CPath Join(const CPath& folder, const std::string& name) {
    return folder + L"\\" + std::wstring(name.begin(), name.end());
}

// A folder of ours: made when missing, and a real folder, never a link or junction to one.
bool MakeOwnFolder(const CPath& path, std::string* detail) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *detail = Utf8(path) + ": cannot be made (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *detail = Utf8(path) + ": not a folder of its own (a file, a link or a junction)";
        return false;
    }
    return true;
}

// The user's local application data folder (FOLDERID_LocalAppData), from the shell, loaded
// only here: a host that never signs with a token keeps shell32 and ole32 out of its process.
bool LocalAppData(CPath* folder) {
    static const GUID kLocalAppData = {
        0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
    using CGetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    using CTaskMemFree = void(WINAPI*)(LPVOID);
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    HMODULE ole = LoadLibraryW(L"ole32.dll");
    FARPROC getPath = shell != nullptr ? GetProcAddress(shell, "SHGetKnownFolderPath") : nullptr;
    FARPROC freeProc = ole != nullptr ? GetProcAddress(ole, "CoTaskMemFree") : nullptr;
    bool found = false;
    if (getPath != nullptr && freeProc != nullptr) {
        CGetKnownFolderPath get = nullptr;
        CTaskMemFree release = nullptr;
        std::memcpy(&get, &getPath, sizeof get);
        std::memcpy(&release, &freeProc, sizeof release);
        PWSTR base = nullptr;
        if (SUCCEEDED(get(kLocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr) {
            *folder = base;
            found = true;
        }
        release(base);
    }
    if (ole != nullptr) {
        FreeLibrary(ole);
    }
    if (shell != nullptr) {
        FreeLibrary(shell);
    }
    return found;
}

bool LockFolderPath(CPath* folder, std::string* detail) {
    CPath path;
    if (!LocalAppData(&path)) {
        *detail = "the user's local application data folder is unknown";
        return false;
    }
    path += L"\\Varnotte";
    if (!MakeOwnFolder(path, detail)) {
        return false;
    }
    path += L"\\locks";
    if (!MakeOwnFolder(path, detail)) {
        return false;
    }
    *folder = path;
    return true;
}

bool OpenLockFile(const CPath& path, CFileHandle* file, std::string* detail) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *detail = Utf8(path) + ": cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(h);
        *detail = Utf8(path) + ": not a plain file";
        return false;
    }
    *file = h;
    return true;
}

void CloseLockFile(CFileHandle file) {
    platform::UnlockFile(file);
    CloseHandle(file);
}
#else
using CFileHandle = int;
const CFileHandle kNoFile = -1;
using CPath = std::string;

const std::string& Utf8(const std::string& path) { return path; }

CPath Join(const CPath& folder, const std::string& name) { return folder + "/" + name; }

// A folder of ours: made 0700 when missing; a real folder (never a link), owned by this user,
// and open to no one else.
bool MakeOwnFolder(const CPath& path, std::string* detail) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *detail = path + ": cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *detail = path + ": not a folder (a file or a symbolic link)";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *detail = path + ": owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
                  std::to_string(geteuid()) + ")";
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        *detail = path + ": open to other users and cannot be made 0700";
        return false;
    }
    return true;
}

bool LockFolderUnder(const std::string& home, CPath* folder, std::string* detail);

// From the user database, not from HOME, XDG_RUNTIME_DIR or TMPDIR: every process of the user
// (a service, cron, a login shell) finds the same folder.
bool LockFolderPath(CPath* folder, std::string* detail) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        *detail = "user " + std::to_string(geteuid()) + " has no home folder";
        return false;
    }
    return LockFolderUnder(found->pw_dir, folder, detail);
}

bool LockFolderUnder(const std::string& home, CPath* folder, std::string* detail) {
    struct stat st {};
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *detail =
            home + ": the home folder of user " + std::to_string(geteuid()) + " does not exist";
        return false;
    }
    // ~/.cache may be the user's own link (to a faster disk): only our own levels are checked.
    std::string cache = home + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        *detail = cache + ": cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    std::string path = cache + "/varnotte";
    if (!MakeOwnFolder(path, detail)) {
        return false;
    }
    path += "/locks";
    if (!MakeOwnFolder(path, detail)) {
        return false;
    }
    *folder = path;
    return true;
}

bool OpenLockFile(const CPath& path, CFileHandle* file, std::string* detail) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *detail = path + ": cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        *detail = path + ": not a plain file of this user";
        return false;
    }
    *file = fd;
    return true;
}

void CloseLockFile(CFileHandle file) {
    platform::UnlockFile(file);
    close(file);
}
#endif

std::string LockFileName(const std::string& identity) {
    uint8_t digest[32];
    DigestOf(CDigestKind::kSha256, identity.data(), identity.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (uint8_t b : digest) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name + ".lock";
}

// The process's holds: one open lock file per token, shared by the process's threads.
struct CHeld {
    CFileHandle file = kNoFile;
    CFileHandle startFile = kNoFile; // the module start lock, shared; kNoFile when not had
    int holders = 0;
    bool isAcquiring = false; // a thread waits for the file lock; the others wait for it
};

struct CHolds {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, CHeld> byName;
};

CHolds& Holds() {
    static CHolds* holds = new CHolds; // never destroyed: a host's thread may release at exit
    return *holds;
}

// The lock folder, made and checked once per process (and user), and again when its lock file
// cannot be opened (the folder removed meanwhile): the user database is read from a file, and
// every signing takes the lock twice.
bool CheckedLockFolder(CPath* folder, std::string* detail, bool isAgain) {
    static std::mutex mutex;
    static CPath checked;
#ifdef _WIN32
    const int user = 0;
#else
    const int user = static_cast<int>(geteuid());
#endif
    static int checkedUser = -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (checked.empty() || checkedUser != user || isAgain) {
        CPath path;
        if (!LockFolderPath(&path, detail)) {
            return false;
        }
        checked = path;
        checkedUser = user;
    }
    *folder = checked;
    return true;
}

// Takes the file lock (shared or alone), polling until the deadline. kOk, kP11LoginBusy or
// kP11LockFolderUnusable.
int32_t LockFile(const std::string& name, bool isShared,
                 std::chrono::steady_clock::time_point deadline, CFileHandle* file,
                 std::string* detail) {
    CPath folder;
    CFileHandle f = kNoFile;
    if (!CheckedLockFolder(&folder, detail, false) ||
        (!OpenLockFile(Join(folder, name), &f, detail) &&
         (!CheckedLockFolder(&folder, detail, true) ||
          !OpenLockFile(Join(folder, name), &f, detail)))) {
        return kP11LockFolderUnusable;
    }
    const platform::ELockResult result = platform::LockFileUntil(
        f, isShared ? platform::ELockMode::kShared : platform::ELockMode::kExclusive, deadline);
    if (result == platform::ELockResult::kLocked) {
        *file = f;
        return 0;
    }
    CloseLockFile(f);
    if (result == platform::ELockResult::kFailed) {
        *detail = Utf8(Join(folder, name)) + ": cannot be locked";
        return kP11LockFolderUnusable;
    }
    return kP11LoginBusy;
}

} // namespace

bool WithModuleStartLock(const std::function<void()>& start) {
    CFileHandle file = kNoFile;
    std::string ignored;
    const bool isHeld =
        LockFile(kStartLockName, false, std::chrono::steady_clock::now() + kStartWait, &file,
                 &ignored) == 0;
    start();
    if (isHeld) {
        CloseLockFile(file);
    }
    return isHeld;
}

std::string TokenIdentity(const CK_TOKEN_INFO& info) {
    std::string identity;
    identity.append(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
    identity.append(reinterpret_cast<const char*>(info.model), sizeof info.model);
    identity.append(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    identity.append(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return identity;
}

int32_t TokenLockFolder(std::string* folder, std::string* detail) {
    CPath path;
    if (!LockFolderPath(&path, detail)) {
        return kP11LockFolderUnusable;
    }
    *folder = Utf8(path);
    return 0;
}

#ifndef _WIN32
int32_t TokenLockFolderUnder(const std::string& home, std::string* folder, std::string* detail) {
    return LockFolderUnder(home, folder, detail) ? 0 : static_cast<int32_t>(kP11LockFolderUnusable);
}
#endif

int32_t CTokenLock::Acquire(const std::string& identity, std::chrono::milliseconds wait,
                            std::string* detail) {
    Release();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string name = LockFileName(identity);
    CHolds& holds = Holds();
    std::unique_lock<std::mutex> lock(holds.mutex);
    if (!holds.changed.wait_until(lock, deadline,
                                  [&] { return !holds.byName[name].isAcquiring; })) {
        return kP11LoginBusy;
    }
    CHeld& held = holds.byName[name];
    if (held.holders > 0) {
        ++held.holders;
        name_ = name;
        return 0;
    }
    held.isAcquiring = true;
    lock.unlock();
    CFileHandle file = kNoFile;
    int32_t r = LockFile(name, false, deadline, &file, detail);
    // After the token's lock, never before: a process waiting for the token must not keep a
    // module start-up waiting. Not had in time (a start-up that hangs), the token is used all
    // the same, as before there was a start lock.
    CFileHandle startFile = kNoFile;
    std::string ignored;
    if (r == 0 && LockFile(kStartLockName, true, std::chrono::steady_clock::now() + kStartWait,
                           &startFile, &ignored) != 0) {
        startFile = kNoFile;
    }
    lock.lock();
    CHeld& after = holds.byName[name];
    after.isAcquiring = false;
    if (r == 0) {
        after.file = file;
        after.startFile = startFile;
        after.holders = 1;
        name_ = name;
    } else {
        holds.byName.erase(name);
    }
    lock.unlock();
    holds.changed.notify_all();
    return r;
}

void CTokenLock::Release() {
    if (name_.empty()) {
        return;
    }
    CHolds& holds = Holds();
    {
        std::lock_guard<std::mutex> lock(holds.mutex);
        auto found = holds.byName.find(name_);
        if (found != holds.byName.end() && --found->second.holders == 0) {
            if (found->second.startFile != kNoFile) {
                CloseLockFile(found->second.startFile);
            }
            CloseLockFile(found->second.file);
            holds.byName.erase(found);
        }
    }
    name_.clear();
    holds.changed.notify_all();
}

} // namespace varnotte::p11device
