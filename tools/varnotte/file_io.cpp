/*
 * Reads and writes whole files for the commands, with "-" standing for the standard streams.
 * Fallible operations return false and put a complete message in *problem. A write goes to a
 * temporary file in the target's folder, is flushed, and only then takes the target's name by a
 * rename, or by a hard link where an existing file must be kept. Since later calls can overwrite
 * errno, error codes are saved before any cleanup that comes ahead of the message. On Windows the
 * names are converted from UTF-8 and passed to the wide-character calls.
 */
#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace varnotte {

namespace {

std::string Reason(int error) { return std::strerror(error); }

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
    // MultiByteToWideChar reports an input length of 0 as an error, so the empty name is answered
    // here.
    if (utf8.empty()) {
        return std::wstring();
    }
    // The first call only measures; the second fills a string of exactly that many units. If
    // measuring fails, the result is an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    }
    return wide;
}
#endif

#ifdef _WIN32
std::string SystemReason(DWORD error) {
    char buffer[512] = {0};
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    // System messages usually end in a full stop and a line break, which would spoil the sentence
    // they are put into. If no text was found, the number stands in for it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "system error " + std::to_string(error) : text;
}
#endif

// A name beside path that no other writer (thread or process) picks at the same time.
std::string TemporaryName(const std::string& path) {
    // The process id separates processes and the atomic counter separates calls within one, across
    // threads too.
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    long pid = static_cast<long>(_getpid());
#else
    long pid = static_cast<long>(::getpid());
#endif
    // For process 4711 the first name for "a.xml" is "a.xml.4711-0.varnotte-tmp". Staying in the
    // target's folder keeps the later rename within one file system.
    return path + "." + std::to_string(pid) + "-" + std::to_string(counter++) + ".varnotte-tmp";
}

// Renames temporary to path unless a file stands there; *error: the system's reason.
bool RenameNoReplace(const std::string& temporary, const std::string& path, std::string* error) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the system itself refuses a taken name, so no separate
    // check is needed that another writer could slip past.
    if (MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        DWORD lastError = GetLastError();
        *error = lastError == ERROR_ALREADY_EXISTS || lastError == ERROR_FILE_EXISTS
                     ? "it exists"
                     : SystemReason(lastError);
        return false;
    }
    return true;
#else
    // A hard link fails when the name is taken, which a rename would silently replace.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    // Saved at once, because the stat inside PathKind can overwrite errno.
    int linkError = errno;
    if (linkError == EEXIST) {
        *error = "it exists";
        return false;
    }
    // File systems without hard links: the check and the rename are then two steps.
    if (PathKind(path) != 0) {
        *error = "it exists";
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = Reason(errno);
        return false;
    }
    return true;
#endif
}

// fread returns 0 both at the end and on an error, so ferror decides the result. After a failure
// bytes holds what was read until then.
bool ReadStream(std::FILE* in, std::string* bytes) {
    char buffer[65536];
    std::size_t n = 0;
    bytes->clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes->append(buffer, n);
    }
    return !std::ferror(in);
}

} // namespace

std::string ShownPath(const std::string& path, bool isOutput) {
    if (IsStandardStream(path)) {
        return isOutput ? "standard output" : "standard input";
    }
    return path;
}

