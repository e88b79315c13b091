#include "log_folder.h"

#include "file_io.h"
#include "log/sign_log.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnotte {

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

#ifndef _WIN32
std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
#endif

#ifdef _WIN32
std::wstring WideText(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    }
    return wide;
}

std::string Utf8Text(const wchar_t* wide) {
    int length = static_cast<int>(wcslen(wide));
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, length, &text[0], n, nullptr, nullptr);
    }
    return text;
}
#endif

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == kSeparator)) {
        path.pop_back();
    }
    return path;
}

} // namespace

std::string JoinLogPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == kSeparator)) {
        return folder + name;
    }
    return folder + kSeparator + name;
}

std::vector<LogRoot> KnownLogFolders(const std::vector<std::string>& namedFolders) {
    std::vector<LogRoot> roots;
    auto add = [&roots](const std::string& origin, const std::string& path) {
        const std::string trimmed = WithoutTrailingSeparator(path);
        for (const LogRoot& root : roots) {
            if (root.path == trimmed) {
                return;
            }
        }
        roots.push_back({origin, trimmed});
    };
    for (const std::string& folder : namedFolders) {
        add("--dir", folder);
    }
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        add("beside this program", program + "SignLog");
    }
#ifndef _WIN32
    const std::string logDir = EnvText("VARNOTTE_LOG_DIR");
    if (!logDir.empty()) {
        add("VARNOTTE_LOG_DIR", logDir);
        if (PathKind(JoinLogPath(logDir, "SignLog")) == 2) {
            add("VARNOTTE_LOG_DIR", JoinLogPath(logDir, "SignLog"));
        }
    }
    std::string state = EnvText("XDG_STATE_HOME");
    if (state.empty() && !EnvText("HOME").empty()) {
        state = EnvText("HOME") + "/.local/state";
    }
    if (!state.empty()) {
        add("per-user state folder", state + "/varnotte/SignLog");
    }
    if (PathKind("/usr/bin/SignLog") == 2) {
        add("an earlier version's, for /usr/bin", "/usr/bin/SignLog");
    }
#endif
    return roots;
}

bool ListFolderEntries(const std::string& path, std::vector<FolderEntry>* entries) {
    entries->clear();
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(WideText(JoinLogPath(path, "*")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        FolderEntry entry;
        entry.name = Utf8Text(found.cFileName);
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.size =
            (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        entries->push_back(entry);
    } while (FindNextFileW(find, &found));
    FindClose(find);
#else
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* item = ::readdir(dir)) {
        FolderEntry entry;
        entry.name = item->d_name;
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        struct stat info;
        if (::stat(JoinLogPath(path, entry.name).c_str(), &info) == 0) {
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.size = static_cast<unsigned long long>(info.st_size);
        }
        entries->push_back(entry);
    }
    ::closedir(dir);
#endif
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::string ProgramFolder() {
    std::string path;
#ifdef _WIN32
    wchar_t buffer[32768] = {0};
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    // The first call only measures. The length n is passed explicitly, so the result counts no
    // terminating null.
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
        // readlink adds no terminator, so the returned count sets the length.
        path.assign(buffer, static_cast<std::size_t>(n));
    }
    std::size_t cut = path.rfind('/');
#endif
    // The separator is kept: "/opt/bin/tool" gives "/opt/bin/".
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
