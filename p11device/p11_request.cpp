/*
 * Builds a certification request in steps: the key's certificate supplies the subject and public
 * key, the private key is chosen and matched to a signing mechanism, and BuildCertificationRequest
 * gets a callback that signs on the token. The first step to fail ends the call with its code.
 */
#include "p11device/p11_request.h"

#include "devicecore/certification_request.h"
#include "devicecore/result_codes.h"
#include "p11device/p11_token.h"

namespace varnotte::p11device {

using namespace varnotte::devicecore;

int32_t MakeP11CertificationRequest(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                    CK_SLOT_ID slot, const std::string& keyLabel,
                                    const std::string& subjectUtf8, std::vector<uint8_t>* der,
                                    std::string* detail) {
    std::vector<uint8_t> cert;
    int32_t r = ReadKeyCertificate(f, session, keyLabel, &cert, detail);
    if (r != 0) {
        return r;
    }
    CCertificateParts parts;
    if (ReadCertificateParts(cert, &parts) != kOk) {
        return kCertNotDer;
    }
    if (!subjectUtf8.empty() && !EncodeSubjectName(subjectUtf8, &parts.subjectName)) {
        return kInvalidArgument;
    }
    CP11Object key;
    // Only the handle is used below, so needsId is false and a lone key's id is not read.
    r = ChooseKey(f, session, CKO_PRIVATE_KEY, keyLabel, &key, detail, false);
    EKeyKind kind = EKeyKind::kP256;
    size_t bits = 0;
    if (r == 0) {
        r = SigningKeyKind(f, session, key.handle, &kind, &bits);
    }
    CK_MECHANISM_TYPE mechanism = 0;
    if (r == 0) {
        r = KeySignMechanism(f, slot, kind, bits, &mechanism, detail);
    }
    if (r != 0) {
        return r;
    }
    // The callback holds key, mechanism and the session by reference, so it may run only while
    // this call is active.
    return BuildCertificationRequest(
        parts.subjectName, parts.publicKeyInfo,
        kind == EKeyKind::kRsa ? Sha256WithRsaAlgorithm() : EcdsaWithSha256Algorithm(),
        [&](const std::vector<uint8_t>& info, std::vector<uint8_t>* signature) {
            return SignWithKey(f, session, key.handle, mechanism, info.data(), info.size(),
                               signature);
        },
        der);
}

} // namespace varnotte::p11device
