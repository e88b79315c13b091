/*
 * Supplies the SM2 key info, algorithm identifier and signing callback to the shared certificate
 * builder, which does the layout.
 */
#include "devicecore/sm2_certificate.h"

#include "devicecore/der_writer.h"
#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "devicecore/self_signed_certificate.h"
#include "devicecore/sm2_key.h"

namespace varnotte::devicecore {
namespace {

const char kSm2WithSm3Oid[] = "1.2.156.10197.1.501";
const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
const char kSm2CurveOid[] = "1.2.156.10197.1.301";

} // namespace

int32_t BuildSm2SelfSignedCertificate(const CCertificateRequest& request,
                                      const CSecureBuffer& privateKey,
                                      const std::vector<uint8_t>& publicKey,
                                      std::vector<uint8_t>* der) {
    using namespace der;
    // An empty serial ends here as kInternalError; the builder would call it kInvalidArgument,
    // which is thus left to mean a bad subject name.
    if (!InitCrypto() || request.serial.empty() || publicKey.size() != kPublicKeySize) {
        return kInternalError;
    }
    return BuildSelfSignedCertificate(
        request,
        Sequence({Sequence({Oid(kEcPublicKeyOid), Oid(kSm2CurveOid)}), BitString(publicKey)}),
        Sequence({Oid(kSm2WithSm3Oid)}),
        [&](const std::vector<uint8_t>& tbs, std::vector<uint8_t>* signature) {
            // The builder calls this before it returns, so the captured references are still
            // alive. Any signing failure becomes kInternalError.
            return Sm2SignData(privateKey, publicKey, tbs.data(), tbs.size(), signature) == kOk
                       ? kOk
                       : kInternalError;
        },
        der);
}

} // namespace varnotte::devicecore
