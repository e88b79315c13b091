#include "softdevice/provision.h"

#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/digest_random.h"
#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "softdevice/key_wrap.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "softdevice/token_install.h"

#include <ctime>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

// Bounds the validity, and with it the seconds added to notBefore below.
constexpr uint32_t kMaxValidDays = 36500;

// Sizes are in bytes, not characters. The search for a zero byte is needed because a std::string
// can hold one in the middle, where code reading it as a C string would stop.
bool OptionsAreSound(const CProvisionOptions& o) {
    return !o.providerName.empty() && o.providerName.size() <= 255 &&
           o.providerName.find('\0') == std::string::npos && !o.subjectUtf8.empty() &&
           o.kdfIterations >= kMinKdfIterations && o.kdfIterations <= kMaxKdfIterations &&
           o.maxRetries >= 1 && o.maxRetries <= kMaxRetriesLimit && o.validDays >= 1 &&
           o.validDays <= kMaxValidDays;
}

} // namespace

int32_t ProvisionToken(const std::string& folder, std::string_view pin,
                       const CProvisionOptions& options, std::vector<uint8_t>* certDer,
                       std::string* keptAside) {
    if (!PinMeetsPolicy(pin)) {
        return kPinPolicy;
    }
    if (!OptionsAreSound(options) || folder.empty()) {
        return kInvalidArgument;
    }
    if (!InitCrypto()) {
        return kInternalError;
    }
    // Refused before the key is made; InstallToken looks again under the lock.
    switch (InspectTokenFolder(folder)) {
    case CFolderContent::kOther:
        return kInvalidArgument;
    case CFolderContent::kToken:
        if (!options.replaceExisting) {
            return kTokenExists;
        }
        break;
    default:
        break;
    }
    CSecureBuffer privateKey;
    std::vector<uint8_t> publicKey;
    int32_t r = GenerateKeyPairFor(options.algorithm, &privateKey, &publicKey);
    if (r != kOk) {
        return r;
    }
    CCertificateRequest request;
    request.subjectUtf8 = options.subjectUtf8;
    request.serial.resize(16);
    if (!RandomBytes(request.serial.data(), request.serial.size())) {
        return kInternalError;
    }
    request.serial[0] =
        static_cast<uint8_t>((request.serial[0] & 0x7F) | 0x40); // positive, 16 bytes
    request.notBefore = std::time(nullptr);
    request.notAfter = request.notBefore + int64_t{options.validDays} * 86400;
    std::vector<uint8_t> cert;
    r = BuildCertificateFor(options.algorithm, request, privateKey, publicKey, &cert);
    if (r != kOk) {
        return r;
    }
    CTokenImage image;
    image.provider = options.providerName;
    image.kind = CTokenKind::kSigning;
    image.algorithm = options.algorithm;
    r = WrapKey(privateKey, pin, options.kdfIterations, Sha256Of(cert), &image.key);
    if (r != kOk) {
        return r;
    }
    image.cert = cert;
    if (options.replaceExisting) {
        image.replaced = CertsReplacedBy(folder);
    }
    CPinState state;
    state.maxRetries = options.maxRetries;
    state.triesLeft = options.maxRetries;
    r = InstallToken(folder, image, state, options.replaceExisting, keptAside);
    if (r == kOk && certDer != nullptr) {
        *certDer = cert;
    }
    return r;
}

int32_t ProvisionVerifyOnlyToken(const std::string& folder, const std::vector<uint8_t>& certDer,
                                 const CProvisionOptions& options, std::string* keptAside) {
    if (!OptionsAreSound(options) || folder.empty()) {
        return kInvalidArgument;
    }
    if (!InitCrypto()) {
        return kInternalError;
    }
    CPublicKey key;
    int32_t r = CertificatePublicKey(certDer.data(), certDer.size(), &key);
    if (r != kOk) {
        return r;
    }
    CTokenImage image;
    if (!KeyAlgorithmOf(key, &image.algorithm)) {
        return kCertKeyUnsupported;
    }
    image.provider = options.providerName;
    image.kind = CTokenKind::kVerifyOnly;
    image.cert = certDer;
    if (options.replaceExisting) {
        image.replaced = CertsReplacedBy(folder);
    }
    return InstallToken(folder, image, CPinState{}, options.replaceExisting, keptAside);
}

