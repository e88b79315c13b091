// Which PKCS#11 mechanism signs with a key, from what the token says it has
// (C_GetMechanismList, and C_GetMechanismInfo's CKF_SIGN and key-size range): modules differ,
// and one without the mechanism we would like often has a plainer one that gives the same
// signature. Every choice signs SHA-256 of the data:
//   P-256: CKM_ECDSA over the digest made here, else CKM_ECDSA_SHA256 over the data;
//   RSA:   CKM_SHA256_RSA_PKCS over the data, else CKM_RSA_PKCS over the DigestInfo made here.
#ifndef VARNOTTE_P11DEVICE_SIGN_MECHANISM_H
#define VARNOTTE_P11DEVICE_SIGN_MECHANISM_H

#include <cstddef>
#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <vector>

namespace varnotte::p11device {

enum class EKeyKind { kP256, kRsa };

struct CMechanismOffer {
    CK_MECHANISM_TYPE type = 0;
    CK_MECHANISM_INFO info{};
};

// What the slot offers of the mechanisms we may use (signing and key generation), or of those
// the key kind signs with (onlyFor). kOk or a CKR code.
int32_t ReadMechanismOffers(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot,
                            std::vector<CMechanismOffer>* offers,
                            const EKeyKind* onlyFor = nullptr);

// True when the offers have the mechanism with the flag for a key of that many bits. A range
// of 0..0 says nothing and is taken as any; some modules give EC sizes in bytes.
bool Offers(const std::vector<CMechanismOffer>& offers, CK_MECHANISM_TYPE type, CK_FLAGS flag,
            size_t keyBits);

// The signing mechanism for the key, or kNoMechanism when the token has none of ours for it.
constexpr CK_MECHANISM_TYPE kNoMechanism = CK_UNAVAILABLE_INFORMATION;
CK_MECHANISM_TYPE ChooseSignMechanism(const std::vector<CMechanismOffer>& offers, EKeyKind kind,
                                      size_t keyBits);

// "CKM_ECDSA", ... ; "none" for kNoMechanism.
const char* MechanismName(CK_MECHANISM_TYPE type);

// The DER DigestInfo of a SHA-256 digest (RFC 8017, 9.2), what CKM_RSA_PKCS signs.
std::vector<uint8_t> Sha256DigestInfo(const uint8_t digest[32]);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_SIGN_MECHANISM_H
