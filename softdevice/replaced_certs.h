// The certificates of the tokens a token replaced, kept in the new token (replaced.bin) so that
// a signature of a replaced key can be told from a changed invoice. Only a diagnosis reads
// them: no call of the device trusts them, and a token without the file opens unchanged.
#ifndef VARNOTTE_SOFTDEVICE_REPLACED_CERTS_H
#define VARNOTTE_SOFTDEVICE_REPLACED_CERTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::softdevice {

struct CReplacedCert {
    std::string replacedAt;    // YYYYMMDDHHMMSS, UTC: when a provisioning moved it aside
    std::vector<uint8_t> cert; // DER
};

// The newest first; older entries beyond this many are dropped.
constexpr size_t kMaxReplacedCerts = 32;

// What a token that replaces the one in folder records: the old token's certificate (when the
// old token loads, damaged ones are no witness) and the certificates it had recorded itself.
// Empty when there is no token there.
std::vector<CReplacedCert> CertsReplacedBy(const std::string& folder);

// Writes the record into a token folder, bound to the certificate of the token it belongs to.
// kOk or kTokenWriteFailed.
int32_t WriteReplacedCerts(const std::string& folder, const std::vector<uint8_t>& tokenCert,
                           const std::vector<CReplacedCert>& certs);

// The record of the token whose certificate is tokenCert. A missing file is kOk with none;
// a record bound to another certificate (copied from another token) is kTokenDamaged, as is a
// file that does not decode.
int32_t ReadReplacedCerts(const std::string& folder, const std::vector<uint8_t>& tokenCert,
                          std::vector<CReplacedCert>* certs);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_REPLACED_CERTS_H
