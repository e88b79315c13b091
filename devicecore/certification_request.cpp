#include "devicecore/certification_request.h"

#include "devicecore/base64.h"
#include "devicecore/der_check.h"
#include "devicecore/der_writer.h"
#include "devicecore/name_text.h"
#include "devicecore/result_codes.h"

namespace varnotte::devicecore {
namespace {

const char kEcdsaWithSha256Oid[] = "1.2.840.10045.4.3.2";
const char kSm2WithSm3Oid[] = "1.2.156.10197.1.501";
const char kSha256WithRsaOid[] = "1.2.840.113549.1.1.11";
const char kKeyUsageOid[] = "2.5.29.15";

// One element of well-nested DER: the checks before it make every length fit.
struct CElement {
    uint8_t tag = 0;
    const uint8_t* whole = nullptr;
    size_t wholeSize = 0;
    const uint8_t* content = nullptr;
    size_t contentSize = 0;
};

// Steps through the elements inside one constructed element.
class CDerCursor {
  public:
    CDerCursor(const uint8_t* p, size_t size) : p_(p), end_(p + size) {}
    explicit CDerCursor(const CElement& e) : CDerCursor(e.content, e.contentSize) {}

    bool Next(CElement* e) {
        if (end_ - p_ < 2) {
            return false;
        }
        const uint8_t* start = p_;
        e->tag = *p_++;
        size_t length = *p_++;
        if (length & 0x80) {
            size_t count = length & 0x7F;
            if (count == 0 || count > sizeof(size_t) || static_cast<size_t>(end_ - p_) < count) {
                return false;
            }
            length = 0;
            while (count-- > 0) {
                length = (length << 8) | *p_++;
            }
        }
        if (static_cast<size_t>(end_ - p_) < length) {
            return false;
        }
        e->content = p_;
        e->contentSize = length;
        p_ += length;
        e->whole = start;
        e->wholeSize = static_cast<size_t>(p_ - start);
        return true;
    }
    // The next element when it has the tag; the cursor stays otherwise.
    bool NextIf(uint8_t tag, CElement* e) {
        CDerCursor probe = *this;
        if (!probe.Next(e) || e->tag != tag) {
            return false;
        }
        *this = probe;
        return true;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::vector<uint8_t> Bytes(const CElement& e) { return {e.whole, e.whole + e.wholeSize}; }

// Looks for keyUsage in the extensions ([3] EXPLICIT SEQUENCE OF Extension).
bool ReadKeyUsage(const CElement& explicitExtensions, CCertificateParts* parts) {
    CElement list;
    CDerCursor outer(explicitExtensions);
    if (!outer.Next(&list) || list.tag != 0x30) {
        return false;
    }
    const std::vector<uint8_t> keyUsageOid = der::Oid(kKeyUsageOid);
    CDerCursor extensions(list);
    CElement extension;
    while (extensions.Next(&extension)) {
        CDerCursor fields(extension);
        CElement oid;
        CElement value;
        CElement ignored;
        if (extension.tag != 0x30 || !fields.NextIf(0x06, &oid)) {
            return false;
        }
        fields.NextIf(0x01, &ignored); // critical
        if (!fields.NextIf(0x04, &value)) {
            return false;
        }
        if (Bytes(oid) != keyUsageOid) {
            continue;
        }
        CDerCursor inner(value);
        CElement bits;
        if (!inner.Next(&bits) || bits.tag != 0x03 || bits.contentSize < 1) {
            return false;
        }
        parts->hasKeyUsage = true;
        // Bit 0, digitalSignature, is the top bit of the first byte after the unused-bit count.
        parts->allowsDigitalSignature = bits.contentSize >= 2 && (bits.content[1] & 0x80) != 0;
    }
    return true;
}

} // namespace

std::vector<uint8_t> EcdsaWithSha256Algorithm() {
    return der::Sequence({der::Oid(kEcdsaWithSha256Oid)});
}

std::vector<uint8_t> Sm2WithSm3Algorithm() { return der::Sequence({der::Oid(kSm2WithSm3Oid)}); }

std::vector<uint8_t> Sha256WithRsaAlgorithm() {
    return der::Sequence({der::Oid(kSha256WithRsaOid), der::Tlv(0x05, {})});
}

int32_t ReadCertificateParts(const std::vector<uint8_t>& certDer, CCertificateParts* parts) {
    if (!IsWellNestedDerSequence(certDer.data(), certDer.size())) {
        return kCertNotDer;
    }
    CDerCursor top(certDer.data(), certDer.size());
    CElement cert;
    CElement tbs;
    CElement e;
    if (!top.Next(&cert) || !CDerCursor(cert).Next(&tbs) || tbs.tag != 0x30) {
        return kCertNotDer;
    }
    CDerCursor fields(tbs);
    CCertificateParts result;
    fields.NextIf(0xA0, &e); // version
    CElement subject;
    CElement key;
    if (!fields.NextIf(0x02, &e) ||       // serial
        !fields.NextIf(0x30, &e) ||       // signature algorithm
        !fields.NextIf(0x30, &e) ||       // issuer
        !fields.NextIf(0x30, &e) ||       // validity
        !fields.NextIf(0x30, &subject) || // subject
        !fields.NextIf(0x30, &key)) {     // subjectPublicKeyInfo
        return kCertNotDer;
    }
    result.subjectName = Bytes(subject);
    result.publicKeyInfo = Bytes(key);
    fields.NextIf(0x81, &e); // issuerUniqueID
    fields.NextIf(0x82, &e); // subjectUniqueID
    if (fields.NextIf(0xA3, &e) && !ReadKeyUsage(e, &result)) {
        return kCertNotDer;
    }
    *parts = std::move(result);
    return kOk;
}

bool EncodeSubjectName(const std::string& subjectUtf8, std::vector<uint8_t>* name) {
    return NameFromText(subjectUtf8, name);
}

int32_t BuildCertificationRequest(const std::vector<uint8_t>& subjectName,
                                  const std::vector<uint8_t>& publicKeyInfo,
                                  const std::vector<uint8_t>& signatureAlgorithm,
                                  const CTbsSigner& sign, std::vector<uint8_t>* der) {
    using namespace der;
    if (subjectName.empty() || publicKeyInfo.empty()) {
        return kInvalidArgument;
    }
    const CBytes info = Sequence({
        UnsignedInteger({0}),                      // version 1
        subjectName, publicKeyInfo, Tlv(0xA0, {}), // attributes: none
    });
    std::vector<uint8_t> signature;
    int32_t r = sign(info, &signature);
    if (r != kOk) {
        return r;
    }
    *der = Sequence({info, signatureAlgorithm, BitString(signature)});
    return kOk;
}

std::string EncodeRequestPem(const std::vector<uint8_t>& requestDer) {
    std::string text = Base64Encode(requestDer.data(), requestDer.size());
    std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
    for (size_t i = 0; i < text.size(); i += 64) {
        pem += text.substr(i, 64) + "\n";
    }
    return pem + "-----END CERTIFICATE REQUEST-----\n";
}

} // namespace varnotte::devicecore
