// One token folder: its info (provider name), certificate, wrapped key and PIN state. Opening
// checks that the token is complete and sound; login and PIN change go through the PIN guard.
#ifndef VARNOTTE_SOFTDEVICE_TOKEN_H
#define VARNOTTE_SOFTDEVICE_TOKEN_H

#include "devicecore/key_algorithm.h"
#include "devicecore/secure_memory.h"
#include "softdevice/key_wrap.h"
#include "softdevice/pin_guard.h"
#include "softdevice/replaced_certs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

// File names inside the token folder.
extern const char kInfoFile[];
extern const char kCertFile[];
extern const char kKeyFile[];
extern const char kReplacedCertsFile[]; // see replaced_certs.h

constexpr size_t kMinPinLength = 6;
constexpr size_t kMaxPinLength = 16;
bool PinMeetsPolicy(std::string_view pin);

// The token folder: VARNOTTE_SOFTDEVICE_DIR, or the per-user default
// ($XDG_DATA_HOME or ~/.local/share, %APPDATA% on Windows, then varnotte/softdevice).
std::string TokenFolder();

// Stored in the token's info file: the numbers never change meaning.
enum class CTokenKind : uint32_t {
    kSigning = 1,    // key, certificate and PIN counter
    kVerifyOnly = 2, // a certificate alone, for checking signatures made elsewhere
};

struct CTokenImage {
    std::string provider;
    CTokenKind kind = CTokenKind::kSigning;
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
    std::vector<uint8_t> cert; // DER; its SHA-256 binds the key file to it, checked at login
    CWrappedKey key;           // as read at open (for its header fields); none when verify-only
    std::vector<CReplacedCert> replaced; // written by WriteToken; never read by LoadToken
};

// Reads and checks every file of the token. kOk, kTokenMissing, kTokenIncomplete,
// kTokenDamaged, kTokenVersionUnsupported.
int32_t LoadToken(const std::string& folder, CTokenImage* image);

// What a connection needs at once: the info and the certificate, read and checked, the
// certificate's key of the token's algorithm and, for a signing token, the key file bound to
// the certificate and the state file present (the counter is read at the first PIN check,
// under the lock). kDeviceNotFound when the token's provider is another one; otherwise the
// codes of LoadToken.
int32_t OpenToken(const std::string& folder, const std::string& provider, CTokenImage* image);

// The certificate's public point (04 || X || Y), parsed only when signing needs it.
// kOk or kTokenDamaged.
int32_t TokenPublicKey(const CTokenImage& image, std::vector<uint8_t>* publicKey);

// Unwraps the private key with the PIN, under the PIN guard. A PIN outside the policy is
// kPinPolicy before the counter is read; a verify-only token is kVerifyOnlyToken.
int32_t LoginToken(const std::string& folder, const CTokenImage& image, std::string_view pin,
                   CSecureBuffer* privateKey);

// Re-wraps the key under the new PIN with a new salt and replaces the key file atomically.
// kPinPolicy for a new or old PIN outside the policy, before any try; the old PIN is checked
// under the guard.
int32_t ChangeTokenPin(const std::string& folder, const CTokenImage& image, std::string_view oldPin,
                       std::string_view newPin);

// The key re-wrapped under the same PIN for another certificate (an imported one whose key is
// the token's), with a new salt and nonce; nothing is written. The PIN is checked under the
// guard like a login.
int32_t RebindTokenKey(const std::string& folder, const CTokenImage& image, std::string_view pin,
                       const std::vector<uint8_t>& newCert, CWrappedKey* rebound);

// Writes a whole token (provisioning) into a folder; the key and state are left out for a
// verify-only image. kInvalidArgument, with nothing written, for a certificate larger than a
// token may hold (8192 bytes).
int32_t WriteToken(const std::string& folder, const CTokenImage& image, const CPinState& state);

std::vector<uint8_t> Sha256Of(const std::vector<uint8_t>& bytes);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_TOKEN_H
