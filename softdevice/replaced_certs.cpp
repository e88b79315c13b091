#include "softdevice/replaced_certs.h"

#include "devicecore/result_codes.h"
#include "devicecore/utc_time.h"
#include "softdevice/token.h"
#include "softdevice/token_file.h"

#include <cstdio>
#include <ctime>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

const char kReplacedKind[] = "RPLC";
constexpr size_t kMaxCertSize = 8192;
constexpr size_t kStampSize = 14;

} // namespace

std::vector<CReplacedCert> CertsReplacedBy(const std::string& folder) {
    CTokenImage old;
    if (LoadToken(folder, &old) != kOk) {
        return {};
    }
    std::vector<CReplacedCert> certs{{UtcStampNow(""), old.cert}};
    std::vector<CReplacedCert> earlier;
    // A record the old token cannot vouch for is left behind, not carried on.
    if (ReadReplacedCerts(folder, old.cert, &earlier) == kOk) {
        for (CReplacedCert& c : earlier) {
            if (certs.size() < kMaxReplacedCerts && c.cert != old.cert) {
                certs.push_back(std::move(c));
            }
        }
    }
    return certs;
}

int32_t WriteReplacedCerts(const std::string& folder, const std::vector<uint8_t>& tokenCert,
                           const std::vector<CReplacedCert>& certs) {
    CByteWriter payload;
    payload.Bytes(Sha256Of(tokenCert));
    const size_t count = certs.size() < kMaxReplacedCerts ? certs.size() : kMaxReplacedCerts;
    payload.U32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        payload.Text(certs[i].replacedAt);
        payload.Bytes(certs[i].cert);
    }
    return WriteRecordFile(JoinPath(folder, kReplacedCertsFile), kReplacedKind, kTokenFormatVersion,
                           payload.Result());
}

int32_t ReadReplacedCerts(const std::string& folder, const std::vector<uint8_t>& tokenCert,
                          std::vector<CReplacedCert>* certs) {
    certs->clear();
    uint16_t version = 0;
    std::vector<uint8_t> bytes;
    int32_t r = ReadRecordFile(JoinPath(folder, kReplacedCertsFile), kReplacedKind,
                               kTokenFormatVersion, &version, &bytes);
    if (r == kTokenIncomplete) {
        return kOk; // no file: nothing was replaced
    }
    if (r != kOk) {
        return r;
    }
    CByteReader reader(bytes);
    std::vector<uint8_t> boundTo;
    uint32_t count = 0;
    if (!reader.Bytes(&boundTo, 32) || boundTo != Sha256Of(tokenCert) || !reader.U32(&count) ||
        count > kMaxReplacedCerts) {
        return kTokenDamaged;
    }
    std::vector<CReplacedCert> read(count);
    for (CReplacedCert& c : read) {
        if (!reader.Text(&c.replacedAt, kStampSize) || !reader.Bytes(&c.cert, kMaxCertSize) ||
            c.cert.empty()) {
            return kTokenDamaged;
        }
    }
    if (!reader.AtEnd()) {
        return kTokenDamaged;
    }
    *certs = std::move(read);
    return kOk;
}

} // namespace varnotte::softdevice
