// Paths, folders, local date and the exclusive append-only file on Windows (ANSI calls).
#include "platform/platform.h"

#include <windows.h>
#include <winternl.h>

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

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::string HomeFolder() { return std::string(); }

bool CreatePrivateFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) {
        trimmed.pop_back();
    }
    const std::string parent = FolderOfPath(trimmed);
    if (!parent.empty() && parent.size() < trimmed.size() && !CreatePrivateFolders(parent)) {
        return false;
    }
    return CreateFolder(trimmed);
}

namespace {

int killPoint = 0;
int operations = 0;

// Counts one disk-changing call; at the kill point the process ends as TerminateProcess would.
void CountWrite() {
    ++operations;
    if (killPoint != 0 && operations == killPoint) {
        TerminateProcess(GetCurrentProcess(), 137);
    }
}

// What a handle is, from the calls that cost little (GetFileInformationByHandle is slow under
// Wine). A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself when there is one.
struct CHandleKind {
    bool isKnown = false;
    bool isReparsePoint = false;
    bool isFolder = false;
    bool isDiskFile = false;
    DWORD links = 0;
    unsigned long long size = 0; // the end of file when it was looked at
};

CHandleKind KindOf(HANDLE handle) {
    CHandleKind kind;
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return kind;
    }
    kind.isKnown = true;
    kind.isReparsePoint = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    kind.isFolder = standard.Directory != FALSE;
    kind.isDiskFile = GetFileType(handle) == FILE_TYPE_DISK && !kind.isFolder;
    kind.links = standard.NumberOfLinks;
    kind.size = static_cast<unsigned long long>(standard.EndOfFile.QuadPart);
    return kind;
}

// A plain file of the disk: no folder, link, device or pipe.
bool IsPlainFile(const CHandleKind& kind) {
    return kind.isKnown && !kind.isReparsePoint && kind.isDiskFile;
}

// Where a name is opened: inside a held folder, or by the whole path when there is none.
struct CPlace {
    HANDLE folder;           // a held folder, or nullptr
    const std::string& path; // with folder: its path, ending in a separator
    const std::string& name;
};

#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif

