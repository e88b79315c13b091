// Paths, folders, local date and the exclusive append-only file on Windows (ANSI calls).
#include "platform/platform.h"

#include <windows.h>

namespace varnotte::platform {

char PathSeparator() { return '\\'; }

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
        if (IsDBCSLeadByte(static_cast<BYTE>(path[pos])) && pos + 1 < path.size()) {
            pos += 2;
            continue;
        }
        if (path[pos] == '\\') {
            end = pos + 1;
        }
        ++pos;
    }
    return path.substr(0, end);
}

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
    wsprintfA(text, "%04u%02u%02u", local.wYear, local.wMonth, local.wDay);
    return text;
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
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = file;
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND && isFolderMissing != nullptr) {
            *isFolderMissing = true;
        }
        if (error != ERROR_SHARING_VIOLATION || GetTickCount() - start >= waitMilliseconds) {
            return false;
        }
        Sleep(pause);
        if (pause < 8) {
            pause = pause == 0 ? 1 : pause * 2;
        }
    }
}

bool ExclusiveAppendFile::Append(const char* bytes, std::size_t size) {
    if (handle_ == nullptr) {
        return false;
    }
    LARGE_INTEGER zero = {};
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle_, zero, &start, FILE_END)) {
        return false;
    }
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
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

void ExclusiveAppendFile::Close() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

bool ExclusiveAppendFile::IsOpen() const { return handle_ != nullptr; }

} // namespace varnotte::platform
