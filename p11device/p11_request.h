// A PKCS#10 certification request for the token's signing key, for "varnotte p11 csr": the key
// signs it on the token with the mechanism the device library signs invoices with.
#ifndef VARNOTTE_P11DEVICE_P11_REQUEST_H
#define VARNOTTE_P11DEVICE_P11_REQUEST_H

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace varnotte::p11device {

// The request for the key of the label (rules of ChooseKey), in a logged-in session on the
// slot. Subject and SubjectPublicKeyInfo are those of the key's certificate, the subject
// subjectUtf8 (RFC 4514) when not empty; the signature ecdsa-with-SHA256 or
// sha256WithRSAEncryption. kOk, kInvalidArgument (a subject that is no name), the codes of
// ReadKeyCertificate, ChooseKey, KeySignMechanism and SignWithKey.
int32_t MakeP11CertificationRequest(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                    CK_SLOT_ID slot, const std::string& keyLabel,
                                    const std::string& subjectUtf8, std::vector<uint8_t>* der,
                                    std::string* detail);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_REQUEST_H