// CreateFileA for a name inside a held folder: the system resolves the name from the folder's
// handle, so nothing above it is walked again (or could have been swapped since the folder was
// checked), and the open costs less (under Wine a name that is not there costs a third of a
// whole path's look). The options and the errors are those CreateFileA gives.
HANDLE CreateIn(const CPlace& place, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (place.folder == nullptr) {
        return CreateFileA((place.path + place.name).c_str(), access, share, nullptr, disposition,
                           flags, nullptr);
    }
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int size = static_cast<int>(place.name.size());
    const int wideSize = MultiByteToWideChar(codePage, 0, place.name.data(), size, nullptr, 0);
    if (size == 0 || wideSize <= 0 || wideSize > 32767) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(codePage, 0, place.name.data(), size, &wide[0], wideSize);
    UNICODE_STRING text;
    text.Buffer = &wide[0];
    text.Length = static_cast<USHORT>(wideSize * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, place.folder, nullptr);
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
        options |= FILE_OPEN_REPARSE_POINT;
    }
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) {
        options |= FILE_OPEN_FOR_BACKUP_INTENT;
    } else {
        options |= FILE_NON_DIRECTORY_FILE;
    }
    const ULONG ntDisposition = disposition == CREATE_NEW    ? FILE_CREATE
                                : disposition == OPEN_ALWAYS ? FILE_OPEN_IF
                                                             : FILE_OPEN;
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                     nullptr, FILE_ATTRIBUTE_NORMAL, share, ntDisposition, options, nullptr, 0);
    if (status < 0) {
        // As CreateFileA reports it: a name taken is ERROR_FILE_EXISTS there.
        SetLastError(status == static_cast<NTSTATUS>(0xC0000035L) // STATUS_OBJECT_NAME_COLLISION
                         ? ERROR_FILE_EXISTS
                         : RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Held without FILE_SHARE_DELETE: nobody can rename or remove the folder meanwhile.
HANDLE OpenFolderHandle(const CPlace& place) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE folder = CreateIn(place, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, flags);
    if (folder == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // The attributes alone tell a folder and a reparse point: a folder needs no more calls.
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    return folder;
}

// Opens without following a reparse point; a handle that is not a plain disk file (a folder,
// a device, a pipe, a link) is closed again with ERROR_CANT_ACCESS_FILE.
HANDLE OpenPlainFile(const CPlace& place, DWORD access, DWORD disposition,
                     CHandleKind* kindOut = nullptr) {
    HANDLE file = CreateIn(place, access, 0, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const CHandleKind kind = KindOf(file);
    if (!IsPlainFile(kind)) {
        CloseHandle(file);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    if (kindOut != nullptr) {
        *kindOut = kind;
    }
    return file;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t size) {
    while (size > 0) {
        CountWrite();
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The same at a given offset, each write saying where it goes: no seek before it.
bool WriteAllAt(HANDLE file, unsigned long long offset, const char* bytes, std::size_t size) {
    while (size > 0) {
        CountWrite();
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, &at) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
        offset += written;
    }
    return true;
}

// One call that sets the end of file (SetEndOfFile would ask for the position first).
bool SetEnd(HANDLE file, unsigned long long size) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

} // namespace

void SetFileMarksForTests(bool) {}

void SetDiskWriteKillPoint(int abortAt) {
    killPoint = abortAt;
    operations = 0;
}

int DiskWriteOperations() { return operations; }

bool FitsFileSizeLimit(unsigned long long, unsigned long long) { return true; }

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
    std::string base = parentPath;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base += '\\';
    }
    const std::string path = base + name;
    const CPlace place{nullptr, base, name};
    handle_ = OpenFolderHandle(place);
    if (handle_ == nullptr && create && GetLastError() == ERROR_FILE_NOT_FOUND) {
        CountWrite();
        if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
            handle_ = OpenFolderHandle(place);
        }
    }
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
    const std::string path = parent.path_ + name;
    const CPlace place{parent.handle_, parent.path_, name};
    handle_ = OpenFolderHandle(place);
    if (handle_ == nullptr && create && GetLastError() == ERROR_FILE_NOT_FOUND) {
        CountWrite();
        if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
            handle_ = OpenFolderHandle(place);
        }
    }
    path_ = path + '\\';
    return handle_ != nullptr;
}

bool CFolder::IsOpen() const { return handle_ != nullptr; }

CFolder::WriteResult CFolder::CreateNewFile(const std::string& name,
                                            const std::string& bytes) const {
    return CreateNewFile(name, bytes.data(), bytes.size(), std::string());
}

CFolder::WriteResult CFolder::CreateNewFile(const std::string& name, const char* bytes,
                                            std::size_t size, const std::string& head) const {
    if (handle_ == nullptr) {
        return WriteResult::kFailed;
    }
    CountWrite();
    HANDLE file = CreateIn(CPlace{handle_, path_, name}, GENERIC_WRITE, 0, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                       error == ERROR_ACCESS_DENIED
                   ? WriteResult::kExists
                   : WriteResult::kFailed;
    }
    const bool isWritten = WriteAll(file, head.data(), head.size()) && WriteAll(file, bytes, size);
    return CloseHandle(file) && isWritten ? WriteResult::kWritten : WriteResult::kFailed;
}

CFolder::ReadResult CFolder::ReadOwnFile(const std::string& name, std::size_t maxBytes,
                                         unsigned long long, bool, std::string* bytes) const {
    if (handle_ == nullptr) {
        return ReadResult::kFailed;
    }
    // Ownership and modes are the ACL's on Windows; the kind of file and its links are checked.
    CHandleKind kind;
    HANDLE file = OpenPlainFile(CPlace{handle_, path_, name}, GENERIC_READ, OPEN_EXISTING, &kind);
    if (file == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ReadResult::kMissing
                   : ReadResult::kUntrusted;
    }
    LARGE_INTEGER size;
    if (kind.links != 1 || !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return ReadResult::kUntrusted;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        CloseHandle(file);
        return ReadResult::kFailed;
    }
    bytes->assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t got = 0;
    bool isRead = true;
    while (isRead && got < bytes->size()) {
        const std::size_t left = bytes->size() - got;
        DWORD n = 0;
        isRead =
            ::ReadFile(file, &(*bytes)[got],
                       left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left), &n, nullptr) &&
            n > 0;
        got += n;
    }
    CloseHandle(file);
    return isRead ? ReadResult::kRead : ReadResult::kFailed;
}

