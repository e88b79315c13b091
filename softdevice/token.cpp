#include "softdevice/token.h"

#include "devicecore/certificate.h"
#include "devicecore/digest_random.h"
#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "softdevice/token_file.h"
#include "softdevice/token_install.h"

#include <cstdlib>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

const char kInfoFile[] = "token.info";
const char kCertFile[] = "cert.bin";
const char kKeyFile[] = "key.bin";
const char kReplacedCertsFile[] = "replaced.bin";

namespace {

const char kInfoKind[] = "INFO";
const char kCertKind[] = "CERT";
const char kKeyKind[] = "KEY1";
constexpr size_t kMaxProviderSize = 255;
constexpr size_t kMaxCertSize = 8192;

int32_t ReadKey(const std::string& folder, CWrappedKey* key) {
    uint16_t version = 0;
    std::vector<uint8_t> payload;
    int32_t r = ReadRecordFile(JoinPath(folder, kKeyFile), kKeyKind, kTokenFormatVersion, &version,
                               &payload);
    if (r != kOk) {
        return r;
    }
    return DecodeWrappedKey(payload, key) ? kOk : kTokenDamaged;
}

// The key file as it stands now, checked to belong to the certificate opened.
int32_t ReadBoundKey(const std::string& folder, const CTokenImage& image, CWrappedKey* key) {
    int32_t r = ReadKey(folder, key);
    if (r == kOk && key->certDigest != Sha256Of(image.cert)) {
        r = kTokenDamaged;
    }
    return r;
}

// Version 1: the provider alone (a signing P-256 token). Version 2: provider, kind, algorithm.
// A kind or algorithm number this build does not know is a newer token, not damage.
int32_t DecodeInfo(const std::vector<uint8_t>& payload, uint16_t version, CTokenImage* image) {
    CByteReader info(payload);
    if (!info.Text(&image->provider, kMaxProviderSize)) {
        return kTokenDamaged;
    }
    uint32_t kind = static_cast<uint32_t>(CTokenKind::kSigning);
    uint32_t algorithm = static_cast<uint32_t>(CKeyAlgorithm::kP256);
    if (version >= 2 && (!info.U32(&kind) || !info.U32(&algorithm))) {
        return kTokenDamaged;
    }
    if (!info.AtEnd()) {
        return kTokenDamaged;
    }
    if (kind != static_cast<uint32_t>(CTokenKind::kSigning) &&
        kind != static_cast<uint32_t>(CTokenKind::kVerifyOnly)) {
        return kTokenVersionUnsupported;
    }
    image->kind = static_cast<CTokenKind>(kind);
    return KeyAlgorithmFromId(algorithm, &image->algorithm) ? kOk : kTokenVersionUnsupported;
}

std::vector<uint8_t> EncodeInfo(const CTokenImage& image) {
    CByteWriter info;
    info.Text(image.provider);
    info.U32(static_cast<uint32_t>(image.kind));
    info.U32(static_cast<uint32_t>(image.algorithm));
    return info.Result();
}

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

} // namespace

bool PinMeetsPolicy(std::string_view pin) {
    return pin.size() >= kMinPinLength && pin.size() <= kMaxPinLength &&
           pin.find('\0') == std::string::npos;
}

std::string TokenFolder() {
    std::string folder = EnvOrEmpty("VARNOTTE_SOFTDEVICE_DIR");
    if (!folder.empty()) {
        return folder;
    }
#ifdef _WIN32
    std::string base = EnvOrEmpty("APPDATA");
    return base.empty() ? std::string() : base + "\\Varnotte\\softdevice";
#else
    std::string base = EnvOrEmpty("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = EnvOrEmpty("HOME");
        base = home.empty() ? std::string() : home + "/.local/share";
    }
    return base.empty() ? std::string() : base + "/varnotte/softdevice";
#endif
}

std::vector<uint8_t> Sha256Of(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(32);
    DigestOf(CDigestKind::kSha256, bytes.data(), bytes.size(), digest.data());
    return digest;
}

