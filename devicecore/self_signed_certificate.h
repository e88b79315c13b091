// The self-signed X.509 v3 certificates the devices make for their own keys: issuer and
// subject the request's name, keyUsage digitalSignature (critical), basicConstraints cA false.
// The key's SubjectPublicKeyInfo, the signature algorithm and the signing are the caller's, so
// that one layout serves SM2 keys of the software device and the keys a PKCS#11 token made.
#ifndef VARNOTTE_DEVICECORE_SELF_SIGNED_CERTIFICATE_H
#define VARNOTTE_DEVICECORE_SELF_SIGNED_CERTIFICATE_H

#include "devicecore/certificate.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace varnotte::devicecore {

// Signs the to-be-signed bytes into signature (the algorithm's own encoding); kOk or a code.
using CTbsSigner =
    std::function<int32_t(const std::vector<uint8_t>& tbs, std::vector<uint8_t>* signature)>;

// kOk, kInvalidArgument (no serial, or a subject that is no RFC 4514 name) or the signer's code.
int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const std::vector<uint8_t>& publicKeyInfo,
                                   const std::vector<uint8_t>& signatureAlgorithm,
                                   const CTbsSigner& sign, std::vector<uint8_t>* der);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SELF_SIGNED_CERTIFICATE_H
