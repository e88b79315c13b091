#include "devicecore/key_algorithm.h"

#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "devicecore/sm2_certificate.h"
#include "devicecore/sm2_key.h"

#include <cstring>
#include <gcrypt.h>
#include <mutex>

namespace varnotte::devicecore {
namespace {

constexpr int32_t kDeviceAlgorithmOfTheToken = 6;

struct CAlgorithmRow {
    CKeyAlgorithm algorithm;
    const char* name;
    const char* curve; // libgcrypt's name of the key's curve
};

const CAlgorithmRow kAlgorithms[] = {
    {CKeyAlgorithm::kP256, "p256", "NIST P-256"},
    {CKeyAlgorithm::kSm2, "sm2", "sm2p256v1"},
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

namespace {

// The last key looked at, since every open and every verification asks about the same one,
// and libgcrypt's curve look-up is the dearest part of the question.
struct CLastKey {
    std::mutex mutex;
    std::vector<uint8_t> sexp;
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
};

CLastKey& LastKey() {
    static CLastKey last;
    return last;
}

bool LookUpAlgorithm(const std::vector<uint8_t>& publicKeySexp, CKeyAlgorithm* algorithm);

} // namespace

bool KeySexpAlgorithm(const std::vector<uint8_t>& publicKeySexp, CKeyAlgorithm* algorithm) {
    CLastKey& last = LastKey();
    {
        std::lock_guard<std::mutex> guard(last.mutex);
        if (!last.sexp.empty() && last.sexp == publicKeySexp) {
            *algorithm = last.algorithm;
            return true;
        }
    }
    if (!LookUpAlgorithm(publicKeySexp, algorithm)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(last.mutex);
    try {
        last.sexp = publicKeySexp;
        last.algorithm = *algorithm;
    } catch (...) {
        last.sexp.clear(); // out of memory: remember nothing rather than a wrong pair
    }
    return true;
}

namespace {

bool LookUpAlgorithm(const std::vector<uint8_t>& publicKeySexp, CKeyAlgorithm* algorithm) {
    if (!InitCrypto()) {
        return false;
    }
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_new(&key, publicKeySexp.data(), publicKeySexp.size(), 1) != 0) {
        return false;
    }
    unsigned int nbits = 0;
    const char* curve = gcry_pk_get_curve(key, 0, &nbits);
    gcry_sexp_release(key);
    for (const CAlgorithmRow& row : kAlgorithms) {
        if (curve != nullptr && std::strcmp(curve, row.curve) == 0) {
            *algorithm = row.algorithm;
            return true;
        }
    }
    return false;
}

} // namespace

int32_t VerifyDataWithKey(const std::vector<uint8_t>& publicKeySexp, const uint8_t* derSignature,
                          size_t signatureSize, const uint8_t* data, size_t size) {
    CKeyAlgorithm algorithm;
    if (!KeySexpAlgorithm(publicKeySexp, &algorithm)) {
        return kCertKeyUnsupported;
    }
    switch (algorithm) {
    case CKeyAlgorithm::kP256:
        return VerifyData(publicKeySexp, derSignature, signatureSize, data, size);
    case CKeyAlgorithm::kSm2:
        return Sm2VerifyData(publicKeySexp, derSignature, signatureSize, data, size);
    }
    return kCertKeyUnsupported;
}

} // namespace varnotte::devicecore
