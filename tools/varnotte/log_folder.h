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

// Whether a record can be written in the day folder under programFolder: makes the two folder
// levels as the module does, then a probe file, which it removes. On false, reason holds the
// folder and the system's reason.
bool CanWriteLog(const std::string& programFolder, const std::string& dateYmd, std::string* reason);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_LOG_FOLDER_H
