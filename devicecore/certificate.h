// The token's X.509 certificate: a self-signed v3 P-256 certificate written in DER
// (self_signed_certificate.h), and the items and key of a DER certificate decoded by OpenSSL.
#ifndef VARNOTTE_DEVICECORE_CERTIFICATE_H
#define VARNOTTE_DEVICECORE_CERTIFICATE_H

#include "devicecore/ec_key.h"
#include "devicecore/public_key.h"
#include "devicecore/secure_memory.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace varnotte::devicecore {

// Item numbers of GetCertInfo.
enum : int32_t {
    kItemSerial = 21,     // upper-case hex
    kItemIssuer = 22,     // RFC 4514 name
    kItemSubject = 25,    // RFC 4514 name
    kItemCommonName = 27, // the subject's CN
    kItemBase64 = 71,     // the whole certificate, DER in Base64
    kItemNotBefore = 83,  // YYYYMMDDHHMMSS, UTC
    kItemNotAfter = 84,
};

struct CCertificateRequest {
    std::string subjectUtf8;     // RFC 4514, e.g. "CN=Example,O=Example"; issuer is the same
    std::vector<uint8_t> serial; // positive, big-endian
    int64_t notBefore = 0;       // seconds since 1970, UTC: past 2038 on every build
    int64_t notAfter = 0;
};

// Builds and signs the certificate with the key pair. kOk, kInvalidArgument (a subject that is
// no name, name_text.h) or kInternalError.
int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const CSecureBuffer& privateKey,
                                   const std::vector<uint8_t>& publicKey,
                                   std::vector<uint8_t>* der);

// Signs the SHA-256 digest (32 bytes) of a certificate with the P-256 key that it names:
// the same certificate for a key that never leaves its token. kOk or the signer's code.
using CDigestSigner = std::function<int32_t(const uint8_t* digest, CRawSignature* signature)>;
int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const std::vector<uint8_t>& publicKey,
                                   const CDigestSigner& signDigest, std::vector<uint8_t>* der);

// The item as UTF-8 text (Base64, hex and times are ASCII). kOk, kCertNotDer (also for a
// validity time that names no calendar second, such as month 13),
// kCertItemUnknown or kCertItemMissing.
int32_t CertificateItem(const uint8_t* der, size_t size, int32_t item, std::string* utf8);

// The public key, parsed by OpenSSL after the DER check. kOk (also for a key of no scheme of
// ours: its kind is kNone), kCertNotDer, or kCertKeyUnsupported for a key OpenSSL cannot read.
int32_t CertificatePublicKey(const uint8_t* der, size_t size, CPublicKey* key);

// The same, remembering the key of the last certificate parsed here (process-wide, keyed on
// the whole DER, compared byte for byte): verifications with one certificate, the usual case,
// parse it once.
int32_t CachedCertificatePublicKey(const uint8_t* der, size_t size, CPublicKey* key);

// Drops the remembered key: a DLL being unloaded frees libcrypto's state before its static
// objects go, and the cache's key must not outlive it.
void ForgetCachedCertificateKey();

// The value of the first CN in an RFC 4514 name, unescaped; false when there is none.
bool CommonNameOf(const std::string& name, std::string* cn);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_CERTIFICATE_H
