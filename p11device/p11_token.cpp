/*
 * Finds a token and its signing key through a PKCS#11 module and signs with that key.
 * FindTokenSlot settles on one slot; in a session on it, ChooseKey picks a key through FindObjects
 * and ReadAttribute, and ReadKeyCertificate follows the key's CKA_ID to its certificate.
 * SigningKeyKind gives the kind and size from which KeySignMechanism picks the mechanism that
 * SignWithKey takes. Results are 0 or a code, with the module's errors mapped by CodeForCkr. A
 * search occupies the session, so it is closed before anything else is asked there.
 */
#include "p11device/p11_token.h"

#include "devicecore/digest_random.h"
#include "devicecore/ec_key.h"
#include "devicecore/public_key.h"
#include "devicecore/secure_memory.h"
#include "p11device/p11_codes.h"
#include "p11device/token_lock.h"

#include <algorithm>

namespace varnotte::p11device {

using namespace varnotte::devicecore;

namespace {

constexpr CK_ULONG kMaxObjects = 256; // a token with more is not a signing token

// Compares ids as unsigned big-endian numbers.
bool IdLess(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Leading zero bytes carry no value, so {00, 02} and {02} rank as equal.
    auto skip = [](const std::vector<uint8_t>& v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) {
            ++i;
        }
        return i;
    };
    size_t ia = skip(a);
    size_t ib = skip(b);
    // With the zeros gone the longer id is the larger number: {01, 00} is 256 and beats {FF}, 255,
    // which a plain byte comparison would order the other way. Only ids of equal length are
    // compared byte by byte.
    if (a.size() - ia != b.size() - ib) {
        return a.size() - ia < b.size() - ib;
    }
    return std::lexicographical_compare(a.begin() + static_cast<long>(ia), a.end(),
                                        b.begin() + static_cast<long>(ib), b.end());
}

// Takes a copy so that it can sort, which also brings duplicates together for unique: B, A, B
// becomes "A", "B", each in quotes.
std::string JoinLabels(std::vector<std::string> labels) {
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string text;
    for (const std::string& l : labels) {
        text += (text.empty() ? "" : ", ") + ("\"" + l + "\"");
    }
    return text;
}

} // namespace

// The label field has a fixed size, is padded with blanks and has no terminator, so its length
// must be given. "Demo" followed by 28 blanks is cut after index 3, and a field of blanks alone
// gives an empty string. A zero byte also ends the label, for modules that write a C string there.
std::string TokenLabel(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    size_t end = label.find_last_not_of(' ');
    label.resize(end == std::string::npos ? 0 : end + 1);
    size_t zero = label.find('\0');
    if (zero != std::string::npos) {
        label.resize(zero);
    }
    return label;
}

// An empty label accepts whichever token is present, but only if there is exactly one. A label
// carried by two tokens is refused as kP11SeveralTokens rather than settled by slot order.
// identity and isUnsettled may be null; slot is written only on success.
int32_t FindTokenSlot(CK_FUNCTION_LIST_PTR f, const std::string& label, CK_SLOT_ID* slot,
                      std::string* detail, std::string* identity, bool* isUnsettled) {
    bool unsettled = false;
    // One call for the usual handful of slots; asked again with the size while the list grows.
    std::vector<CK_SLOT_ID> slots(32);
    CK_ULONG count = static_cast<CK_ULONG>(slots.size());
    CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    // A call that finds the buffer too small leaves the needed number in count. With 40 slots the
    // second try has room for 48, the spare 8 covering slots that appear between the calls. After
    // four retries the error stands.
    for (int attempt = 0; rv == CKR_BUFFER_TOO_SMALL && attempt < 4; ++attempt) {
        slots.resize(count + 8);
        count = static_cast<CK_ULONG>(slots.size());
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    if (rv != CKR_OK) {
        // These two general errors are reported as unsettled because they do not show that the
        // token is absent; other errors are taken as final.
        if (isUnsettled != nullptr) {
            *isUnsettled = rv == CKR_GENERAL_ERROR || rv == CKR_FUNCTION_FAILED;
        }
        return CodeForCkr(rv);
    }
    slots.resize(count);
    std::vector<std::string> labels;
    std::vector<std::pair<CK_SLOT_ID, std::string>> matches;
    CK_RV unreadable = CKR_OK;
    for (CK_SLOT_ID s : slots) {
        CK_TOKEN_INFO info{};
        CK_RV infoRv = f->C_GetTokenInfo(s, &info);
        if (infoRv != CKR_OK) {
            // Removed meanwhile or not usable; or, with a file store, being rewritten by
            // another process.
            unreadable = infoRv;
            unsettled = true;
            continue;
        }
        // SoftHSM2 and others offer a slot for a token not yet initialised: not a token to use.
        if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) {
            continue;
        }
        std::string l = TokenLabel(info);
        // A file store read while it is rewritten gives an empty label.
        unsettled = unsettled || l.empty();
        // Labels of all readable tokens are kept, not just the matching ones, so that a failed
        // search can tell the user what is there.
        labels.push_back(l);
        if (label.empty() || l == label) {
            matches.emplace_back(s, TokenIdentity(info));
        }
    }
    // Set before the result is decided, so a caller learns of an unreadable slot even when a match
    // was found. Seeing no token at all counts as unsettled too.
    if (isUnsettled != nullptr) {
        *isUnsettled = unsettled || labels.empty();
    }
    if (matches.size() == 1) {
        *slot = matches[0].first;
        if (identity != nullptr) {
            *identity = matches[0].second;
        }
        return 0;
    }
    // With no token readable, a slot's read error says more than "no token"; if several failed,
    // the last one is reported.
    if (labels.empty()) {
        return unreadable != CKR_OK ? CodeForCkr(unreadable) : kP11NoToken;
    }
    *detail = JoinLabels(labels);
    if (matches.empty()) {
        return kP11TokenNotFound;
    }
    return kP11SeveralTokens;
}

