#include "devicecore/certificate.h"

#include "devicecore/base64.h"
#include "devicecore/der_check.h"
#include "devicecore/der_writer.h"
#include "devicecore/ec_key.h"
#include "devicecore/name_text.h"
#include "devicecore/openssl_context.h"
#include "devicecore/result_codes.h"
#include "devicecore/self_signed_certificate.h"
#include "devicecore/utc_time.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace varnotte::devicecore {
namespace {

const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
const char kP256Oid[] = "1.2.840.10045.3.1.7";
const char kEcdsaSha256Oid[] = "1.2.840.10045.4.3.2";

bool Sha256(const std::vector<uint8_t>& bytes, uint8_t* digest) {
    COsslErrorScope errors;
    OSSL_LIB_CTX* context = OsslContext();
    EVP_MD* md = context != nullptr ? EVP_MD_fetch(context, "SHA256", nullptr) : nullptr;
    unsigned int size = 0;
    const bool isDone = md != nullptr &&
                        EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) == 1 &&
                        size == 32;
    EVP_MD_free(md);
    return isDone;
}

// A certificate decoded by OpenSSL in our library context, after the DER check: nothing
// malformed reaches OpenSSL's decoder, and trailing bytes are refused.
class CX509 {
  public:
    ~CX509() { X509_free(cert_); }
    bool Load(const uint8_t* der, size_t size) {
        OSSL_LIB_CTX* context = OsslContext();
        if (der == nullptr || !IsWellNestedDerSequence(der, size) || context == nullptr) {
            return false;
        }
        cert_ = X509_new_ex(context, nullptr);
        const unsigned char* p = der;
        return cert_ != nullptr && d2i_X509(&cert_, &p, static_cast<long>(size)) != nullptr &&
               p == der + size;
    }
    X509* cert_ = nullptr;
};

// One element at *pos (tag, content start and end); false when it does not fit. The DER check
// has seen the lengths already.
bool ReadElement(const uint8_t* der, size_t size, size_t* pos, uint8_t* tag, size_t* start,
                 size_t* end) {
    size_t p = *pos;
    if (p + 2 > size) {
        return false;
    }
    *tag = der[p++];
    size_t length = der[p++];
    if (length >= 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(size_t) || p + count > size) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | der[p++];
        }
    }
    if (length > size - p) {
        return false;
    }
    *start = p;
    *end = p + length;
    *pos = *end;
    return true;
}

// The fields a certificate's items show, decoded without its key (OpenSSL's decode of the key
// costs several times all the rest): the layout is checked as a whole certificate's (each field
// of the TBS in its place, the signature algorithm and value after it, nothing more), the names
// and times by OpenSSL's decoders of them.
class CCertFields {
  public:
    ~CCertFields() {
        X509_NAME_free(issuer_);
        X509_NAME_free(subject_);
        ASN1_TIME_free(notBefore_);
        ASN1_TIME_free(notAfter_);
    }
    CCertFields() = default;
    CCertFields(const CCertFields&) = delete;
    CCertFields& operator=(const CCertFields&) = delete;

    bool Load(const uint8_t* der, size_t size) {
        der_ = der;
        size_ = size;
        if (der == nullptr || !IsWellNestedDerSequence(der, size)) {
            return false;
        }
        size_t start = 0;
        size_t end = 0;
        // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
        if (!Next(0x30, &start, &end) || end != size) {
            return false;
        }
        pos_ = start;
        if (!Next(0x30, &start, &end)) {
            return false;
        }
        const size_t tbsEnd = end;
        pos_ = start;
        if (Peek() == 0xA0 && !Next(0xA0, &start, &end)) { // version, absent in v1
            return false;
        }
        size_t at = pos_;
        if (!Next(0x02, &start, &end) || start == end) {
            return false;
        }
        serial_.assign(der + start, der + end);
        if (!Next(0x30, &start, &end)) { // signature
            return false;
        }
        at = pos_;
        if (!Next(0x30, &start, &end) || !Name(at, end, &issuer_)) {
            return false;
        }
        if (!Next(0x30, &start, &end)) { // validity
            return false;
        }
        const size_t validityEnd = end;
        pos_ = start;
        at = pos_;
        if (!NextTime(&start, &end) || !Time(at, end, &notBefore_)) {
            return false;
        }
        at = pos_;
        if (!NextTime(&start, &end) || !Time(at, end, &notAfter_) || pos_ != validityEnd) {
            return false;
        }
        at = pos_;
        if (!Next(0x30, &start, &end) || !Name(at, end, &subject_) ||
            !Next(0x30, &start, &end)) { // subjectPublicKeyInfo
            return false;
        }
        for (uint8_t optional : {0x81, 0x82, 0xA3}) { // issuerUniqueID, subjectUniqueID, extensions
            if (pos_ < tbsEnd && Peek() == optional && !Next(optional, &start, &end)) {
                return false;
            }
        }
        if (pos_ != tbsEnd) {
            return false;
        }
        return Next(0x30, &start, &end) && Next(0x03, &start, &end) && pos_ == size;
    }