int32_t DecodeCertificateFile(const std::string& bytes, std::vector<uint8_t>* certDer) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t from = bytes.find(begin);
    if (from == std::string::npos) {
        std::vector<uint8_t> der(bytes.begin(), bytes.end());
        CPublicKey ignored;
        if (CertificatePublicKey(der.data(), der.size(), &ignored) != kOk) {
            return kCertNotDer;
        }
        *certDer = std::move(der);
        return kOk;
    }
    from += begin.size();
    size_t to = bytes.find(end, from);
    if (to == std::string::npos) {
        return kBase64Invalid;
    }
    std::vector<uint8_t> der;
    int32_t r = Base64Decode(bytes.data() + from, to - from, &der);
    if (r != kOk) {
        return r;
    }
    CPublicKey ignored;
    if (CertificatePublicKey(der.data(), der.size(), &ignored) != kOk) {
        return kCertNotDer;
    }
    *certDer = std::move(der);
    return kOk;
}

std::string EncodeCertificatePem(const std::vector<uint8_t>& certDer) {
    std::string text = Base64Encode(certDer.data(), certDer.size());
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // substr clips the last piece, so 100 characters give lines of 64 and 36.
    for (size_t i = 0; i < text.size(); i += 64) {
        pem += text.substr(i, 64) + "\n";
    }
    return pem + "-----END CERTIFICATE-----\n";
}

int32_t ReadTokenStatus(const std::string& folder, CTokenStatus* status) {
    // Comes before the existence test, so that the test and the load see the folder as recovery
    // left it.
    RecoverTokenSwap(folder);
    CTokenLock lock;
    // A missing folder gives kTokenMissing without trying to lock inside it. From here r carries
    // the first failure past the later steps.
    int32_t r = FolderExists(folder) ? lock.Acquire(folder) : kTokenMissing;
    CTokenImage image;
    if (r == kOk) {
        r = LoadToken(folder, &image);
    }
    CPinState state;
    if (r == kOk && image.kind == CTokenKind::kSigning) {
        r = ReadPinState(folder, &state);
    }
    if (r != kOk) {
        return r;
    }
    CTokenStatus s;
    s.providerName = image.provider;
    s.isVerifyOnly = image.kind == CTokenKind::kVerifyOnly;
    s.algorithm = image.algorithm;
    const uint8_t* der = image.cert.data();
    size_t size = image.cert.size();
    // The results of these four reads are not checked, so an unreadable item does not fail the
    // status.
    CertificateItem(der, size, kItemSubject, &s.subjectUtf8);
    CertificateItem(der, size, kItemSerial, &s.serialHex);
    CertificateItem(der, size, kItemNotBefore, &s.notBefore);
    CertificateItem(der, size, kItemNotAfter, &s.notAfter);
    s.kdfIterations = image.key.iterations;
    s.certDer = image.cert;
    s.triesLeft = state.triesLeft;
    s.maxRetries = state.maxRetries;
    // The kind must be tested too: a verify-only token also has triesLeft 0, but is not locked.
    s.isLocked = image.kind == CTokenKind::kSigning && state.triesLeft == 0;
    *status = s;
    return kOk;
}

CUnfinishedSwap FindUnfinishedLegacySwap(const std::string& folder) {
    CUnfinishedSwap swap;
    const std::string staging = LegacyStagingFolder(folder);
    if (folder.empty() || !PathPresent(staging)) {
        return swap;
    }
    swap.staging = staging;
    swap.folderMissing = !PathPresent(TrimSeparators(folder));
    CTokenImage image;
    swap.stagingHoldsToken = LoadToken(staging, &image) == kOk; // reads only
    return swap;
}

std::string DefaultTokenFolder() { return TokenFolder(); }

std::string DeviceErrorMessage(int32_t code) { return ErrorMessage(code); }

} // namespace varnotte::softdevice
