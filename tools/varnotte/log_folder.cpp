#include "log_folder.h"

#include "file_io.h"
#include "log/sign_log.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace varnotte {

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

} // namespace

std::string ProgramFolder() {
    std::string path;
#ifdef _WIN32
    wchar_t buffer[32768] = {0};
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    int length =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    path.assign(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), &path[0], length, nullptr,
                            nullptr);
    }
    std::size_t cut = path.find_last_of("\\/");
#else
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        path.assign(buffer, static_cast<std::size_t>(n));
    }
    std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string LogDayFolder(const std::string& programFolder, const std::string& dateYmd) {
    return programFolder + "SignLog" + kSeparator + dateYmd;
}

std::string TodayYmd() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16] = {0};
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::string ProgramLogFolder(bool* isBesideProgram) {
    const std::string program = ProgramFolder();
    *isBesideProgram = true;
#ifdef _WIN32
    return program.empty() ? std::string() : program + "SignLog";
#else
    const CLogPlace place = SignLogPlace();
    if (place.parent.empty()) {
        return std::string();
    }
    *isBesideProgram = place.parent == program;
    return place.parent + place.name;
#endif
}

bool CanWriteLog(const std::string& logFolder, const std::string& dateYmd, std::string* reason) {
    if (logFolder.empty()) {
        *reason = "the log has no folder: the program's own folder cannot be found, or (for an "
                  "installed program) neither VARNOTTE_LOG_DIR nor a home folder is set";
        return false;
    }
    const std::string day = logFolder + kSeparator + dateYmd;
#ifdef _WIN32
    if (!MakeFolder(logFolder, reason) || !MakeFolder(day, reason)) {
        return false;
    }
#else
    if (!platform::CreatePrivateFolders(day)) {
        *reason = "cannot make " + day + ": " + std::strerror(errno);
        return false;
    }
#endif
    const std::string probe =
        day + kSeparator + ".varnotte-probe-" + std::to_string(std::time(nullptr));
    errno = 0;
    std::FILE* f = std::fopen(probe.c_str(), "ab");
    if (f == nullptr) {
        *reason = "cannot write in " + day + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    std::remove(probe.c_str());
    return true;
}

int HeldLogRecords(const std::string& logFolder) {
    platform::CFolder log;
    platform::CFolder held;
    std::vector<std::string> names;
    const std::string parent = platform::FolderOfPath(logFolder);
    if (logFolder.empty() || !log.OpenChild(parent, logFolder.substr(parent.size()), false) ||
        !held.OpenChild(log, ".held", false) || !held.ListNames(&names)) {
        return 0;
    }
    int count = 0;
    for (const std::string& name : names) {
        count += name.compare(0, 4, "rec-") == 0;
    }
    return count;
}

} // namespace varnotte