// Tries a stack buffer first, then falls back to the usual pair of calls, one for the length and
// one for the value. *value is meaningful only when 0 is returned.
int32_t ReadAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>* value) {
    // Most values (labels, ids, key types, curves) fit a small buffer: one call, not two.
    uint8_t small[256];
    CK_ATTRIBUTE attribute{type, small, sizeof small};
    CK_RV rv = f->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv == CKR_OK && attribute.ulValueLen <= sizeof small) {
        value->assign(small, small + attribute.ulValueLen);
        return 0;
    }
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
        return CodeForCkr(rv);
    }
    attribute = {type, nullptr, 0};
    rv = f->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    // A length of all ones is how PKCS#11 marks a value it will not give out. That and anything
    // over 1 MiB is refused here, before the length is used for an allocation.
    if (attribute.ulValueLen == static_cast<CK_ULONG>(-1) || attribute.ulValueLen > (1u << 20)) {
        return CodeForCkr(CKR_ATTRIBUTE_SENSITIVE);
    }
    value->assign(attribute.ulValueLen, 0);
    attribute.pValue = value->data();
    rv = f->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    // The last call may report fewer bytes than the length query promised; min keeps a larger
    // figure from growing the vector with bytes that were never read.
    value->resize(std::min<size_t>(value->size(), attribute.ulValueLen));
    return 0;
}

// Lists objects of one class, by label when one is given. withNames costs further module calls for
// each object, so callers ask for it only when they must tell objects apart.
int32_t FindObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                    const std::string& label, std::vector<CP11Object>* objects, bool withNames) {
    objects->clear();
    CK_ATTRIBUTE query[2] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
    };
    // An empty label shortens the template to the class alone. Passing it on would instead ask for
    // objects whose label is empty.
    CK_RV rv = f->C_FindObjectsInit(session, query, label.empty() ? 1 : 2);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    std::vector<CK_OBJECT_HANDLE> handles(kMaxObjects);
    CK_ULONG count = 0;
    rv = f->C_FindObjects(session, handles.data(), kMaxObjects, &count);
    // Closed before rv is looked at, so that a failed search does not stay active and make the
    // next C_FindObjectsInit on this session fail.
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        CP11Object o;
        o.handle = handles[i];
        if (!withNames) {
            objects->push_back(o);
            continue;
        }
        std::vector<uint8_t> value;
        // An attribute that cannot be read leaves its field empty; the object stays in the list,
        // since its handle is still usable.
        if (ReadAttribute(f, session, o.handle, CKA_LABEL, &value) == 0) {
            o.label.assign(value.begin(), value.end());
        }
        if (ReadAttribute(f, session, o.handle, CKA_ID, &value) == 0) {
            o.id = value;
        }
        objects->push_back(o);
    }
    return 0;
}

