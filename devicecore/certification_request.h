// PKCS#10 certification requests for a device's key, and the parts of a certificate that a
// request copies and an import checks. A request carries the key's SubjectPublicKeyInfo as the
// token's certificate holds it, so the certificate a CA issues for it compares byte for byte.
#ifndef VARNOTTE_DEVICECORE_CERTIFICATION_REQUEST_H
#define VARNOTTE_DEVICECORE_CERTIFICATION_REQUEST_H

#include "devicecore/self_signed_certificate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::devicecore {

// The AlgorithmIdentifier DER of the signatures the devices make.
std::vector<uint8_t> EcdsaWithSha256Algorithm();
std::vector<uint8_t> Sm2WithSm3Algorithm();
std::vector<uint8_t> Sha256WithRsaAlgorithm();

struct CCertificateParts {
    std::vector<uint8_t> subjectName;   // the Name, DER
    std::vector<uint8_t> publicKeyInfo; // the SubjectPublicKeyInfo, DER
    bool hasKeyUsage = false;
    bool allowsDigitalSignature = true; // false only when a keyUsage extension leaves it out
};

// Reads the parts out of a DER certificate. kOk or kCertNotDer.
int32_t ReadCertificateParts(const std::vector<uint8_t>& certDer, CCertificateParts* parts);

// The DER Name of an RFC 4514 text (UTF-8), encoded as the devices' own certificates encode
// names; false for a text that is no such name.
bool EncodeSubjectName(const std::string& subjectUtf8, std::vector<uint8_t>* name);

// CertificationRequest (RFC 2986), version 0, no attributes, signed by sign over the
// CertificationRequestInfo. kOk, kInvalidArgument (an empty name or key) or the signer's code.
int32_t BuildCertificationRequest(const std::vector<uint8_t>& subjectName,
                                  const std::vector<uint8_t>& publicKeyInfo,
                                  const std::vector<uint8_t>& signatureAlgorithm,
                                  const CTbsSigner& sign, std::vector<uint8_t>* der);

// The PEM form of a request ("CERTIFICATE REQUEST"), lines of 64 characters.
std::string EncodeRequestPem(const std::vector<uint8_t>& requestDer);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_CERTIFICATION_REQUEST_H
