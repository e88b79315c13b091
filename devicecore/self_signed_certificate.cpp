/*
 * Assembles the certificate from the inside out: the to-be-signed part is encoded once, the
 * callback signs exactly those bytes, and the outer sequence embeds them unchanged. The output is
 * written only on success.
 */
#include "devicecore/self_signed_certificate.h"

#include "devicecore/der_writer.h"
#include "devicecore/name_text.h"
#include "devicecore/result_codes.h"

namespace varnotte::devicecore {
namespace {

const char kBasicConstraintsOid[] = "2.5.29.19";
const char kKeyUsageOid[] = "2.5.29.15";

} // namespace

int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const std::vector<uint8_t>& publicKeyInfo,
                                   const std::vector<uint8_t>& signatureAlgorithm,
                                   const CTbsSigner& sign, std::vector<uint8_t>* der) {
    using namespace der;
    CBytes name;
    if (request.serial.empty() || !NameFromText(request.subjectUtf8, &name)) {
        return kInvalidArgument;
    }
    // basicConstraints holds an empty SEQUENCE because DER leaves out default values, here cA
    // FALSE. keyUsage wraps a BIT STRING with one used bit, digitalSignature.
    const CBytes extensions = Sequence(
        {Sequence({
            Sequence({Oid(kBasicConstraintsOid), OctetString(Sequence({}))}),
            Sequence({Oid(kKeyUsageOid), Boolean(true), OctetString({0x03, 0x02, 0x07, 0x80})}),
        })},
        0xA3);
    // The algorithm identifier goes in here and again beside the signature; X.509 requires the two
    // to be equal.
    const CBytes tbs = Sequence({
        Sequence({UnsignedInteger({2})}, 0xA0), // v3
        UnsignedInteger(request.serial),
        signatureAlgorithm,
        name, // issuer
        Sequence({Time(request.notBefore), Time(request.notAfter)}),
        name, // subject
        publicKeyInfo,
        extensions,
    });
    std::vector<uint8_t> signature;
    int32_t r = sign(tbs, &signature);
    if (r != kOk) {
        return r;
    }
    *der = Sequence({tbs, signatureAlgorithm, BitString(signature)});
    return kOk;
}

} // namespace varnotte::devicecore
