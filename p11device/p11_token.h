// The token side of the bridge, over a module's function list: the slot whose token has the
// configured label, the signing key and its certificate, and signing with them.
//
// Keys are found by label. An unset label means the only label there is; a label held by several
// keys (a key added with "p11 init --force") means the one with the highest CKA_ID, which is the
// newest of those that init made.
#ifndef VARNOTTE_P11DEVICE_P11_TOKEN_H
#define VARNOTTE_P11DEVICE_P11_TOKEN_H

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace varnotte::p11device {

// A token label without the blank padding of CK_TOKEN_INFO.
std::string TokenLabel(const CK_TOKEN_INFO& info);

// The slot with a present token of that label (empty: the only present token). kOk,
// kP11NoToken, kP11TokenNotFound, kP11SeveralTokens (*detail lists the labels) or a CKR code.
int32_t FindTokenSlot(CK_FUNCTION_LIST_PTR f, const std::string& label, CK_SLOT_ID* slot,
                      std::string* detail);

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

enum class EKeyKind { kP256, kRsa };

// Which kind of signing key it is. kOk or kP11KeyTypeUnsupported (another curve or key type,
// an RSA modulus outside what verification accepts), or a CKR code.
int32_t SigningKeyKind(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                       EKeyKind* kind);

// Signs the bytes: SHA-256 here and CKM_ECDSA for P-256 (the r||s result in the DER that the
// software device gives), CKM_SHA256_RSA_PKCS for RSA. kOk, kP11SignatureMalformed, or a CKR
// code.
int32_t SignWithKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                    EKeyKind kind, const uint8_t* data, size_t size,
                    std::vector<uint8_t>* signature);

// The DER OID of P-256 as CKA_EC_PARAMS holds it.
const std::vector<uint8_t>& P256Params();

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_TOKEN_H