namespace {

enum class CLoadDepth { kWhole, kForOpen };

int32_t Load(const std::string& folder, CLoadDepth depth, CTokenImage* image) {
    if (!InitCrypto()) {
        return kInternalError;
    }
    if (folder.empty()) {
        return kTokenMissing;
    }
    uint16_t version = 0;
    std::vector<uint8_t> payload;
    int32_t r = ReadRecordFile(JoinPath(folder, kInfoFile), kInfoKind, kTokenFormatVersion,
                               &version, &payload);
    // The folder is looked at only when the info file cannot be read: then no folder means no
    // token, whatever the open said. A readable info file says the folder is there.
    if (r != kOk && !FolderExists(folder)) {
        return kTokenMissing;
    }
    if (IsWritableByOthers(folder)) {
        return kTokenPermissions;
    }
    if (r == kTokenIncomplete) {
        // No info file: an empty folder is no token at all, leftovers are an incomplete one.
        std::vector<uint8_t> ignored;
        bool any = false;
        for (const char* name : {kCertFile, kKeyFile, kPinStateFile}) {
            any = any || ReadWholeFile(JoinPath(folder, name), &ignored) != CReadResult::kMissing;
        }
        return any ? kTokenIncomplete : kTokenMissing;
    }
    if (r != kOk) {
        return r;
    }
    CTokenImage result;
    r = DecodeInfo(payload, version, &result);
    if (r != kOk) {
        return r;
    }
    r = ReadRecordFile(JoinPath(folder, kCertFile), kCertKind, kTokenFormatVersion, &version,
                       &payload);
    if (r != kOk) {
        return r;
    }
    CByteReader certReader(payload);
    if (!certReader.Bytes(&result.cert, kMaxCertSize) || !certReader.AtEnd() ||
        result.cert.empty()) {
        return kTokenDamaged;
    }
    // A certificate whose key is not of the token's algorithm could never match its key.
    CPublicKey certKey;
    CKeyAlgorithm certAlgorithm;
    if (CachedCertificatePublicKey(result.cert.data(), result.cert.size(), &certKey) != kOk ||
        !KeyAlgorithmOf(certKey, &certAlgorithm) || certAlgorithm != result.algorithm) {
        return kTokenDamaged;
    }
    if (result.kind == CTokenKind::kVerifyOnly) {
        *image = std::move(result);
        return kOk;
    }
    // Every call, verification included, trusts the certificate only beside its own key.
    r = ReadKey(folder, &result.key);
    if (r != kOk) {
        return r;
    }
    if (result.key.certDigest != Sha256Of(result.cert)) {
        return kTokenDamaged; // key and certificate of different provisionings
    }
    if (depth == CLoadDepth::kForOpen) {
        // Not read before the first PIN check, but relied on like the others: a counter that
        // others may write, or no regular file at its name, is refused here already.
        r = CheckTokenFile(JoinPath(folder, kPinStateFile));
        if (r != kOk) {
            return r;
        }
        *image = std::move(result);
        return kOk;
    }
    CPinState state;
    r = ReadPinState(folder, &state);
    if (r != kOk) {
        return r;
    }
    *image = std::move(result);
    return kOk;
}

} // namespace

int32_t LoadToken(const std::string& folder, CTokenImage* image) {
    return Load(folder, CLoadDepth::kWhole, image);
}

int32_t OpenToken(const std::string& folder, const std::string& provider, CTokenImage* image) {
    RecoverTokenSwap(folder);
    CTokenImage loaded;
    int32_t r = Load(folder, CLoadDepth::kForOpen, &loaded);
    if (r != kOk) {
        return r;
    }
    if (loaded.provider != provider) {
        return kDeviceNotFound;
    }
    *image = std::move(loaded);
    return kOk;
}

int32_t TokenPublicKey(const CTokenImage& image, std::vector<uint8_t>* publicKey) {
    CPublicKey key;
    if (CertificatePublicKey(image.cert.data(), image.cert.size(), &key) != kOk ||
        !key.Point(publicKey)) {
        return kTokenDamaged;
    }
    return kOk;
}

