// Paths, folders, local date and the exclusive append-only file on Windows (ANSI calls).
#include "platform/platform.h"

#include <windows.h>

namespace varnotte::platform {

char PathSeparator() { return '\\'; }

// GetModuleFileNameA returns the length without the terminator when the path fits, so only a
// length below the buffer size proves it complete. The buffer doubles from 1024 to 32768 bytes; if
// the path is still cut at 32768, the result is empty, as it is when the call fails.
std::string ExecutablePath() {
    // NULL: the host process's executable, not this module. A result equal to the buffer size
    // means the path was cut: grow until it fits.
    std::string buffer(1024, '\0');
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= 32768) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Walked in the ANSI code page: the trail byte of a double-byte character may equal '\\'.
std::string FolderOfPath(const std::string& path) {
    std::size_t end = 0; // one past the last separator seen
    for (std::size_t pos = 0; pos < path.size();) {
        // A pair such as 0x81 0x5C, where 0x81 is a lead byte, is skipped whole, so its 0x5C never
        // moves end. A lead byte that ends the path has no partner and is stepped over as a single
        // byte.
        if (IsDBCSLeadByte(static_cast<BYTE>(path[pos])) && pos + 1 < path.size()) {
            pos += 2;
            continue;
        }
        if (path[pos] == '\\') {
            end = pos + 1;
        }
        ++pos;
    }
    // With no separator end is still 0 and the result is empty; "C:\a\b.exe" gives "C:\a\".
    return path.substr(0, end);
}

// True for a folder as well as a file, since only the presence of attributes is tested.
bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolder(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string LocalDateYmd() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    char text[64] = {};
    // Zero padding keeps the fields at fixed widths: month 3 becomes "03", so names sort by date.
    wsprintfA(text, "%04u%02u%02u", local.wYear, local.wMonth, local.wDay);
    return text;
}

namespace {

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself when there is one:
// such a handle is refused.
bool IsReparsePoint(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    // A handle that cannot be queried counts as a link, so a failed check refuses the file or
    // folder instead of letting it through.
    return !GetFileInformationByHandle(handle, &info) ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Held without FILE_SHARE_DELETE: nobody can rename or remove the folder meanwhile.
HANDLE OpenFolderHandle(const std::string& path) {
    // CreateFileA gives a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE folder =
        CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, flags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        // Failure becomes nullptr here because the classes in this file use a null handle_ to mean
        // "not open".
        return nullptr;
    }
    if (!IsFolder(folder) || IsReparsePoint(folder)) {
        CloseHandle(folder);
        // Set after CloseHandle so that callers read this code and not a leftover one. It differs
        // from ERROR_FILE_NOT_FOUND, so OpenChild does not try to create a folder where a file or
        // link stands.
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    return folder;
}

// Share mode 0 makes the open fail with a sharing violation while anyone else has the file open;
// ExclusiveAppendFile::Open builds its lock on that. Returns nullptr on failure, with the reason
// left in GetLastError.
HANDLE OpenFileNoLink(const std::string& path, DWORD access, DWORD disposition) {
    HANDLE file = CreateFileA(path.c_str(), access, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (IsReparsePoint(file)) {
        CloseHandle(file);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    return file;
}

} // namespace

CFolder::~CFolder() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool CFolder::OpenChild(const std::string& parentPath, const std::string& name, bool create) {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    // The parent's own path is followed; only the folder opened here must be no reparse point.
    std::string path = parentPath;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    path += name;
    handle_ = OpenFolderHandle(path);
    // ERROR_FILE_NOT_FOUND means only the last part is missing; a missing parent gives
    // ERROR_PATH_NOT_FOUND, so at most one level is created. The second open repeats the folder
    // and link checks, because whatever a concurrent call put there has not been checked yet.
    if (handle_ == nullptr && create && GetLastError() == ERROR_FILE_NOT_FOUND &&
        (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) {
        handle_ = OpenFolderHandle(path);
    }
    // Set even when the open failed; users of path_ test handle_ first.
    path_ = path + '\\';
    return handle_ != nullptr;
}

bool CFolder::OpenChild(const CFolder& parent, const std::string& name, bool create) {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    if (parent.handle_ == nullptr) {
        return false;
    }
    // parent.path_ already ends in a separator, so the name is simply appended.
    const std::string path = parent.path_ + name;
    handle_ = OpenFolderHandle(path);
    if (handle_ == nullptr && create && GetLastError() == ERROR_FILE_NOT_FOUND &&
        (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) {
        handle_ = OpenFolderHandle(path);
    }
    path_ = path + '\\';
    return handle_ != nullptr;
}

bool CFolder::IsOpen() const { return handle_ != nullptr; }

bool CFolder::ReadSmallFile(const std::string& name, std::size_t maxBytes,
                            std::string* bytes) const {
    if (handle_ == nullptr) {
        return false;
    }
    HANDLE file = OpenFileNoLink(path_ + name, GENERIC_READ, OPEN_EXISTING);
    if (file == nullptr) {
        return false;
    }
    // One byte more than allowed is requested, so an oversized file shows itself without a size
    // query: with maxBytes 10, a file of 25 bytes yields got = 11 and the call returns false.
    bytes->assign(maxBytes + 1, '\0');
    DWORD got = 0;
    const bool isRead =
        ::ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &got, nullptr);
    CloseHandle(file);
    bytes->resize(isRead ? got : 0);
    return isRead && got <= maxBytes;
}

CFolder::WriteResult CFolder::WriteNewFile(const std::string& name, const std::string& bytes,
                                           bool isReplacing) const {
    if (handle_ == nullptr) {
        return WriteResult::kFailed;
    }
    HANDLE file =
        OpenFileNoLink(path_ + name, GENERIC_WRITE, isReplacing ? OPEN_ALWAYS : CREATE_NEW);
    if (file == nullptr) {
        return GetLastError() == ERROR_FILE_EXISTS && !isReplacing ? WriteResult::kExists
                                                                   : WriteResult::kFailed;
    }
    DWORD written = 0;
    const bool isWritten =
        SetEndOfFile(file) &&
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    // CloseHandle comes first in the condition so that the handle is released whether or not the
    // write worked.
    return CloseHandle(file) && isWritten ? WriteResult::kWritten : WriteResult::kFailed;
}

// DeleteFileA on a symbolic link removes the link and not its target, so no link check is needed
// here.
bool CFolder::RemoveFile(const std::string& name) const {
    return handle_ != nullptr &&
           (DeleteFileA((path_ + name).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
}

ExclusiveAppendFile::~ExclusiveAppendFile() { Close(); }

bool ExclusiveAppendFile::Open(const std::string& path, unsigned waitMilliseconds,
                               bool* isFolderMissing) {
    Close();
    if (isFolderMissing != nullptr) {
        *isFolderMissing = false;
    }
    // Share mode 0: no other opener while we hold it. Only a sharing violation is worth
    // waiting for; any other failure will not go away.
    const DWORD start = GetTickCount();
    DWORD pause = 0;
    for (;;) {
        // OPEN_ALWAYS creates a missing file, so a path error below points to the folder.
        HANDLE file = OpenFileNoLink(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
        if (file != nullptr) {
            handle_ = file;
            return true;
        }
        // Saved at once, before later calls can overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND && isFolderMissing != nullptr) {
            *isFolderMissing = true;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. With waitMilliseconds 0 the file is tried exactly once.
        if (error != ERROR_SHARING_VIOLATION || GetTickCount() - start >= waitMilliseconds) {
            return false;
        }
        Sleep(pause);
        // The pauses run 0, 1, 2, 4, 8 and then stay at 8 ms; Sleep(0) merely yields the time
        // slice, for a holder that is almost done.
        if (pause < 8) {
            pause = pause == 0 ? 1 : pause * 2;
        }
    }
}

bool ExclusiveAppendFile::Open(const CFolder& folder, const std::string& name,
                               unsigned waitMilliseconds) {
    Close();
    // The caller's folder object must stay open during this call, since its handle is what keeps
    // path_ naming the folder that was checked.
    return folder.handle_ != nullptr && Open(folder.path_ + name, waitMilliseconds);
}

bool ExclusiveAppendFile::Size(unsigned long long* size) const {
    LARGE_INTEGER bytes;
    if (handle_ == nullptr || !GetFileSizeEx(handle_, &bytes)) {
        return false;
    }
    *size = static_cast<unsigned long long>(bytes.QuadPart);
    return true;
}

bool ExclusiveAppendFile::CutTo(unsigned long long size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile acts at the file pointer, hence the move first. The pointer stays there
    // afterwards, which does no harm because Append seeks to the end itself.
    return handle_ != nullptr && SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(handle_);
}

bool ExclusiveAppendFile::Append(const char* bytes, std::size_t size) {
    if (handle_ == nullptr) {
        return false;
    }
    LARGE_INTEGER zero = {};
    LARGE_INTEGER start = {};
    // Moving to the end also reports the old length in start, the point to cut back to if a write
    // fails.
    if (!SetFilePointerEx(handle_, zero, &start, FILE_END)) {
        return false;
    }
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 0x40000000
        // bytes: 0x50000000 bytes take a piece of 0x40000000 and one of 0x10000000. Size 0 writes
        // nothing and succeeds.
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // A successful write of 0 bytes counts as failure too; otherwise the loop would never end.
        if (!WriteFile(handle_, bytes, chunk, &written, nullptr) || written == 0) {
            // A full disk took part of the bytes: cut them off again, so that the file holds
            // whole records only. We hold the file alone, so nobody wrote after start.
            SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN);
            SetEndOfFile(handle_);
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Closing the handle is what lets the next opener in. Clearing handle_ makes repeated calls
// harmless, which both Open overloads and the destructor rely on.
void ExclusiveAppendFile::Close() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool ExclusiveAppendFile::IsOpen() const { return handle_ != nullptr; }

} // namespace varnotte::platform
