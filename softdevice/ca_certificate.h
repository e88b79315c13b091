// A certificate from a certification authority for the software token's key: the token signs a
// PKCS#10 request, and takes back the certificate issued for it in place of its own. The
// import swaps a whole new token in (key re-bound to the new certificate, counter as it was),
// keeps the old token folder aside and records its certificate as a replaced one, so nothing a
// signature depended on is lost and a kill at any moment leaves one whole token.
#ifndef VARNOTTE_SOFTDEVICE_CA_CERTIFICATE_H
#define VARNOTTE_SOFTDEVICE_CA_CERTIFICATE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnotte::softdevice {

// The token's name beside its certificate for the CA's chain, PEM, as imported; no call of the
// device reads it.
extern const char kChainFile[];

// A request for the token's key, signed with it after a login with the PIN (the counter is
// charged as for a login). The subject is the certificate's, or subjectUtf8 (RFC 4514, UTF-8)
// when not empty. kOk, kInvalidArgument (a subject that is no name), the codes of opening the
// token and of the login, or kSignFailed.
int32_t MakeTokenCertificationRequest(const std::string& folder, std::string_view pin,
                                      const std::string& subjectUtf8, std::vector<uint8_t>* der);

// Checks without a PIN whether the certificate may replace the token's: kOk, kCertNotDer,
// kCertKeyMismatch (another key), kCertExpired (validity ended), kCertNotForSigning (a
// keyUsage without digitalSignature), kVerifyOnlyToken, or the codes of opening the token.
int32_t CheckTokenCertificate(const std::string& folder, const std::vector<uint8_t>& certDer);

// The same checks, then the PIN, then the new token swapped in; chainPem, when not empty, is
// kept as kChainFile. *keptAside names where the old token folder went. The checks' codes, the
// PIN's, kInvalidArgument for a certificate above 8192 bytes, kTokenWriteFailed.
int32_t ImportTokenCertificate(const std::string& folder, std::string_view pin,
                               const std::vector<uint8_t>& certDer, const std::string& chainPem,
                               std::string* keptAside);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_CA_CERTIFICATE_H