// A lone key is taken as it is. Several keys are accepted only if they share one label, and then
// the highest id wins: of ids 01 and 02 under one label, 02 is used, which is how a key added
// later under a higher id takes over. Different labels give kP11SeveralKeys with the names in
// *detail.
int32_t ChooseKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                  const std::string& label, CP11Object* key, std::string* detail, bool needsId) {
    std::vector<CP11Object> keys;
    // Names are read only where they decide something: a token's module may decrypt every
    // attribute of a private object it is asked for.
    int32_t r = FindObjects(f, session, objectClass, label, &keys, false);
    if (r == 0 && keys.size() > 1) {
        r = FindObjects(f, session, objectClass, label, &keys, true);
    }
    if (r != 0) {
        return r;
    }
    if (keys.empty()) {
        if (!label.empty()) {
            *detail = "\"" + label + "\"";
        }
        return kP11KeyNotFound;
    }
    if (keys.size() == 1) {
        *key = keys[0];
        // The search was made by this label, so it need not be read back; only a search without a
        // label has to ask the token, and only if needsId is set.
        key->label = label;
        std::vector<uint8_t> value;
        if (needsId && label.empty() &&
            ReadAttribute(f, session, key->handle, CKA_LABEL, &value) == 0) {
            key->label.assign(value.begin(), value.end());
        }
        if (needsId && ReadAttribute(f, session, key->handle, CKA_ID, &value) == 0) {
            key->id = value;
        }
        return 0;
    }
    std::vector<std::string> labels;
    for (const CP11Object& k : keys) {
        labels.push_back(k.label);
    }
    std::sort(labels.begin(), labels.end());
    // After sorting, equal first and last entries mean that all labels are equal.
    if (labels.front() != labels.back()) {
        *detail = JoinLabels(labels);
        return kP11SeveralKeys;
    }
    *key =
        *std::max_element(keys.begin(), keys.end(), [](const CP11Object& a, const CP11Object& b) {
            return IdLess(a.id, b.id);
        });
    return 0;
}

// The certificate is tied to the key by CKA_ID, not by label, so needsId is true here. The public
// key object is looked for first; a token without one is searched for a certificate of that label,
// whose id then serves in the query below. Only kP11KeyNotFound leads to this second search, other
// failures are returned.
int32_t ReadKeyCertificate(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                           const std::string& keyLabel, std::vector<uint8_t>* der,
                           std::string* detail) {
    CP11Object key;
    int32_t r = ChooseKey(f, session, CKO_PUBLIC_KEY, keyLabel, &key, detail, true);
    if (r == kP11KeyNotFound) {
        r = ChooseKey(f, session, CKO_CERTIFICATE, keyLabel, &key, detail, true);
    }
    if (r != 0) {
        return r;
    }
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_ATTRIBUTE query[3] = {
        {CKA_CLASS, &certClass, sizeof certClass},
        {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
        {CKA_ID, key.id.data(), key.id.size()},
    };
    CK_RV rv = f->C_FindObjectsInit(session, query, 3);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    CK_OBJECT_HANDLE cert = 0;
    CK_ULONG count = 0;
    // One handle is requested, so if several certificates share the id, the module's order
    // decides.
    rv = f->C_FindObjects(session, &cert, 1, &count);
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    if (count == 0) {
        *detail = "\"" + key.label + "\"";
        return kP11CertNotFound;
    }
    return ReadAttribute(f, session, cert, CKA_VALUE, der);
}

// SigningKeyKind compares CKA_EC_PARAMS with these bytes exactly, so a curve described in any
// other encoding is refused.
const std::vector<uint8_t>& P256Params() {
    static const std::vector<uint8_t> oid = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x03, 0x01, 0x07};
    return oid;
}

int32_t SigningKeyKind(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                       EKeyKind* kind, size_t* keyBits) {
    // Type and curve in one call: a module may decrypt the object for each call. An RSA key
    // has no curve: that attribute alone is refused and the type still filled in.
    CK_KEY_TYPE type = static_cast<CK_KEY_TYPE>(-1);
    uint8_t params[64];
    CK_ATTRIBUTE both[2] = {{CKA_KEY_TYPE, &type, sizeof type},
                            {CKA_EC_PARAMS, params, sizeof params}};
    CK_RV rv = f->C_GetAttributeValue(session, key, both, 2);
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_ATTRIBUTE_SENSITIVE &&
        rv != CKR_BUFFER_TOO_SMALL) {
        return CodeForCkr(rv);
    }
    // The tolerated errors above may concern either attribute. A refused type has a length other
    // than its size and stops here.
    if (both[0].ulValueLen != sizeof type) {
        return kP11KeyTypeUnsupported;
    }
    if (type == CKK_EC) {
        // A refused or oversized curve has a length above 64; testing that first keeps the vector
        // from being built past the end of params.
        if (both[1].ulValueLen > sizeof params ||
            std::vector<uint8_t>(params, params + both[1].ulValueLen) != P256Params()) {
            return kP11KeyTypeUnsupported;
        }
        *kind = EKeyKind::kP256;
        if (keyBits != nullptr) {
            *keyBits = 256;
        }
        return 0;
    }
    if (type == CKK_RSA) {
        std::vector<uint8_t> value;
        int32_t r = ReadAttribute(f, session, key, CKA_MODULUS, &value);
        // The size is counted in whole bytes of the modulus: 384 bytes make 3072 bits. A failed
        // read leaves nothing usable and is reported as an unsupported key.
        size_t bits = value.size() * 8;
        if (r != 0 || bits < kMinRsaBits || bits > kMaxRsaBits) {
            return kP11KeyTypeUnsupported;
        }
        *kind = EKeyKind::kRsa;
        if (keyBits != nullptr) {
            *keyBits = bits;
        }
        return 0;
    }
    return kP11KeyTypeUnsupported;
}

