#include "devicecore/key_algorithm.h"

#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "devicecore/sm2_certificate.h"
#include "devicecore/sm2_key.h"

namespace varnotte::devicecore {
namespace {

constexpr int32_t kDeviceAlgorithmOfTheToken = 6;

struct CAlgorithmRow {
    CKeyAlgorithm algorithm;
    const char* name;
};

const CAlgorithmRow kAlgorithms[] = {
    {CKeyAlgorithm::kP256, "p256"},
    {CKeyAlgorithm::kSm2, "sm2"},
};

const CAlgorithmRow* RowOf(CKeyAlgorithm algorithm) {
    for (const CAlgorithmRow& row : kAlgorithms) {
        if (row.algorithm == algorithm) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool KeyAlgorithmFromId(uint32_t id, CKeyAlgorithm* algorithm) {
    const CAlgorithmRow* row = RowOf(static_cast<CKeyAlgorithm>(id));
    if (row == nullptr) {
        return false;
    }
    *algorithm = row->algorithm;
    return true;
}

const char* KeyAlgorithmName(CKeyAlgorithm algorithm) {
    const CAlgorithmRow* row = RowOf(algorithm);
    return row != nullptr ? row->name : "unknown";
}

bool KeyAlgorithmFromName(std::string_view name, CKeyAlgorithm* algorithm) {
    for (const CAlgorithmRow& row : kAlgorithms) {
        if (name == row.name) {
            *algorithm = row.algorithm;
            return true;
        }
    }
    return false;
}

int32_t DeviceSignAlgorithm(CKeyAlgorithm algorithm) {
    switch (algorithm) {
    case CKeyAlgorithm::kP256:
    case CKeyAlgorithm::kSm2:
        return kDeviceAlgorithmOfTheToken;
    }
    return -1;
}

int32_t GenerateKeyPairFor(CKeyAlgorithm algorithm, CSecureBuffer* privateKey,
                           std::vector<uint8_t>* publicKey) {
    switch (algorithm) {
    case CKeyAlgorithm::kP256:
        return GenerateKeyPair(privateKey, publicKey);
    case CKeyAlgorithm::kSm2:
        return GenerateSm2KeyPair(privateKey, publicKey);
    }
    return kInternalError;
}

int32_t BuildCertificateFor(CKeyAlgorithm algorithm, const CCertificateRequest& request,
                            const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                            std::vector<uint8_t>* der) {
    switch (algorithm) {
    case CKeyAlgorithm::kP256:
        return BuildSelfSignedCertificate(request, privateKey, publicKey, der);
    case CKeyAlgorithm::kSm2:
        return BuildSm2SelfSignedCertificate(request, privateKey, publicKey, der);
    }
    return kInternalError;
}

int32_t SignDataFor(CKeyAlgorithm algorithm, const CSecureBuffer& privateKey,
                    const std::vector<uint8_t>& publicKey, const uint8_t* data, size_t size,
                    std::vector<uint8_t>* derSignature) {
    switch (algorithm) {
    case CKeyAlgorithm::kP256:
        return SignData(privateKey, publicKey, data, size, derSignature);
    case CKeyAlgorithm::kSm2:
        return Sm2SignData(privateKey, publicKey, data, size, derSignature);
    }
    return kSignFailed;
}

bool KeyAlgorithmOf(const CPublicKey& key, CKeyAlgorithm* algorithm) {
    switch (key.Kind()) {
    case CPublicKeyKind::kP256:
        *algorithm = CKeyAlgorithm::kP256;
        return true;
    case CPublicKeyKind::kSm2:
        *algorithm = CKeyAlgorithm::kSm2;
        return true;
    case CPublicKeyKind::kRsa:
    case CPublicKeyKind::kNone:
        break;
    }
    return false;
}

} // namespace varnotte::devicecore
