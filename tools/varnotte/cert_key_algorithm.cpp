#include "cert_key_algorithm.h"

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/rsa_key.h"

#include <cstdint>
#include <vector>
#endif

namespace varnotte {

std::string CertificateKeyAlgorithm(const std::string& base64Der) {
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    std::vector<uint8_t> der;
    std::vector<uint8_t> keySexp;
    if (devicecore::Base64Decode(base64Der.data(), base64Der.size(), &der) != 0 ||
        devicecore::CertificatePublicKey(der.data(), der.size(), &keySexp) != 0) {
        return std::string();
    }
    devicecore::CKeyAlgorithm algorithm;
    if (devicecore::KeySexpAlgorithm(keySexp, &algorithm)) {
        return devicecore::KeyAlgorithmName(algorithm);
    }
    return devicecore::IsRsaPublicKey(keySexp) ? "rsa" : std::string();
#else
    (void)base64Der;
    return std::string();
#endif
}

} // namespace varnotte
