/*
 * Names the key algorithm of a Base64 DER certificate with the help of the software device code,
 * or gives an empty string when that code is not built in or the certificate cannot be read.
 */
#include "cert_key_algorithm.h"

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/key_algorithm.h"

#include <cstdint>
#include <vector>
#endif

namespace varnotte {

std::string CertificateKeyAlgorithm(const std::string& base64Der) {
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    std::vector<uint8_t> der;
    devicecore::CPublicKey key;
    if (devicecore::Base64Decode(base64Der.data(), base64Der.size(), &der) != 0 ||
        devicecore::CertificatePublicKey(der.data(), der.size(), &key) != 0) {
        return std::string();
    }
    devicecore::CKeyAlgorithm algorithm;
    if (devicecore::KeyAlgorithmOf(key, &algorithm)) {
        return devicecore::KeyAlgorithmName(algorithm);
    }
    // A key that KeyAlgorithmOf does not place can still be named by its kind, which is enough for
    // "rsa"; another kind gives the empty string.
    return key.Kind() == devicecore::CPublicKeyKind::kRsa ? "rsa" : std::string();
#else
    (void)base64Der;
    return std::string();
#endif
}

} // namespace varnotte
