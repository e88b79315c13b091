#include "softdevice/token_install.h"

#include "devicecore/digest_random.h"
#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"
#include "devicecore/utc_time.h"
#include "softdevice/ca_certificate.h"
#include "softdevice/token_file.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

const char kLegacyStagingSuffix[] = ".new";
const char kStagingInfix[] = ".new-";
const char kAsideInfix[] = ".replaced-";
const char kSwapRecordSuffix[] = ".swap";
const char kSwapKind[] = "SWAP";
constexpr uint16_t kSwapRecordVersion = 1;
constexpr size_t kStagingRandomBytes = 8;
constexpr size_t kMaxAsideSuffixSize = 40;

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsTokenFileName(const std::string& name) {
    for (const char* file :
         {kInfoFile, kCertFile, kKeyFile, kPinStateFile, kReplacedCertsFile, kChainFile}) {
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

// The part of an aside name after the infix, beside the folder, that nothing has: two
// replacements can fall in one second.
std::string FreeAsideSuffix(const std::string& folder) {
    std::string base = UtcStampNow("-") + "-";
    for (unsigned n = 1;; ++n) {
        std::string candidate = base + std::to_string(n);
        if (!PathPresent(folder + kAsideInfix + candidate)) {
            return candidate;
        }
    }
}

bool IsLowerHex(const std::string& s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Digits and '-' only: a record can name nothing but siblings of our own patterns.
bool IsAsideSuffix(const std::string& s) {
    if (s.size() > kMaxAsideSuffixSize) {
        return false;
    }
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// The record goes once nothing it names is left to act on.
void EndSwap(const std::string& folder) { RemoveFile(SwapRecordPath(folder)); }

// The swap's recovery; the caller holds the lock.
void RecoverLocked(const std::string& folder) {
    CSwapRecord swap;
    if (ReadSwapRecord(folder, &swap) != kOk) {
        return; // no record, or one we did not write: nothing here is known to be ours
    }
    if (IsOwnFolder(swap.staging)) {
        CTokenImage image;
        if (!PathPresent(folder) && LoadToken(swap.staging, &image) == kOk) {
            // Cut between moving the old token aside and the new one in: finish.
            if (RenamePath(swap.staging, folder)) {
                SyncFolder(ParentFolder(folder));
            }
        } else {
            // Cut before the swap: the old token (or none) stands; the half-built one goes.
            RemoveStaging(swap.staging);
        }
    }
    // Kept only while it may still finish a swap: a staging folder left where the token folder
    // is missing (a move that failed now may succeed later). Beside a token folder, what a
    // staging folder still holds is not the token's files and stays, without a record.
    if (!PathPresent(swap.staging) || PathPresent(folder)) {
        EndSwap(folder);
    }
}

} // namespace

std::string SwapRecordPath(const std::string& folder) {
    return TrimSeparators(folder) + kSwapRecordSuffix;
}

std::string LegacyStagingFolder(const std::string& folder) {
    return TrimSeparators(folder) + kLegacyStagingSuffix;
}

int32_t BeginSwap(const std::string& path, bool keepsOldToken, CSwapRecord* swap) {
    const std::string folder = TrimSeparators(path);
    const std::string record = SwapRecordPath(folder);
    // Recovery removed any record of ours: what is there now is someone else's, not replaced.
    uint8_t random[kStagingRandomBytes];
    if (PathPresent(record) || !RandomBytes(random, sizeof random)) {
        return kTokenWriteFailed;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string stagingSuffix;
    for (uint8_t b : random) {
        stagingSuffix += kDigits[b >> 4];
        stagingSuffix += kDigits[b & 15];
    }
    std::string asideSuffix = keepsOldToken ? FreeAsideSuffix(folder) : std::string();
    CByteWriter payload;
    payload.Text(stagingSuffix);
    payload.Text(asideSuffix);
    int32_t r = WriteRecordFile(record, kSwapKind, kSwapRecordVersion, payload.Result());
    if (r != kOk) {
        return r;
    }
    swap->staging = folder + kStagingInfix + stagingSuffix;
    swap->aside = asideSuffix.empty() ? std::string() : folder + kAsideInfix + asideSuffix;
    return kOk;
}

int32_t ReadSwapRecord(const std::string& path, CSwapRecord* swap) {
    const std::string folder = TrimSeparators(path);
    uint16_t version = 0;
    std::vector<uint8_t> payload;
    int32_t r = ReadOwnRecordFile(SwapRecordPath(folder), kSwapKind, kSwapRecordVersion, &version,
                                  &payload);
    if (r != kOk) {
        return r;
    }
    CByteReader in(payload);
    std::string stagingSuffix;
    std::string asideSuffix;
    if (!in.Text(&stagingSuffix, 2 * kStagingRandomBytes) ||
        !in.Text(&asideSuffix, kMaxAsideSuffixSize) || !in.AtEnd() ||
        stagingSuffix.size() != 2 * kStagingRandomBytes || !IsLowerHex(stagingSuffix) ||
        !IsAsideSuffix(asideSuffix)) {
        return kTokenDamaged;
    }
    swap->staging = folder + kStagingInfix + stagingSuffix;
    swap->aside = asideSuffix.empty() ? std::string() : folder + kAsideInfix + asideSuffix;
    return kOk;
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
    CSwapRecord swap;
    r = BeginSwap(folder, content == CFolderContent::kToken, &swap);
    if (r != kOk) {
        return r;
    }
    const std::string& staging = swap.staging;
    // mkdir fails on anything already at the name: the staging folder is always one we made.
    if (!MakePrivateFolder(staging)) {
        EndSwap(folder);
        return kTokenWriteFailed;
    }
    r = WriteToken(staging, image, state);
    if (r != kOk) {
        RemoveStaging(staging);
        EndSwap(folder);
        return r;
    }
    bool cleared = true;
    if (content == CFolderContent::kToken) {
        cleared = RenamePath(folder, swap.aside);
    } else if (content == CFolderContent::kEmpty) {
        cleared = RemoveEmptyFolder(folder);
    }
    if (!cleared) {
        RemoveStaging(staging);
        EndSwap(folder);
        return kTokenWriteFailed;
    }
    if (!RenamePath(staging, folder)) {
        // Put the old token back; should that fail too, the next open finishes the swap.
        if (swap.aside.empty() || RenamePath(swap.aside, folder)) {
            RemoveStaging(staging);
            EndSwap(folder);
        }
        return kTokenWriteFailed;
    }
    // The token is in place; a sync that fails only leaves it less durable, not absent, and a
    // record left behind names nothing the next open would act on.
    SyncFolder(parent);
    EndSwap(folder);
    if (keptAside != nullptr) {
        *keptAside = swap.aside;
    }
    return kOk;
}

void RecoverTokenSwap(const std::string& path) {
    const std::string folder = TrimSeparators(path);
    if (folder.empty() || !PathPresent(SwapRecordPath(folder))) {
        return;
    }
    CTokenLock lock;
    if (lock.Acquire(folder) == kOk) {
        RecoverLocked(folder);
    }
}

} // namespace varnotte::softdevice
