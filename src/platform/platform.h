// The least of the Windows runtime that the module uses, behind small functions.
// One source per OS where they differ (platform_win32.cpp, platform_posix.cpp).
#ifndef VARNOTTE_PLATFORM_H
#define VARNOTTE_PLATFORM_H

#include <cstddef>
#include <string>
#include <vector>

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

unsigned long ProcessId();

// The user's home folder (POSIX: $HOME, else the password database's); empty when none.
std::string HomeFolder();

// Creates the folder and its missing parents; the levels made here are 0700 (POSIX).
bool CreatePrivateFolders(const std::string& path);

// Test seam for the log's kill tables: every disk-changing call of CFolder and
// ExclusiveAppendFile counts (create, write, truncate, rename, remove, mode change), and the
// call numbered abortAt (from 1) ends the process there, as a kill would. 0 turns it off; the
// count restarts with each setting.
void SetDiskWriteKillPoint(int abortAt);
int DiskWriteOperations();
// Test seam: false makes the file marks of ExclusiveAppendFile unsupported, as on a file system
// without extended attributes, so that the marker file's path runs on any machine.
void SetFileMarksForTests(bool enabled);

// Whether writing size more bytes at offset stays within the process's file size limit
// (RLIMIT_FSIZE on POSIX, none on Windows): a write past it would raise SIGXFSZ in the host.
bool FitsFileSizeLimit(unsigned long long offset, unsigned long long size);

// A folder held open while files in it are used. A symbolic link (POSIX) or reparse point
// (Windows) where a child folder should be is refused, never followed; on Windows a held
// folder cannot be renamed or removed, so the files opened in it are where it was checked.
// On POSIX a child folder must belong to the caller: one that group or others may write loses
// those bits, one made here is 0700 whatever the umask, and another user's is refused.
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

    // Small files of ours in the folder. Every open is without following a link and without
    // blocking (a FIFO or device at the name is never waited on).
    //
    // CreateNewFile makes a new file (mode 0600) by exclusive creation and writes the bytes:
    // nothing is ever written through a name that was there before (kExists).
    enum class WriteResult { kWritten, kExists, kFailed };
    WriteResult CreateNewFile(const std::string& name, const std::string& bytes) const;
    WriteResult CreateNewFile(const std::string& name, const char* bytes, std::size_t size,
                              const std::string& head) const;
    // ReadOwnFile reads a file only when it is trustworthy: a regular file of one link that
    // belongs to the caller (and to owner, when that is not kAnyOwner), and that group and
    // others may not write (with isPrivate: whose mode is exactly 0600). Ownership and modes
    // are POSIX rules; Windows checks the rest. kUntrusted: something else stands at the name.
    enum class ReadResult { kRead, kMissing, kUntrusted, kFailed };
    static constexpr unsigned long long kAnyOwner = ~0ULL;
    ReadResult ReadOwnFile(const std::string& name, std::size_t maxBytes, unsigned long long owner,
                           bool isPrivate, std::string* bytes) const;
    // True only when nothing stands at the name: a cheaper look than an open where a name is
    // usually absent (POSIX: one fstatat). False when something is there or it cannot tell
    // (Windows, where the look costs as much as the open).
    bool IsAbsent(const std::string& name) const;
    // True when no such file is left.
    bool RemoveFile(const std::string& name) const;
    // Renames a file of this folder to a name that is not taken.
    bool RenameNew(const std::string& from, const std::string& to) const;
    // The names of the folder's entries, without "." and "..".
    bool ListNames(std::vector<std::string>* names) const;

  private:
    friend class ExclusiveAppendFile;
    friend class CMarkerFile;
#ifdef _WIN32
    void* handle_ = nullptr;
    std::string path_; // with its trailing separator
#else
    int fd_ = -1;
#endif
};

// A small file of ours that is rewritten in place rather than created and removed each time:
// made by exclusive creation when missing, and opened (without following a link or blocking)
// only when it is a regular file of one link that is the caller's own (and owner's, when that
// is not CFolder::kAnyOwner) and that group and others may not write (POSIX; Windows checks
// the kind and the links). Held for exclusive use while open.
class CMarkerFile {
  public:
    CMarkerFile() = default;
    ~CMarkerFile();
    CMarkerFile(const CMarkerFile&) = delete;
    CMarkerFile& operator=(const CMarkerFile&) = delete;

    // kUntrusted: something else stands at the name, and is left as it is.
    enum class OpenResult { kOpened, kUntrusted, kFailed };
    OpenResult Open(const CFolder& folder, const std::string& name, unsigned long long owner);
    // The whole content, at most maxBytes (false beyond).
    bool Read(std::size_t maxBytes, std::string* text);
    // The content becomes text: written from the start, then cut to its length.
    bool Write(const std::string& text);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
    unsigned long long size_ = 0; // known at the open and kept by Write: held alone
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

    // The file name inside folder, opened without blocking and only when it is a regular file.
    // Once held, it is made the caller's own private file of one link: a file of more links
    // (a hard link planted at the name, or a snapshot's), of another owner, or that group or
    // others may read or write, is copied to a new file of ours that is renamed over the name,
    // so that nothing is written through to where the name pointed. kBusy: another still
    // held it at the end of the wait; kRefused: no regular file, or it could not be made ours.
    enum class OpenResult { kOpened, kBusy, kRefused, kFailed };
    OpenResult OpenIn(const CFolder& folder, const std::string& name, unsigned waitMilliseconds);

    bool Size(unsigned long long* size) const;
    // The owner's identity (POSIX user id; 0 on Windows, where ownership is not checked).
    unsigned long long Owner() const;
    // A small note kept with the file itself, outside its bytes: the length an append in
    // progress started at (POSIX: an extended attribute of ours, which only who may write the
    // file can set; Windows: none). kUnsupported where the file system keeps none.
    // StartMark sets text as the mark when there is none (kNone); kRead when one is there
    // already (its text in *existing, nothing written); kUnsupported when the file system keeps
    // none. WriteMark replaces the mark.
    enum class MarkResult { kNone, kRead, kUnsupported };
    MarkResult StartMark(const std::string& text, std::string* existing);
    bool WriteMark(const std::string& text);
    bool ClearMark();
    // Cuts the file to size bytes (only ever shorter).
    bool CutTo(unsigned long long size);
    // Writes the bytes as they are (no newline translation); true when all were written. When
    // not (a full disk, the file size limit), the file is cut back to its size before the call:
    // no partial write stays.
    bool Append(const char* bytes, std::size_t size);
    void Close();
    bool IsOpen() const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    unsigned long long owner_ = 0;
#endif
    // Known at the open and kept by this object's own changes: we hold the file alone.
    unsigned long long size_ = 0;
};

} // namespace varnotte::platform

#endif // VARNOTTE_PLATFORM_H
