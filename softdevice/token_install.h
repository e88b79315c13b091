// Putting a whole token in place. A new token is built complete in a sibling folder
// (FOLDER.new), then the old folder is moved aside (FOLDER.replaced-YYYYMMDD-HHMMSS-N, never
// deleted) and the new one moved in; neither rename nor MoveFileEx replaces a folder, so these
// are two moves, and the next open finishes a swap that a kill cut between them. After a kill
// at any moment, and the next open, the folder holds the old token whole or the new one.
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

// The sibling folder a new token is built in.
std::string StagingFolder(const std::string& folder);

// Installs the image as the token in folder, under the token lock. An existing token is
// refused with kTokenExists unless replace is set; then it is moved aside and *keptAside names
// where. kInvalidArgument for a folder holding other files, kTokenWriteFailed, or the lock's
// code. On failure the folder is as it was.
int32_t InstallToken(const std::string& folder, const CTokenImage& image, const CPinState& state,
                     bool replace, std::string* keptAside);

// Finishes or undoes a swap cut by a kill: a complete staging folder where the token folder is
// missing is moved in, any other staging folder is removed. Takes the token lock; cheap when
// there is nothing to do.
void RecoverTokenSwap(const std::string& folder);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_TOKEN_INSTALL_H
