#include "softdevice/token_install.h"

#include "softdevice/result_codes.h"
#include "softdevice/token_file.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace varnotte::softdevice {
namespace {

const char kStagingSuffix[] = ".new";
const char kAsideInfix[] = ".replaced-";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsTokenFileName(const std::string& name) {
    for (const char* file : {kInfoFile, kCertFile, kKeyFile, kPinStateFile, kReplacedCertsFile}) {
        if (name == file) {
            return true;
        }
    }
    return false;
}

// What a token's writers leave in its folder: its files, their temporary files, and the lock
// that earlier versions kept inside the folder.
bool IsTokenLeftover(const std::string& name) {
    if (name == "token.lock") {
        return true;
    }
    return EndsWith(name, ".tmp") && IsTokenFileName(name.substr(0, name.size() - 4));
}

// Removes a staging folder and the token files in it; a folder that holds anything else stays.
void RemoveStaging(const std::string& staging) {
    std::vector<std::string> names;
    if (!ListFolder(staging, &names)) {
        return;
    }
    for (const std::string& name : names) {
        if (IsTokenFileName(name) || IsTokenLeftover(name)) {
            RemoveFile(JoinPath(staging, name.c_str()));
        }
    }
    RemoveEmptyFolder(staging);
}

std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
#ifdef _WIN32
    gmtime_s(&t, &now);
#else
    gmtime_r(&now, &t);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// A name beside the folder that nothing has: two replacements can fall in one second.
std::string FreeAsideName(const std::string& folder) {
    std::string base = folder + kAsideInfix + UtcStamp() + "-";
    for (unsigned n = 1;; ++n) {
        std::string candidate = base + std::to_string(n);
        if (!FolderExists(candidate) && !FileExists(candidate)) {
            return candidate;
        }
    }
}

// The swap's recovery; the caller holds the lock.
void RecoverLocked(const std::string& folder) {
    std::string staging = StagingFolder(folder);
    if (!FolderExists(staging)) {
        return;
    }
    CTokenImage image;
    if (InspectTokenFolder(folder) == CFolderContent::kAbsent &&
        LoadToken(staging, &image) == kOk) {
        // Cut between moving the old token aside and the new one in: finish.
        if (RenamePath(staging, folder)) {
            SyncFolder(ParentFolder(folder));
        }
        return;
    }
    // Cut before the swap: the old token (or none) stands; the half-built one goes.
    RemoveStaging(staging);
}

} // namespace

std::string StagingFolder(const std::string& folder) {
    return TrimSeparators(folder) + kStagingSuffix;
}

CFolderContent InspectTokenFolder(const std::string& folder) {
    if (!FolderExists(folder)) {
        return FileExists(folder) ? CFolderContent::kOther : CFolderContent::kAbsent;
    }
    std::vector<std::string> names;
    if (!ListFolder(folder, &names)) {
        return CFolderContent::kOther;
    }
    bool isToken = false;
    for (const std::string& name : names) {
        if (!IsTokenFileName(name) && !IsTokenLeftover(name)) {
            return CFolderContent::kOther;
        }
        isToken = true;
    }
    return isToken ? CFolderContent::kToken : CFolderContent::kEmpty;
}

int32_t InstallToken(const std::string& path, const CTokenImage& image, const CPinState& state,
                     bool replace, std::string* keptAside) {
    const std::string folder = TrimSeparators(path);
    const std::string parent = ParentFolder(folder);
    if (folder.empty() || !CreateFolders(parent)) {
        return kTokenWriteFailed;
    }
    CTokenLock lock;
    int32_t r = lock.Acquire(folder);
    if (r != kOk) {
        return r;
    }
    RecoverLocked(folder);
    const CFolderContent content = InspectTokenFolder(folder);
    if (content == CFolderContent::kOther) {
        return kInvalidArgument;
    }
    if (content == CFolderContent::kToken && !replace) {
        return kTokenExists;
    }
    const std::string staging = StagingFolder(folder);
    if (!MakePrivateFolder(staging)) {
        return kTokenWriteFailed;
    }
    r = WriteToken(staging, image, state);
    if (r != kOk) {
        RemoveStaging(staging);
        return r;
    }
    std::string aside;
    bool cleared = true;
    if (content == CFolderContent::kToken) {
        aside = FreeAsideName(folder);
        cleared = RenamePath(folder, aside);
    } else if (content == CFolderContent::kEmpty) {
        cleared = RemoveEmptyFolder(folder);
    }
    if (!cleared) {
        RemoveStaging(staging);
        return kTokenWriteFailed;
    }
    if (!RenamePath(staging, folder)) {
        // Put the old token back; should that fail too, the next open finishes the swap.
        if (aside.empty() || RenamePath(aside, folder)) {
            RemoveStaging(staging);
        }
        return kTokenWriteFailed;
    }
    // The token is in place; a sync that fails only leaves it less durable, not absent.
    SyncFolder(parent);
    if (keptAside != nullptr) {
        *keptAside = aside;
    }
    return kOk;
}

void RecoverTokenSwap(const std::string& path) {
    const std::string folder = TrimSeparators(path);
    if (folder.empty() || !FolderExists(StagingFolder(folder))) {
        return;
    }
    CTokenLock lock;
    if (lock.Acquire(folder) == kOk) {
        RecoverLocked(folder);
    }
}

} // namespace varnotte::softdevice
