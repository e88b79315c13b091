// Putting a whole token in place. A swap first writes its record beside the folder
// (FOLDER.swap: the names it will use), then builds the new token complete in a sibling folder
// of an unpredictable name (FOLDER.new-<16 hex digits>, made by a mkdir that fails on anything
// already there), then moves the old folder aside (FOLDER.replaced-YYYYMMDD-HHMMSS-N, never
// deleted) and the new one in, and last removes the record; neither rename nor MoveFileEx
// replaces a folder, so these are two moves, and the next open finishes a swap that a kill cut
// between them. After a kill at any moment, and the next open, the folder holds the old token
// whole or the new one.
//
// Recovery acts only on what a swap of ours provably made: a record that is a regular file of
// the user's (one link, writable by nobody else, never a link followed), and the staging folder
// it names, when that is a real folder of the user's. Every other name beside the folder (a
// plain FOLDER.new, another token, a user's folder, a link) is left exactly as it is.
#ifndef VARNOTTE_SOFTDEVICE_TOKEN_INSTALL_H
#define VARNOTTE_SOFTDEVICE_TOKEN_INSTALL_H

#include "softdevice/pin_guard.h"
#include "softdevice/token.h"

#include <cstdint>
#include <string>

namespace varnotte::softdevice {

enum class CFolderContent {
    kAbsent,
    kEmpty,
    kToken, // a token file (damaged or verify-only ones too), or what a token's writers leave
    kOther, // not a folder, or files that are no token's: never moved or replaced
};
CFolderContent InspectTokenFolder(const std::string& folder);

// A swap in progress, as its record names it.
struct CSwapRecord {
    std::string staging; // FOLDER.new-<16 hex digits>: the new token is built there
    std::string aside;   // FOLDER.replaced-...: where the old token goes; empty when none
};

std::string SwapRecordPath(const std::string& folder);
// Names a new swap (a random staging name; a free aside name when there is an old token to
// keep) and writes its record. kOk or kTokenWriteFailed.
int32_t BeginSwap(const std::string& folder, bool keepsOldToken, CSwapRecord* swap);
// kOk with the names; kTokenIncomplete when there is no record; kTokenPermissions or
// kTokenDamaged for a file there that is not a record of ours, which is then not honoured.
int32_t ReadSwapRecord(const std::string& folder, CSwapRecord* swap);

// The staging folder of earlier versions, FOLDER.new, which they took for their own whatever
// it held. Never acted on now; the tool reports it.
std::string LegacyStagingFolder(const std::string& folder);

// Installs the image as the token in folder, under the token lock. An existing token is
// refused with kTokenExists unless replace is set; then it is moved aside and *keptAside names
// where. kInvalidArgument for a folder holding other files, kTokenWriteFailed, or the lock's
// code. On failure the folder is as it was.
int32_t InstallToken(const std::string& folder, const CTokenImage& image, const CPinState& state,
                     bool replace, std::string* keptAside);

// Finishes or undoes a swap cut by a kill, as its record names it: a complete staging folder
// where the token folder is missing is moved in, any other staging folder loses the token files
// in it and is removed when empty; then the record goes. No record of ours: nothing is
// touched. Takes the token lock; cheap when there is no record.
void RecoverTokenSwap(const std::string& folder);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_TOKEN_INSTALL_H
