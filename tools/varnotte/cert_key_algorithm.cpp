/*
 * Decodes the certificate, takes out its public key and names the key's algorithm. Without
 * VARNOTTE_HAVE_SOFTDEVICE_ADMIN the answer is an empty string for any input.
 */
#include "cert_key_algorithm.h"

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "softdevice/base64.h"
#include "softdevice/certificate.h"
#include "softdevice/key_algorithm.h"
#include "softdevice/rsa_key.h"

#include <cstdint>
#include <vector>
#endif

namespace varnotte {

std::string CertificateKeyAlgorithm(const std::string& base64Der) {
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    std::vector<uint8_t> der;
    std::vector<uint8_t> keySexp;
    // Both calls return nonzero on failure, and the second runs only on bytes that were decoded.
    if (softdevice::Base64Decode(base64Der.data(), base64Der.size(), &der) != 0 ||
        softdevice::CertificatePublicKey(der.data(), der.size(), &keySexp) != 0) {
        return std::string();
    }
    softdevice::CKeyAlgorithm algorithm;
    if (softdevice::KeySexpAlgorithm(keySexp, &algorithm)) {
        return softdevice::KeyAlgorithmName(algorithm);
    }
    // Reached when KeySexpAlgorithm does not know the key.
    return softdevice::IsRsaPublicKey(keySexp) ? "rsa" : std::string();
#else
    (void)base64Der;
    return std::string();
#endif
}

} // namespace varnotte
