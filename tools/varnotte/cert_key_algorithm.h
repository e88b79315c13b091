// The key algorithm of the device certificate, for "cert-info algorithm": the device library
// contract has no such item, so the tool reads it from the certificate itself.
#ifndef VARNOTTE_TOOLS_CERT_KEY_ALGORITHM_H
#define VARNOTTE_TOOLS_CERT_KEY_ALGORITHM_H

#include <string>

namespace varnotte {

// "p256", "sm2" or "rsa" for the certificate given as Base64 DER (GetCertInfoEx item 71);
// empty when this build cannot tell (no software device code in it, not a certificate, or a
// key of another kind).
std::string CertificateKeyAlgorithm(const std::string& base64Der);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_CERT_KEY_ALGORITHM_H
