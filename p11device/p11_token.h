// The token side of the bridge, over a module's function list: the slot whose token has the
// configured label, the signing key and its certificate, and signing with them.
//
// Keys are found by label. An unset label means the only label there is; a label held by several
// keys (a key added with "p11 init --force") means the one with the highest CKA_ID, which is the
// newest of those that init made.
#ifndef VARNOTTE_P11DEVICE_P11_TOKEN_H
#define VARNOTTE_P11DEVICE_P11_TOKEN_H

#include "p11device/sign_mechanism.h"

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace varnotte::p11device {

// A token label without the blank padding of CK_TOKEN_INFO.
std::string TokenLabel(const CK_TOKEN_INFO& info);

// The slot with a present token of that label (empty: the only present token). kOk,
// kP11NoToken, kP11TokenNotFound, kP11SeveralTokens (*detail lists the labels) or a CKR code.
// *identity gets the token's TokenIdentity; *isUnsettled says whether the answer may be a
// module's passing state (no token, a label read empty, a token or slot list that could not be
// read) rather than the tokens as they are.
int32_t FindTokenSlot(CK_FUNCTION_LIST_PTR f, const std::string& label, CK_SLOT_ID* slot,
                      std::string* detail, std::string* identity = nullptr,
                      bool* isUnsettled = nullptr);

struct CP11Object {
    CK_OBJECT_HANDLE handle = 0;
    std::string label;
    std::vector<uint8_t> id;
};

// Every object of the class, with its label and id (unless withNames is false); with label
// non-empty, only those of it.
int32_t FindObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                    const std::string& label, std::vector<CP11Object>* objects,
                    bool withNames = true);

// The key of the class (CKO_PRIVATE_KEY after login, CKO_PUBLIC_KEY without) by the rules
// above; its label and id are read when needsId (or when several keys share the label), since a
// module may decrypt every attribute of a private object that it is asked for.
// kOk, kP11KeyNotFound or kP11SeveralKeys (*detail lists the labels), or a CKR code.
int32_t ChooseKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                  const std::string& label, CP11Object* key, std::string* detail,
                  bool needsId = true);

// One attribute's value. kOk or a CKR code.
int32_t ReadAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>* value);

// The X.509 certificate (DER) with the key's CKA_ID. The key is found among the public keys,
// then among the certificates of the label themselves (a card may hold no public key
// object). kOk, kP11CertNotFound, or the codes of ChooseKey.
int32_t ReadKeyCertificate(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                           const std::string& keyLabel, std::vector<uint8_t>* der,
                           std::string* detail);

// Which kind of signing key it is, and its size in bits (256, or the modulus's). kOk or
// kP11KeyTypeUnsupported (another curve or key type, an RSA modulus outside what verification
// accepts), or a CKR code.
int32_t SigningKeyKind(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                       EKeyKind* kind, size_t* keyBits = nullptr);

// The signing key's mechanism on the slot (sign_mechanism.h). kOk, kP11NoSignMechanism
// (*detail names what the key needs), or a CKR code.
int32_t KeySignMechanism(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, EKeyKind kind, size_t keyBits,
                         CK_MECHANISM_TYPE* mechanism, std::string* detail);

// Signs SHA-256 of the bytes with the mechanism (one that ChooseSignMechanism gives); an ECDSA
// result (r||s) comes back in the DER that the software device gives. kOk,
// kP11SignatureMalformed, or a CKR code.
int32_t SignWithKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                    CK_MECHANISM_TYPE mechanism, const uint8_t* data, size_t size,
                    std::vector<uint8_t>* signature);

// The DER OID of P-256 as CKA_EC_PARAMS holds it.
const std::vector<uint8_t>& P256Params();

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_TOKEN_H
