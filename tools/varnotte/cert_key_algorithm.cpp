#include "cert_key_algorithm.h"

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "softdevice/base64.h"
#include "softdevice/certificate.h"
#include "softdevice/key_algorithm.h"

#include <cstdint>
#include <vector>
#endif

namespace varnotte {

std::string CertificateKeyAlgorithm(const std::string& base64Der) {
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    std::vector<uint8_t> der;
    softdevice::CPublicKey key;
    if (softdevice::Base64Decode(base64Der.data(), base64Der.size(), &der) != 0 ||
        softdevice::CertificatePublicKey(der.data(), der.size(), &key) != 0) {
        return std::string();
    }
    softdevice::CKeyAlgorithm algorithm;
    if (softdevice::KeyAlgorithmOf(key, &algorithm)) {
        return softdevice::KeyAlgorithmName(algorithm);
    }
    return key.Kind() == softdevice::CPublicKeyKind::kRsa ? "rsa" : std::string();
#else
    (void)base64Der;
    return std::string();
#endif
}

} // namespace varnotte