    std::vector<uint8_t> serial_; // the INTEGER's content bytes, as they stand
    X509_NAME* issuer_ = nullptr;
    X509_NAME* subject_ = nullptr;
    ASN1_TIME* notBefore_ = nullptr;
    ASN1_TIME* notAfter_ = nullptr;

  private:
    uint8_t Peek() const { return pos_ < size_ ? der_[pos_] : 0; }
    bool Next(uint8_t expected, size_t* start, size_t* end) {
        uint8_t tag = 0;
        return ReadElement(der_, size_, &pos_, &tag, start, end) && tag == expected;
    }
    bool NextTime(size_t* start, size_t* end) {
        uint8_t tag = 0;
        return ReadElement(der_, size_, &pos_, &tag, start, end) && (tag == 0x17 || tag == 0x18);
    }
    bool Name(size_t from, size_t to, X509_NAME** name) const {
        const unsigned char* p = der_ + from;
        *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(to - from));
        return *name != nullptr && p == der_ + to;
    }
    bool Time(size_t from, size_t to, ASN1_TIME** time) const {
        const unsigned char* p = der_ + from;
        *time = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(to - from));
        return *time != nullptr && p == der_ + to;
    }

    const uint8_t* der_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

// "YYYYMMDDHHMMSS" of a UTCTime (YY below 50 in the 2000s) or GeneralizedTime in DER's form,
// ending in Z; false for any other form.
bool TimeDigits(const ASN1_TIME* t, char* digits) {
    const unsigned char* p = ASN1_STRING_get0_data(t);
    const int n = ASN1_STRING_length(t);
    const int type = ASN1_STRING_type(t);
    if (type == V_ASN1_UTCTIME && n == 13 && p[12] == 'Z') {
        const bool isLate = p[0] >= '0' && p[0] <= '4';
        std::memcpy(digits, isLate ? "20" : "19", 2);
        std::memcpy(digits + 2, p, 12);
    } else if (type == V_ASN1_GENERALIZEDTIME && n == 15 && p[14] == 'Z') {
        std::memcpy(digits, p, 14);
    } else {
        return false;
    }
    digits[14] = 0;
    return true;
}

// The digits from..from+count of an ISO time as a number; -1 for a byte that is no digit.
int Digits(const char* t, int from, int count) {
    int n = 0;
    for (int i = from; i < from + count; ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return -1;
        }
        n = n * 10 + (t[i] - '0');
    }
    return n;
}

// "YYYYMMDDHHMMSS" naming a second that exists: month 1-12, the month's days (29 February in
// leap years only), hour below 24, minute and second below 60.
bool IsCalendarTime(const char* t) {
    const int year = Digits(t, 0, 4);
    const int month = Digits(t, 4, 2);
    const int day = Digits(t, 6, 2);
    const int hour = Digits(t, 8, 2);
    const int minute = Digits(t, 10, 2);
    const int second = Digits(t, 12, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool isLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && isLeap ? 1 : 0);
}

std::string HexUpper(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace

int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const CSecureBuffer& privateKey,
                                   const std::vector<uint8_t>& publicKey,
                                   std::vector<uint8_t>* der) {
    return BuildSelfSignedCertificate(
        request, publicKey,
        [&](const uint8_t* digest, CRawSignature* signature) {
            return SignDigest(privateKey, publicKey, digest, signature);
        },
        der);
}

int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const std::vector<uint8_t>& publicKey,
                                   const CDigestSigner& signDigest, std::vector<uint8_t>* der) {
    if (request.serial.empty() || publicKey.size() != kPublicKeySize) {
        return kInternalError;
    }
    const der::CBytes info =
        der::Sequence({der::Sequence({der::Oid(kEcPublicKeyOid), der::Oid(kP256Oid)}),
                       der::BitString(publicKey)});
    return BuildSelfSignedCertificate(
        request, info, der::Sequence({der::Oid(kEcdsaSha256Oid)}),
        [&](const std::vector<uint8_t>& tbs, std::vector<uint8_t>* signature) {
            uint8_t digest[32];
            if (!Sha256(tbs, digest)) {
                return static_cast<int32_t>(kInternalError);
            }
            CRawSignature raw;
            const int32_t r = signDigest(digest, &raw);
            if (r == kOk) {
                *signature = EncodeDerSignature(raw);
            }
            return r;
        },
        der);
}