// stat follows symbolic links, so a link to a folder gives 2 and a dangling link 0. Any other
// failure to look the name up, such as a denied folder on the way, gives 0 as well.
int PathKind(const std::string& path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return S_ISDIR(info.st_mode) ? 2 : 1;
#endif
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool MakeFolder(const std::string& path, std::string* problem) {
    int kind = PathKind(path);
    if (kind == 2) {
        return true;
    }
    if (kind == 1) {
        *problem = "cannot make " + path + ": a file of that name is there";
        return false;
    }
    errno = 0;
#ifdef _WIN32
    int r = _wmkdir(Wide(path).c_str());
#else
    int r = ::mkdir(path.c_str(), 0777);
#endif
    // Another process can make the folder between the first check and this call; EEXIST with a
    // folder in place therefore counts as success.
    if (r != 0 && !(errno == EEXIST && PathKind(path) == 2)) {
        *problem = "cannot make " + path + ": " + Reason(errno);
        return false;
    }
    return true;
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
    _wremove(Wide(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem) {
    if (IsStandardStream(path)) {
#ifdef _WIN32
        // Text mode would turn CR LF into LF and stop at a 0x1A byte; the caller needs the bytes
        // as they are.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (!ReadStream(stdin, bytes)) {
            *problem = "cannot read standard input: " + Reason(errno);
            return false;
        }
        return true;
    }
    // On POSIX, opening a folder for reading can succeed and fail only at the first read, so it is
    // caught here with a clearer message.
    if (PathKind(path) == 2) {
        *problem = "cannot read " + path + ": it is a folder, not a file";
        return false;
    }
    errno = 0;
    std::FILE* in = OpenFile(path, "rb");
    if (in == nullptr) {
        *problem = "cannot read " + path + ": " + Reason(errno);
        return false;
    }
    bool ok = ReadStream(in, bytes);
    // fclose may change errno, so the reason for a failed read is kept first.
    int error = errno;
    std::fclose(in);
    if (!ok) {
        *problem = "cannot read " + path + ": " + Reason(error);
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes, std::string* problem,
                    bool replaceExisting) {
    if (IsStandardStream(path)) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // A short fwrite sets the stream's error flag, so this one test covers both the write and
        // the flush.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *problem = "cannot write standard output: " + Reason(errno);
            return false;
        }
        return true;
    }
    if (PathKind(path) == 2) {
        *problem = "cannot write " + path + ": it is a folder";
        return false;
    }
    const std::string temporary = TemporaryName(path);
    errno = 0;
    std::FILE* out = OpenFile(temporary, "wb");
    if (out == nullptr) {
        *problem = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
#ifndef _WIN32
    // fflush hands the bytes to the system and fsync sends them on to the disk; both come before
    // the rename, so that the target's name does not go to contents that are not yet stored.
    written = written && ::fsync(fileno(out)) == 0;
#endif
    int error = errno;
    // fclose stands first in the expression so that it runs even when the write has failed; its
    // own failure also counts, since closing can report a late write error.
    written = std::fclose(out) == 0 && written;
    if (!written) {
        RemoveFile(temporary);
        *problem = "cannot write " + path + ": " + Reason(error != 0 ? error : errno);
        return false;
    }
    // The temporary file is complete by now. If the name is taken, only the copy is removed and
    // the existing file stays untouched.
    if (!replaceExisting) {
        std::string reason;
        if (!RenameNoReplace(temporary, path, &reason)) {
            RemoveFile(temporary);
            *problem = "cannot write " + path + ": " + reason;
            return false;
        }
        return true;
    }
#ifdef _WIN32
    if (MoveFileExW(Wide(temporary).c_str(), Wide(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DWORD lastError = GetLastError();
        RemoveFile(temporary);
        *problem = "cannot write " + path + ": " + SystemReason(lastError);
        return false;
    }
#else
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // RemoveFile can overwrite errno, so the rename's error is taken first.
        error = errno;
        RemoveFile(temporary);
        *problem = "cannot write " + path + ": " + Reason(error);
        return false;
    }
#endif
    return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (IsStandardStream(a) || IsStandardStream(b)) {
        return false;
    }
#ifdef _WIN32
    wchar_t fullA[MAX_PATH] = {0};
    wchar_t fullB[MAX_PATH] = {0};
    if (GetFullPathNameW(Wide(a).c_str(), MAX_PATH, fullA, nullptr) == 0 ||
        GetFullPathNameW(Wide(b).c_str(), MAX_PATH, fullB, nullptr) == 0) {
        return false;
    }
    // Compares full names, not the files behind them, so a second hard link to the same file
    // counts as a different file here.
    return PathKind(a) == 1 && _wcsicmp(fullA, fullB) == 0;
#else
    struct stat infoA;
    struct stat infoB;
    // Device and inode together identify a file, so hard links and symbolic links to it are
    // recognised.
    return ::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0 &&
           infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
#endif
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        // A bare "C:a.xml" lies in the current folder of drive C, which is written "C:".
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    // "C:\a.xml" lies in "C:\", "\a.xml" in "\".
    bool isRoot = cut == 0 || (cut == 2 && path[1] == ':');
    return path.substr(0, isRoot ? cut + 1 : cut);
#else
    std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) {
        return ".";
    }
    // "/a.xml" lies in "/", where cutting at the slash would leave an empty name; "d/a.xml" lies
    // in "d".
    return cut == 0 ? "/" : path.substr(0, cut);
#endif
}

bool CanCreateFileIn(const std::string& folder, std::string* problem) {
    int kind = PathKind(folder);
    if (kind != 2) {
        *problem = "cannot write in " + folder + ": " +
                   (kind == 0 ? "no such folder" : "it is not a folder");
        return false;
    }
    // folder is not empty here, because an empty name has no PathKind of 2; back() relies on that.
    std::string separator = folder.back() == '/' || folder.back() == '\\' ? "" : "/";
    const std::string probe = TemporaryName(folder + separator + ".probe");
    errno = 0;
#ifdef _WIN32
    int fd = _wopen(Wide(probe).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0600);
#else
    // Really creating a file also detects what permission bits do not show, such as a read-only
    // file system. O_EXCL makes the call fail rather than open a file that already has the probe's
    // name.
    int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
#endif
    if (fd < 0) {
        *problem = "cannot write in " + folder + ": " + Reason(errno);
        return false;
    }
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    RemoveFile(probe);
    return true;
}

} // namespace varnotte
