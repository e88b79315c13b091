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

// A folder held open while files in it are used. A symbolic link (POSIX) or reparse point
// (Windows) where a child folder should be is refused, never followed; on Windows a held
// folder cannot be renamed or removed, so the files opened in it are where it was checked.
class CFolder {
  public:
    CFolder() = default;
    ~CFolder();
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // The folder name inside the folder at parentPath (links on the way to parentPath are
    // followed: the host's own folder may well be reached through one), or inside parent;
    // created first when missing and create is true (one made by a concurrent call at the same
    // moment counts as well).
    bool OpenChild(const std::string& parentPath, const std::string& name, bool create);
    bool OpenChild(const CFolder& parent, const std::string& name, bool create);
    bool IsOpen() const;

    // Small files in the folder, never through a link. ReadSmallFile fails for a missing file
    // or one of more than maxBytes. WriteNewFile writes a new file (owner-only mode), or
    // replaces an existing one's content when isReplacing; it answers kExists when the file is
    // there and not to be replaced. RemoveFile is true when no such file is left.
    enum class WriteResult { kWritten, kExists, kFailed };
    bool ReadSmallFile(const std::string& name, std::size_t maxBytes, std::string* bytes) const;
    WriteResult WriteNewFile(const std::string& name, const std::string& bytes,
                             bool isReplacing) const;
    bool RemoveFile(const std::string& name) const;

  private:
    friend class ExclusiveAppendFile;
#ifdef _WIN32
    void* handle_ = nullptr;
    std::string path_; // with its trailing separator
#else
    int fd_ = -1;
#endif
};

// A file opened for exclusive read and write use, created when missing, never truncated,
// written at its end, and never opened through a symbolic link or reparse point. Open waits up
// to waitMilliseconds for another holder to let go.
class ExclusiveAppendFile {
  public:
    ExclusiveAppendFile() = default;
    ~ExclusiveAppendFile();
    ExclusiveAppendFile(const ExclusiveAppendFile&) = delete;
    ExclusiveAppendFile& operator=(const ExclusiveAppendFile&) = delete;

    // *isFolderMissing, when given, tells whether it failed because the file's folder is not
    // there (and so nothing was waited for).
    bool Open(const std::string& path, unsigned waitMilliseconds, bool* isFolderMissing = nullptr);
    // The file name inside folder.
    bool Open(const CFolder& folder, const std::string& name, unsigned waitMilliseconds);
    bool Size(unsigned long long* size) const;
    // Cuts the file to size bytes (only ever shorter).
    bool CutTo(unsigned long long size);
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
