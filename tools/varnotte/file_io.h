// Reading and writing the files a command names. "-" stands for standard input or output, never
// for a file of that name. Problems name the file and give the system's reason.
#ifndef VARNOTTE_TOOLS_FILE_IO_H
#define VARNOTTE_TOOLS_FILE_IO_H

#include <cstdio>
#include <string>

namespace varnotte {

inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// The file's name as messages show it ("standard input" / "standard output" for "-").
std::string ShownPath(const std::string& path, bool isOutput = false);

// All bytes of the file, or of standard input for "-". On failure: "cannot read PATH: REASON".
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* problem);

// Writes a temporary file beside the target and renames it over the target, so that a failed
// write never leaves a half copy, nor a damaged file when the target is the input itself. "-"
// writes to standard output. Without replaceExisting a file that stands at path by the time of
// the rename is kept, and the write fails ("PATH exists"). On failure: "cannot write PATH:
// REASON", and no temporary file stays behind.
bool WriteFileBytes(const std::string& path, const std::string& bytes, std::string* problem,
                    bool replaceExisting = true);

// Whether two names lead to one file (the same device and inode; on Windows the same name,
// case aside). False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// The folder a file name lies in ("." for a bare name), as the system resolves it.
std::string FolderOf(const std::string& path);

// Whether a new file can be made in folder: one is made there and removed again. On failure:
// "cannot write in FOLDER: REASON".
bool CanCreateFileIn(const std::string& folder, std::string* problem);

// What stands at path: 0 nothing, 1 a file (or anything that is not a folder), 2 a folder.
int PathKind(const std::string& path);

// File names are UTF-8 inside the tool on Windows (the command line is read as UTF-16), and
// the system's bytes on POSIX; these open, make and remove by such names.
std::FILE* OpenFile(const std::string& path, const char* mode);
// One folder level; an existing folder is fine. On failure: "cannot make PATH: REASON".
bool MakeFolder(const std::string& path, std::string* problem);
void RemoveFile(const std::string& path);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_FILE_IO_H
