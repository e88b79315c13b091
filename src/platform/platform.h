// The least of the Windows runtime that the module uses, behind small functions.
// One source per OS where they differ (platform_win32.cpp, platform_posix.cpp).
#ifndef VARNOTTE_PLATFORM_H
#define VARNOTTE_PLATFORM_H

#include <cstddef>
#include <string>

namespace varnotte::platform {

// The path separator of this platform: '\\' on Windows, '/' elsewhere.
char PathSeparator();

// Modal message box with the text, one OK button and the exclamation icon; the caption is the
// module's file name without extension. POSIX: the text on standard error. Returns the
// button's identifier (1 for OK).
int ShowMessageBox(const char* text);

// Full path of the host process's executable; empty when the system cannot tell.
std::string ExecutablePath();

// Folder part of a path including its last separator ("" when there is none). Windows walks the
// path in the ANSI code page so that a trail byte equal to '\\' is not taken for a separator.
std::string FolderOfPath(const std::string& path);

bool PathExists(const std::string& path);

// Creates one folder level; a folder that already exists (also one made by a concurrent call)
// counts as success.
bool CreateFolder(const std::string& path);

// Today's local date as "%Y%m%d".
std::string LocalDateYmd();

// A file opened for exclusive read and write use, created when missing, never truncated,
// written at its end. Open waits up to waitMilliseconds for another holder to let go.
class ExclusiveAppendFile {
  public:
    ExclusiveAppendFile() = default;
    ~ExclusiveAppendFile();
    ExclusiveAppendFile(const ExclusiveAppendFile&) = delete;
    ExclusiveAppendFile& operator=(const ExclusiveAppendFile&) = delete;

    // *isFolderMissing, when given, tells whether it failed because the file's folder is not
    // there (and so nothing was waited for).
    bool Open(const std::string& path, unsigned waitMilliseconds, bool* isFolderMissing = nullptr);
    // Writes the bytes as they are (no newline translation); true when all were written. When
    // not (a full disk), the file is cut back to its size before the call: no partial write stays.
    bool Append(const char* bytes, std::size_t size);
    void Close();
    bool IsOpen() const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace varnotte::platform

#endif // VARNOTTE_PLATFORM_H