namespace {

// The token's key unwrapped with pin and wrapped again under newPin, bound to certDigest (the
// stored binding when null), with the same key derivation; nothing is written.
int32_t RewrapBoundKey(const std::string& folder, const CTokenImage& image, std::string_view pin,
                       std::string_view newPin, const std::vector<uint8_t>* certDigest,
                       CWrappedKey* rewrapped) {
    CWrappedKey key;
    int32_t r = ReadBoundKey(folder, image, &key);
    CSecureBuffer secret;
    if (r == kOk) {
        r = UnwrapKey(key, pin, &secret);
    }
    if (r != kOk) {
        return r;
    }
    return WrapKey(secret, newPin, key.iterations,
                   certDigest != nullptr ? *certDigest : key.certDigest, rewrapped);
}

} // namespace

int32_t LoginToken(const std::string& folder, const CTokenImage& image, std::string_view pin,
                   CSecureBuffer* privateKey) {
    if (image.kind == CTokenKind::kVerifyOnly) {
        return kVerifyOnlyToken;
    }
    // No right PIN lies outside the policy: such a PIN costs no try.
    if (!PinMeetsPolicy(pin)) {
        return kPinPolicy;
    }
    return GuardPinCheck(
        folder,
        [&]() -> int32_t {
            // Read again: another process may have changed the PIN since the open (a change
            // rewrites key.bin by a rename, so this reads the old or the new key whole).
            CWrappedKey key;
            int32_t r = ReadBoundKey(folder, image, &key);
            return r == kOk ? UnwrapKey(key, pin, privateKey) : r;
        },
        false);
}

int32_t ChangeTokenPin(const std::string& folder, const CTokenImage& image, std::string_view oldPin,
                       std::string_view newPin) {
    if (image.kind == CTokenKind::kVerifyOnly) {
        return kVerifyOnlyToken;
    }
    if (!PinMeetsPolicy(newPin) || !PinMeetsPolicy(oldPin)) {
        return kPinPolicy;
    }
    return GuardPinCheck(
        folder,
        [&]() -> int32_t {
            CWrappedKey rewrapped;
            int32_t r = RewrapBoundKey(folder, image, oldPin, newPin, nullptr, &rewrapped);
            if (r != kOk) {
                return r;
            }
            return WriteRecordFile(JoinPath(folder, kKeyFile), kKeyKind, kTokenFormatVersion,
                                   EncodeWrappedKey(rewrapped));
        },
        true);
}

int32_t RebindTokenKey(const std::string& folder, const CTokenImage& image, std::string_view pin,
                       const std::vector<uint8_t>& newCert, CWrappedKey* rebound) {
    if (image.kind == CTokenKind::kVerifyOnly) {
        return kVerifyOnlyToken;
    }
    if (!PinMeetsPolicy(pin)) {
        return kPinPolicy;
    }
    return GuardPinCheck(
        folder,
        [&]() -> int32_t {
            const std::vector<uint8_t> digest = Sha256Of(newCert);
            return RewrapBoundKey(folder, image, pin, pin, &digest, rebound);
        },
        true);
}

int32_t WriteToken(const std::string& folder, const CTokenImage& image, const CPinState& state) {
    // A certificate the token would refuse to read back must not replace a working token.
    if (image.cert.size() > kMaxCertSize) {
        return kInvalidArgument;
    }
    CByteWriter certPayload;
    certPayload.Bytes(image.cert);
    const bool hasKey = image.kind == CTokenKind::kSigning;
    // The info file last: until it is there the folder is an incomplete token.
    int32_t r = hasKey ? WritePinState(folder, state) : kOk;
    if (r == kOk) {
        r = WriteRecordFile(JoinPath(folder, kCertFile), kCertKind, kTokenFormatVersion,
                            certPayload.Result());
    }
    if (r == kOk && hasKey) {
        r = WriteRecordFile(JoinPath(folder, kKeyFile), kKeyKind, kTokenFormatVersion,
                            EncodeWrappedKey(image.key));
    }
    if (r == kOk && !image.replaced.empty()) {
        r = WriteReplacedCerts(folder, image.cert, image.replaced);
    }
    if (r == kOk) {
        r = WriteRecordFile(JoinPath(folder, kInfoFile), kInfoKind, kTokenFormatVersion,
                            EncodeInfo(image));
    }
    return r;
}

} // namespace varnotte::softdevice