int32_t CertificateItem(const uint8_t* der, size_t size, int32_t item, std::string* utf8) {
    utf8->clear();
    switch (item) {
    case kItemSerial:
    case kItemIssuer:
    case kItemSubject:
    case kItemCommonName:
    case kItemBase64:
    case kItemNotBefore:
    case kItemNotAfter:
        break;
    default:
        return kCertItemUnknown;
    }
    COsslErrorScope errors;
    CCertFields cert;
    if (!cert.Load(der, size)) {
        return kCertNotDer;
    }
    switch (item) {
    case kItemSerial: {
        const std::vector<uint8_t>& serial = cert.serial_;
        // The sign byte that keeps a positive serial positive is not a digit of it.
        size_t from = serial.size() > 1 && serial[0] == 0 ? 1 : 0;
        *utf8 = HexUpper(serial.data() + from, serial.size() - from);
        return kOk;
    }
    case kItemIssuer:
    case kItemSubject:
    case kItemCommonName: {
        std::string text;
        if (!NameText(item == kItemIssuer ? cert.issuer_ : cert.subject_, &text)) {
            return kCertItemMissing;
        }
        if (item != kItemCommonName) {
            *utf8 = text;
            return kOk;
        }
        if (!CommonNameOf(text, utf8)) {
            return kCertItemMissing;
        }
        // An escaped zero byte ("CN=bank.example\\00.evil") would cut the caller's
        // zero-terminated text short and show another name than the certificate holds.
        if (utf8->find('\0') != std::string::npos) {
            utf8->clear();
            return kCertTextUnconvertible;
        }
        return kOk;
    }
    case kItemBase64:
        *utf8 = Base64Encode(der, size);
        return kOk;
    default: {
        const ASN1_TIME* t = item == kItemNotBefore ? cert.notBefore_ : cert.notAfter_;
        char digits[15];
        if (t == nullptr) {
            return kCertItemMissing;
        }
        // The digits as they stand, checked: a month 13 or a 30 February is a malformed
        // certificate, not a time to show.
        if (!TimeDigits(t, digits) || !IsCalendarTime(digits)) {
            return kCertNotDer;
        }
        *utf8 = std::string(digits, 14);
        return kOk;
    }
    }
}

int32_t CertificatePublicKey(const uint8_t* der, size_t size, CPublicKey* key) {
    COsslErrorScope errors;
    CX509 cert;
    if (!cert.Load(der, size)) {
        return kCertNotDer;
    }
    return key->Set(X509_get0_pubkey(cert.cert_)) ? kOk : kCertKeyUnsupported;
}

namespace {

// No larger certificate is kept: a token holds at most 8192 bytes of one.
constexpr size_t kMaxCachedCertSize = 8192;

struct CKeyCache {
    std::mutex mutex;
    std::vector<uint8_t> der; // empty: nothing kept
    CPublicKey key;
};

CKeyCache& KeyCache() {
    static CKeyCache cache;
    return cache;
}

} // namespace

int32_t CachedCertificatePublicKey(const uint8_t* der, size_t size, CPublicKey* key) {
    const bool isCacheable = der != nullptr && size > 0 && size <= kMaxCachedCertSize;
    CKeyCache& cache = KeyCache();
    if (isCacheable) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.der.size() == size && std::memcmp(cache.der.data(), der, size) == 0) {
            *key = cache.key; // a reference more, nothing parsed
            return kOk;
        }
    }
    // Parsed outside the lock: other verifications need not wait for it.
    int32_t r = CertificatePublicKey(der, size, key);
    if (r == kOk && isCacheable) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        try {
            cache.der.assign(der, der + size);
            cache.key = *key;
        } catch (...) {
            // Out of memory: keep nothing rather than a key beside another certificate.
            cache.der.clear();
        }
    }
    return r;
}

void ForgetCachedCertificateKey() {
    CKeyCache& cache = KeyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.der.clear();
    cache.key = CPublicKey();
}

bool CommonNameOf(const std::string& name, std::string* cn) {
    // Walk the attribute=value pairs; separators ',' and '+' count only when unescaped.
    size_t i = 0;
    while (i < name.size()) {
        size_t eq = name.find('=', i);
        if (eq == std::string::npos) {
            return false;
        }
        std::string type = name.substr(i, eq - i);
        std::string value;
        size_t j = eq + 1;
        for (; j < name.size() && name[j] != ',' && name[j] != '+'; ++j) {
            if (name[j] == '\\' && j + 1 < name.size()) {
                int hi = HexDigit(name[j + 1]);
                int lo = j + 2 < name.size() ? HexDigit(name[j + 2]) : -1;
                if (hi >= 0 && lo >= 0) {
                    value += static_cast<char>(hi * 16 + lo);
                    j += 2;
                } else {
                    value += name[++j];
                }
            } else {
                value += name[j];
            }
        }
        if (type == "CN") {
            *cn = value;
            return true;
        }
        i = j + 1;
    }
    return false;
}

} // namespace varnotte::devicecore
