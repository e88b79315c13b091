// Putting a signing key on a token, for "varnotte p11 init" and "varnotte p11 import-cert".
// Nothing here initialises a token or its PIN (C_InitToken, C_InitPIN), which would wipe a
// card: the token must be set up by its own tools, and the user logged in.
#ifndef VARNOTTE_P11DEVICE_P11_PROVISION_H
#define VARNOTTE_P11DEVICE_P11_PROVISION_H

#include "devicecore/public_key.h"

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace varnotte::p11device {

enum class EKeyAlgorithm { kP256, kRsa2048, kRsa3072 };

struct CP11KeyOptions {
    EKeyAlgorithm algorithm = EKeyAlgorithm::kP256;
    std::string keyLabel = "Varnotte signing key";
    std::string subjectUtf8 = "CN=Varnotte Token Key"; // RFC 4514
    uint32_t validDays = 3650;
    bool force = false; // add a key beside one of the same label, under a higher id
};

// Generates a key of the algorithm on the token (private part sensitive, not extractable,
// signing; other usage flags as the module sets them), makes a self-signed certificate with it,
// signed by the token with the key's signing mechanism and checked here, and stores that with
// the key's CKA_ID and label. The token's mechanisms are checked first: kP11KeyGenUnsupported
// or kP11NoSignMechanism when it cannot make or sign with such a key. kP11KeyExists when the
// label is taken (without force); kInvalidArgument for bad options; a refusal of the module
// gives its code and *detail names its CKR_ value, the templates and what to try.
// *id and *certDer receive what was made.
int32_t CreateP11Key(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                     const CP11KeyOptions& options, std::vector<uint8_t>* id,
                     std::vector<uint8_t>* certDer, std::string* detail = nullptr);

// The name of a PKCS#11 return value ("CKR_PIN_INCORRECT"; "CKR 0x..." for one we do not know).
std::string CkrName(CK_RV rv);

// Stores a CA-issued certificate for the key of the label (rules of ChooseKey), with its
// CKA_ID. kP11CertKeyMismatch when the certificate's public key is not the key's, kCertNotDer
// for bytes that are no certificate.
int32_t ImportP11Certificate(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                             const std::string& keyLabel, const std::vector<uint8_t>& certDer,
                             std::string* detail);

// The subject Name of a DER certificate, as DER (for CKA_SUBJECT); false when the bytes are no
// certificate.
bool CertificateSubjectDer(const std::vector<uint8_t>& cert, std::vector<uint8_t>* subject);

// The key's public key (a P-256 point, or an RSA modulus and exponent), from its public key
// object (or a private key object's public attributes). kOk, kP11KeyTypeUnsupported or a CKR
// code.
int32_t TokenPublicKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                       devicecore::CPublicKey* publicKey);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_PROVISION_H