bool CFolder::IsAbsent(const std::string&) const { return false; }

bool CFolder::RemoveFile(const std::string& name) const {
    if (handle_ == nullptr) {
        return false;
    }
    CountWrite();
    return DeleteFileA((path_ + name).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool CFolder::RenameNew(const std::string& from, const std::string& to) const {
    if (handle_ == nullptr) {
        return false;
    }
    CountWrite();
    return MoveFileExA((path_ + from).c_str(), (path_ + to).c_str(), 0) != FALSE;
}

bool CFolder::ListNames(std::vector<std::string>* names) const {
    names->clear();
    if (handle_ == nullptr) {
        return false;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path_ + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return true;
}

CMarkerFile::~CMarkerFile() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

CMarkerFile::OpenResult CMarkerFile::Open(const CFolder& folder, const std::string& name,
                                          unsigned long long) {
    if (handle_ != nullptr || folder.handle_ == nullptr) {
        return OpenResult::kFailed;
    }
    const CPlace place{folder.handle_, folder.path_, name};
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    CountWrite();
    HANDLE file = CreateIn(place, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, flags);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        file = CreateIn(place, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, flags);
        if (file == INVALID_HANDLE_VALUE) {
            return OpenResult::kUntrusted;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? OpenResult::kUntrusted : OpenResult::kFailed;
    }
    const CHandleKind kind = KindOf(file);
    if (!IsPlainFile(kind) || kind.links != 1) {
        CloseHandle(file);
        return OpenResult::kUntrusted;
    }
    handle_ = file;
    size_ = kind.size;
    return OpenResult::kOpened;
}

// The size known from the open (the file is held alone) spares the read of an empty marker and
// the cut of one that is no longer than the new text.
bool CMarkerFile::Read(std::size_t maxBytes, std::string* text) {
    text->clear();
    if (handle_ == nullptr) {
        return false;
    }
    if (size_ == 0) {
        return true;
    }
    text->assign(maxBytes + 1, '\0');
    OVERLAPPED at = {};
    DWORD got = 0;
    if (!::ReadFile(handle_, &(*text)[0], static_cast<DWORD>(text->size()), &got, &at)) {
        return false;
    }
    text->resize(got);
    return text->size() <= maxBytes;
}

bool CMarkerFile::Write(const std::string& text) {
    if (handle_ == nullptr) {
        return false;
    }
    if (!text.empty()) {
        if (!WriteAllAt(handle_, 0, text.data(), text.size())) {
            return false;
        }
        if (size_ < text.size()) {
            size_ = text.size();
        }
    }
    if (size_ > text.size()) {
        CountWrite();
        if (!SetEnd(handle_, text.size())) {
            return false;
        }
        size_ = text.size();
    }
    return true;
}

ExclusiveAppendFile::~ExclusiveAppendFile() { Close(); }

namespace {

// Share mode 0: no other opener while we hold it. Only a sharing violation is worth waiting
// for; any other failure will not go away.
HANDLE OpenExclusive(const CPlace& place, unsigned waitMilliseconds, bool* isBusy,
                     CHandleKind* kind) {
    const DWORD start = GetTickCount();
    DWORD pause = 0;
    *isBusy = false;
    for (;;) {
        HANDLE file = OpenPlainFile(place, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, kind);
        if (file != nullptr) {
            return file;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) {
            return nullptr;
        }
        if (GetTickCount() - start >= waitMilliseconds) {
            *isBusy = true;
            return nullptr;
        }
        Sleep(pause);
        if (pause < 8) {
            pause = pause == 0 ? 1 : pause * 2;
        }
    }
}

// Copies the open file to a new file of ours beside it and renames that over name; the old
// handle is closed first, since a file held without delete sharing cannot be replaced.
bool ReplaceWithOwnCopy(const std::string& folder, const std::string& name, HANDLE old) {
    std::string temporary;
    HANDLE copy = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; copy == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
        temporary = folder + "." + name + ".copy-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(attempt);
        CountWrite();
        copy = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (copy == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            CloseHandle(old);
            return false;
        }
    }
    if (copy == INVALID_HANDLE_VALUE) {
        CloseHandle(old);
        return false;
    }
    LARGE_INTEGER zero = {};
    bool isCopied = SetFilePointerEx(old, zero, nullptr, FILE_BEGIN) != FALSE;
    char buffer[65536];
    while (isCopied) {
        DWORD got = 0;
        if (!::ReadFile(old, buffer, sizeof buffer, &got, nullptr)) {
            isCopied = false;
            break;
        }
        if (got == 0) {
            break;
        }
        isCopied = WriteAll(copy, buffer, got);
    }
    CloseHandle(copy);
    CloseHandle(old);
    if (isCopied) {
        CountWrite();
        isCopied = MoveFileExA(temporary.c_str(), (folder + name).c_str(),
                               MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    if (!isCopied) {
        CountWrite();
        DeleteFileA(temporary.c_str());
    }
    return isCopied;
}

} // namespace

bool ExclusiveAppendFile::Open(const std::string& path, unsigned waitMilliseconds,
                               bool* isFolderMissing) {
    Close();
    if (isFolderMissing != nullptr) {
        *isFolderMissing = false;
    }
    bool isBusy = false;
    CHandleKind kind;
    const std::string noFolder;
    HANDLE file = OpenExclusive(CPlace{nullptr, noFolder, path}, waitMilliseconds, &isBusy, &kind);
    if (file == nullptr && isFolderMissing != nullptr && GetLastError() == ERROR_PATH_NOT_FOUND) {
        *isFolderMissing = true;
    }
    handle_ = file;
    size_ = kind.size;
    return file != nullptr;
}

ExclusiveAppendFile::OpenResult ExclusiveAppendFile::OpenIn(const CFolder& folder,
                                                            const std::string& name,
                                                            unsigned waitMilliseconds) {
    Close();
    if (folder.handle_ == nullptr) {
        return OpenResult::kFailed;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool isBusy = false;
        CHandleKind kind;
        CountWrite();
        HANDLE file = OpenExclusive(CPlace{static_cast<HANDLE>(folder.handle_), folder.path_, name},
                                    waitMilliseconds, &isBusy, &kind);
        if (file == nullptr) {
            if (isBusy) {
                return OpenResult::kBusy;
            }
            const DWORD error = GetLastError();
            return error == ERROR_CANT_ACCESS_FILE || error == ERROR_ACCESS_DENIED
                       ? OpenResult::kRefused
                       : OpenResult::kFailed;
        }
        if (kind.links == 1) {
            handle_ = file;
            size_ = kind.size;
            return OpenResult::kOpened;
        }
        // A hard link needs no privilege on Windows: the same rule as everywhere.
        if (!ReplaceWithOwnCopy(folder.path_, name, file)) {
            return OpenResult::kRefused;
        }
    }
    return OpenResult::kRefused;
}

bool ExclusiveAppendFile::Size(unsigned long long* size) const {
    if (handle_ == nullptr) {
        return false;
    }
    *size = size_;
    return true;
}

unsigned long long ExclusiveAppendFile::Owner() const { return 0; }

// Alternate data streams would carry it, but not on every file system the host may use (and
// not under Wine): the marker file serves.
ExclusiveAppendFile::MarkResult ExclusiveAppendFile::StartMark(const std::string&, std::string*) {
    return MarkResult::kUnsupported;
}

bool ExclusiveAppendFile::WriteMark(const std::string&) { return false; }

bool ExclusiveAppendFile::ClearMark() { return false; }

bool ExclusiveAppendFile::CutTo(unsigned long long size) {
    CountWrite();
    if (handle_ == nullptr || !SetEnd(handle_, size)) {
        return false;
    }
    size_ = size;
    return true;
}

// At the end known from the open: we hold the file alone, so nobody else moved it.
bool ExclusiveAppendFile::Append(const char* bytes, std::size_t size) {
    if (handle_ == nullptr) {
        return false;
    }
    if (!WriteAllAt(handle_, size_, bytes, size)) {
        // A full disk took part of the bytes: cut them off again, so that the file holds
        // whole records only.
        SetEnd(handle_, size_);
        return false;
    }
    size_ += size;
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
