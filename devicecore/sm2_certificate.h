// The self-signed certificate of an SM2 token, written in DER by the layout of a P-256 token's
// (self_signed_certificate.h), so names and extensions come out the same.
#ifndef VARNOTTE_DEVICECORE_SM2_CERTIFICATE_H
#define VARNOTTE_DEVICECORE_SM2_CERTIFICATE_H

#include "devicecore/certificate.h"
#include "devicecore/secure_memory.h"

#include <cstdint>
#include <vector>

namespace varnotte::devicecore {

// X.509 v3: the key id-ecPublicKey on the named curve sm2p256v1 (1.2.156.10197.1.301), the
// signature SM2-with-SM3 (1.2.156.10197.1.501) under the default identity, keyUsage
// digitalSignature (critical), basicConstraints cA false. kOk, kInvalidArgument (a subject
// that is no name, name_text.h) or kInternalError.
int32_t BuildSm2SelfSignedCertificate(const CCertificateRequest& request,
                                      const CSecureBuffer& privateKey,
                                      const std::vector<uint8_t>& publicKey,
                                      std::vector<uint8_t>* der);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SM2_CERTIFICATE_H
