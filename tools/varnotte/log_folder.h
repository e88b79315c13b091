// Where the module writes its operation log for this program, and whether it can: the module
// reports nothing when a record cannot be written, so the tool looks for itself and warns.
#ifndef VARNOTTE_TOOLS_LOG_FOLDER_H
#define VARNOTTE_TOOLS_LOG_FOLDER_H

#include <string>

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

} // namespace varnotte

#endif // VARNOTTE_TOOLS_LOG_FOLDER_H