// kind and keyBits must come from SigningKeyKind for the same key, as the choice depends on both.
// On kP11NoSignMechanism, *mechanism holds kNoMechanism and *detail names what was looked for.
int32_t KeySignMechanism(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, EKeyKind kind, size_t keyBits,
                         CK_MECHANISM_TYPE* mechanism, std::string* detail) {
    std::vector<CMechanismOffer> offers;
    int32_t r = ReadMechanismOffers(f, slot, &offers, &kind);
    if (r != 0) {
        return r;
    }
    *mechanism = ChooseSignMechanism(offers, kind, keyBits);
    if (*mechanism == kNoMechanism) {
        *detail = kind == EKeyKind::kP256
                      ? "the token signs with neither CKM_ECDSA nor CKM_ECDSA_SHA256 for a "
                        "256-bit EC key"
                      : "the token signs with neither CKM_SHA256_RSA_PKCS nor CKM_RSA_PKCS for a " +
                            std::to_string(keyBits) + "-bit RSA key";
        return kP11NoSignMechanism;
    }
    return 0;
}

// Takes the unhashed message whatever the mechanism. The mechanisms with SHA256 in their name hash
// it in the module; for the other two the digest is made here first. RSA signatures are returned
// as the module gives them, ECDSA ones are converted to DER.
int32_t SignWithKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                    CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t size,
                    std::vector<uint8_t>* signature) {
    uint8_t digest[32];
    // Declared outside the branch because input points into it until C_Sign has run.
    std::vector<uint8_t> digestInfo;
    const uint8_t* input = data;
    CK_ULONG inputSize = static_cast<CK_ULONG>(size);
    if (mechanism == CKM_ECDSA || mechanism == CKM_RSA_PKCS) {
        // The module signs what it is given: the digest (ECDSA) or its DigestInfo (PKCS #1).
        if (!DigestOf(CDigestKind::kSha256, data, size, digest)) {
            return kP11SignatureMalformed;
        }
        input = digest;
        inputSize = sizeof digest;
        if (mechanism == CKM_RSA_PKCS) {
            digestInfo = Sha256DigestInfo(digest);
            input = digestInfo.data();
            inputSize = static_cast<CK_ULONG>(digestInfo.size());
        }
    }
    CK_MECHANISM m{mechanism, nullptr, 0};
    CK_RV rv = f->C_SignInit(session, &m, key);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    std::vector<uint8_t> out(kMaxRsaBits / 8);
    CK_ULONG outSize = static_cast<CK_ULONG>(out.size());
    // C_Sign ends the operation whatever it returns, but for CKR_BUFFER_TOO_SMALL, which our
    // buffer, as large as the largest key, never gives.
    rv = f->C_Sign(session, const_cast<uint8_t*>(input), inputSize, out.data(), &outSize);
    if (rv != CKR_OK) {
        return CodeForCkr(rv);
    }
    out.resize(std::min<size_t>(out.size(), outSize));
    if (mechanism == CKM_SHA256_RSA_PKCS || mechanism == CKM_RSA_PKCS) {
        *signature = out;
        return 0;
    }
    // PKCS#11 returns an ECDSA signature as r and s side by side, each as long as the curve order:
    // 32 + 32 bytes for P-256. Another length cannot be split this way and is refused.
    if (out.size() != 64) {
        return kP11SignatureMalformed;
    }
    CRawSignature raw;
    raw.r.assign(out.begin(), out.begin() + 32);
    raw.s.assign(out.begin() + 32, out.end());
    *signature = EncodeDerSignature(raw);
    return 0;
}

} // namespace varnotte::p11device
