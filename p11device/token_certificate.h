// The self-signed certificate that "p11 init" stores beside a key it made on a token, for a
// P-256 or an RSA key alike: X.509 v3, issuer and subject the given name, keyUsage
// digitalSignature (critical), basicConstraints cA false, signed by the token with the key's
// own mechanism (the token may sign only the whole message, never a digest we give it).
#ifndef VARNOTTE_P11DEVICE_TOKEN_CERTIFICATE_H
#define VARNOTTE_P11DEVICE_TOKEN_CERTIFICATE_H

#include "devicecore/certificate.h"
#include "devicecore/self_signed_certificate.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace varnotte::p11device {

// Signs the to-be-signed bytes: for ECDSA the DER Ecdsa-Sig-Value, for RSA the PKCS #1 v1.5
// signature of SHA-256. kOk or the signer's code.
using CMessageSigner = devicecore::CTbsSigner;

// publicKey: 04 || X || Y of a P-256 key. kOk, kInvalidArgument (a subject that is no RFC 4514
// name) or the signer's code.
int32_t BuildP256Certificate(const devicecore::CCertificateRequest& request,
                             const std::vector<uint8_t>& publicKey, const CMessageSigner& sign,
                             std::vector<uint8_t>* der);

// modulus and exponent: unsigned big-endian. The same results.
int32_t BuildRsaCertificate(const devicecore::CCertificateRequest& request,
                            const std::vector<uint8_t>& modulus,
                            const std::vector<uint8_t>& exponent, const CMessageSigner& sign,
                            std::vector<uint8_t>* der);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_TOKEN_CERTIFICATE_H
