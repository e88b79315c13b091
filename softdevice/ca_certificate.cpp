#include "softdevice/ca_certificate.h"

#include "devicecore/certificate.h"
#include "devicecore/certification_request.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "devicecore/utc_time.h"
#include "softdevice/replaced_certs.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"
#include "softdevice/token_install.h"

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

const char kChainFile[] = "chain.pem";

namespace {

std::vector<uint8_t> SignatureAlgorithmOf(CKeyAlgorithm algorithm) {
    return algorithm == CKeyAlgorithm::kSm2 ? Sm2WithSm3Algorithm() : EcdsaWithSha256Algorithm();
}

// The checks of an import against a loaded token.
int32_t CheckAgainst(const CTokenImage& image, const std::vector<uint8_t>& certDer) {
    if (image.kind == CTokenKind::kVerifyOnly) {
        return kVerifyOnlyToken;
    }
    CCertificateParts incoming;
    CCertificateParts own;
    CPublicKey key;
    if (ReadCertificateParts(certDer, &incoming) != kOk ||
        CertificatePublicKey(certDer.data(), certDer.size(), &key) != kOk) {
        return kCertNotDer;
    }
    if (ReadCertificateParts(image.cert, &own) != kOk) {
        return kTokenDamaged;
    }
    if (incoming.publicKeyInfo != own.publicKeyInfo) {
        return kCertKeyMismatch;
    }
    std::string notAfter;
    if (CertificateItem(certDer.data(), certDer.size(), kItemNotAfter, &notAfter) != kOk) {
        return kCertNotDer;
    }
    // Both YYYYMMDDHHMMSS in UTC: the text order is the time order.
    if (notAfter < UtcStampNow("")) {
        return kCertExpired;
    }
    if (!incoming.allowsDigitalSignature) {
        return kCertNotForSigning;
    }
    return kOk;
}

} // namespace

int32_t MakeTokenCertificationRequest(const std::string& folder, std::string_view pin,
                                      const std::string& subjectUtf8, std::vector<uint8_t>* der) {
    RecoverTokenSwap(folder);
    CTokenImage image;
    int32_t r = LoadToken(folder, &image);
    if (r != kOk) {
        return r;
    }
    CCertificateParts parts;
    if (ReadCertificateParts(image.cert, &parts) != kOk) {
        return kTokenDamaged;
    }
    if (!subjectUtf8.empty() && !EncodeSubjectName(subjectUtf8, &parts.subjectName)) {
        return kInvalidArgument;
    }
    std::vector<uint8_t> publicKey;
    r = TokenPublicKey(image, &publicKey);
    CSecureBuffer privateKey;
    if (r == kOk) {
        r = LoginToken(folder, image, pin, &privateKey);
    }
    if (r != kOk) {
        return r;
    }
    return BuildCertificationRequest(
        parts.subjectName, parts.publicKeyInfo, SignatureAlgorithmOf(image.algorithm),
        [&](const std::vector<uint8_t>& info, std::vector<uint8_t>* signature) {
            return SignDataFor(image.algorithm, privateKey, publicKey, info.data(), info.size(),
                               signature);
        },
        der);
}

int32_t CheckTokenCertificate(const std::string& folder, const std::vector<uint8_t>& certDer) {
    RecoverTokenSwap(folder);
    CTokenImage image;
    int32_t r = LoadToken(folder, &image);
    return r == kOk ? CheckAgainst(image, certDer) : r;
}

int32_t ImportTokenCertificate(const std::string& folder, std::string_view pin,
                               const std::vector<uint8_t>& certDer, const std::string& chainPem,
                               std::string* keptAside) {
    RecoverTokenSwap(folder);
    CTokenImage image;
    int32_t r = LoadToken(folder, &image);
    if (r == kOk) {
        r = CheckAgainst(image, certDer);
    }
    if (r != kOk) {
        return r;
    }
    CTokenImage next = image;
    next.cert = certDer;
    r = RebindTokenKey(folder, image, pin, certDer, &next.key);
    CPinState state;
    if (r == kOk) {
        r = ReadPinState(folder, &state);
    }
    if (r != kOk) {
        return r;
    }
    next.replaced = CertsReplacedBy(folder);
    r = InstallToken(folder, next, state, true, keptAside);
    if (r != kOk || chainPem.empty()) {
        return r;
    }
    // Beside the certificate for those who pass the chain on; the token stands without it.
    return WriteFileAtomically(JoinPath(folder, kChainFile),
                               std::vector<uint8_t>(chainPem.begin(), chainPem.end()));
}

} // namespace varnotte::softdevice
