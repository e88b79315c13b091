/*
 * Reads what a slot offers and picks a signing mechanism from it. ReadMechanismOffers keeps those
 * of our mechanisms that the module both lists and describes; Offers tests an entry's flag and
 * key-size range, and ChooseSignMechanism applies that test to a key kind's two candidates, first
 * match winning. Nothing is cached, so a list of offers is only as current as the call that filled
 * it.
 */
#include "p11device/sign_mechanism.h"

#include "p11device/p11_codes.h"

#include <algorithm>
#include <iterator>

namespace varnotte::p11device {

namespace {

// The signing mechanisms of each key kind, in the order of preference.
const CK_MECHANISM_TYPE kSigning[2][2] = {{CKM_ECDSA, CKM_ECDSA_SHA256},
                                          {CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS}};

// Returned as a reference to the array, so that its length stays in the type for range-for and
// std::end.
const CK_MECHANISM_TYPE (&SigningOf(EKeyKind kind))[2] {
    return kSigning[kind == EKeyKind::kP256 ? 0 : 1];
}

const CK_MECHANISM_TYPE kOurs[] = {CKM_ECDSA,    CKM_ECDSA_SHA256,    CKM_SHA256_RSA_PKCS,
                                   CKM_RSA_PKCS, CKM_EC_KEY_PAIR_GEN, CKM_RSA_PKCS_KEY_PAIR_GEN};

bool InRange(const CK_MECHANISM_INFO& info, size_t size) {
    return size >= info.ulMinKeySize && size <= info.ulMaxKeySize;
}

} // namespace

int32_t ReadMechanismOffers(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot,
                            std::vector<CMechanismOffer>* offers, const EKeyKind* onlyFor) {
    offers->clear();
    // Room for 128 types normally saves a separate size query. A longer list gives
    // CKR_BUFFER_TOO_SMALL with count set to the number needed, and is asked for once more.
    std::vector<CK_MECHANISM_TYPE> types(128);
    CK_ULONG count = static_cast<CK_ULONG>(types.size());
    CK_RV rv = f->C_GetMechanismList(slot, types.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) {
        types.resize(count);
        rv = f->C_GetMechanismList(slot, types.data(), &count);
    }
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    // Drops the unused tail: its zeros would otherwise read as CKM_RSA_PKCS_KEY_PAIR_GEN, whose
    // value is 0, and the slot would seem to list it.
    types.resize(std::min<size_t>(types.size(), count));
    std::vector<CK_MECHANISM_TYPE> wanted(std::begin(kOurs), std::end(kOurs));
    if (onlyFor != nullptr) {
        wanted.assign(std::begin(SigningOf(*onlyFor)), std::end(SigningOf(*onlyFor)));
    }
    for (CK_MECHANISM_TYPE type : wanted) {
        if (std::find(types.begin(), types.end(), type) == types.end()) {
            continue;
        }
        CMechanismOffer offer;
        offer.type = type;
        // A module that lists a mechanism but will not describe it does not offer it.
        if (f->C_GetMechanismInfo(slot, type, &offer.info) == CKR_OK) {
            offers->push_back(offer);
        }
    }
    return 0;
}

bool Offers(const std::vector<CMechanismOffer>& offers, CK_MECHANISM_TYPE type, CK_FLAGS flag,
            size_t keyBits) {
    for (const CMechanismOffer& o : offers) {
        if (o.type != type || (o.info.flags & flag) == 0) {
            continue;
        }
        const bool isEc =
            type == CKM_ECDSA || type == CKM_ECDSA_SHA256 || type == CKM_EC_KEY_PAIR_GEN;
        // For P-256, keyBits 256 fits a range of 256..521 directly, while 32..66 fits only as (256
        // + 7) / 8 = 32 bytes. RSA ranges are read as bits alone, and the first entry with the
        // type and flag decides.
        return (o.info.ulMinKeySize == 0 && o.info.ulMaxKeySize == 0) || InRange(o.info, keyBits) ||
               (isEc && InRange(o.info, (keyBits + 7) / 8));
    }
    return false;
}

CK_MECHANISM_TYPE ChooseSignMechanism(const std::vector<CMechanismOffer>& offers, EKeyKind kind,
                                      size_t keyBits) {
    for (CK_MECHANISM_TYPE type : SigningOf(kind)) {
        if (Offers(offers, type, CKF_SIGN, keyBits)) {
            return type;
        }
    }
    return kNoMechanism;
}

const char* MechanismName(CK_MECHANISM_TYPE type) {
    switch (type) {
    case CKM_ECDSA:
        return "CKM_ECDSA";
    case CKM_ECDSA_SHA256:
        return "CKM_ECDSA_SHA256";
    case CKM_SHA256_RSA_PKCS:
        return "CKM_SHA256_RSA_PKCS";
    case CKM_RSA_PKCS:
        return "CKM_RSA_PKCS";
    case CKM_EC_KEY_PAIR_GEN:
        return "CKM_EC_KEY_PAIR_GEN";
    case kNoMechanism:
        return "none";
    default:
        return "another mechanism";
    }
}

std::vector<uint8_t> Sha256DigestInfo(const uint8_t digest[32]) {
    // SEQUENCE { SEQUENCE { OID sha256, NULL }, OCTET STRING digest }
    static const uint8_t kPrefix[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // 19 + 32 = 51 bytes. The lengths inside the prefix are fixed, so it suits a 32-byte digest
    // only.
    std::vector<uint8_t> info(sizeof kPrefix + 32);
    std::copy(kPrefix, kPrefix + sizeof kPrefix, info.begin());
    std::copy(digest, digest + 32, info.begin() + sizeof kPrefix);
    return info;
}

} // namespace varnotte::p11device
