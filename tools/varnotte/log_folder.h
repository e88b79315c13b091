// Where the module writes its operation log for this program, and whether it can: the module
// reports nothing when a record cannot be written, so the tool looks for itself and warns.
#ifndef VARNOTTE_TOOLS_LOG_FOLDER_H
#define VARNOTTE_TOOLS_LOG_FOLDER_H

#include <string>
#include <vector>

namespace varnotte {

// The folder of the running program, ending in a separator ("" when it cannot be found).
std::string ProgramFolder();

// The day folder of the log: FOLDER + "SignLog" + separator + YYYYMMDD (today, local time).
std::string LogDayFolder(const std::string& programFolder, const std::string& dateYmd);
std::string TodayYmd();

// The log folder the module writes to for this program ("" when it has none): SignLog beside
// it, or on Linux, for a program under the system's folders, VARNOTTE_LOG_DIR or the user's
// state folder. *isBesideProgram tells which.
std::string ProgramLogFolder(bool* isBesideProgram);

// Whether a record can be written in the day folder of logFolder: makes the folder levels as
// the module does (private to the user), then a probe file, which it removes. On false,
// reason holds the folder and the system's reason.
bool CanWriteLog(const std::string& logFolder, const std::string& dateYmd, std::string* reason);

// Held records in logFolder (records that waited too long for a file another program held).
int HeldLogRecords(const std::string& logFolder);

// A log folder "varnotte log" searches, and why.
struct LogRoot {
    std::string origin; // "beside this program", "VARNOTTE_LOG_DIR", ...
    std::string path;   // the SignLog folder itself
};

// In this order, each folder once: the folders named by --dir, the one beside this program,
// and on Linux VARNOTTE_LOG_DIR (and a SignLog folder in it), the per-user state folder
// ($XDG_STATE_HOME or ~/.local/state, then varnotte/SignLog) and /usr/bin/SignLog, where an
// earlier version logged for the installed program (listed only when it exists).
std::vector<LogRoot> KnownLogFolders(const std::vector<std::string>& namedFolders);

struct FolderEntry {
    std::string name;
    bool isFolder = false;
    unsigned long long size = 0;
};

// The entries of a folder, sorted by name, without "." and ".."; false when it cannot be read.
bool ListFolderEntries(const std::string& path, std::vector<FolderEntry>* entries);

// folder + separator + name.
std::string JoinLogPath(const std::string& folder, const std::string& name);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_LOG_FOLDER_H
