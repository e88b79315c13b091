#include "softdevice/certificate.h"

#include "softdevice/base64.h"
#include "softdevice/der_check.h"
#include "softdevice/ec_key.h"
#include "softdevice/openssl_context.h"
#include "softdevice/result_codes.h"
#include "softdevice/utc_time.h"

#include <cstdio>
#include <cstring>
#include <gcrypt.h>
#include <ksba.h>
#include <mutex>
#include <openssl/x509.h>

namespace varnotte::softdevice {
namespace {

// ecdsa-with-SHA256: libksba takes the signature algorithm by its OID.
const char kEcdsaSha256Oid[] = "1.2.840.10045.4.3.2";

// Owns one libksba certificate handle and releases it on each way out of a scope, also after a
// failed Load, as releasing null does nothing. Call Load once per object, since a second call
// would overwrite the handle, and do not copy the object, since both copies would release it.
class CKsbaCert {
  public:
    ~CKsbaCert() { ksba_cert_release(cert_); }
    // False when the bytes are not one DER certificate. The nesting is checked first: libksba
    // accepts trailing bytes and writes its complaints about the rest to stderr.
    bool Load(const uint8_t* der, size_t size) {
        if (!IsWellNestedDerSequence(der, size) || ksba_cert_new(&cert_) != 0) {
            return false;
        }
        return ksba_cert_init_from_mem(cert_, der, size) == 0;
    }
    ksba_cert_t cert_ = nullptr;
};

// A canonical atom is its length in decimal, a colon and the raw bytes, so zeros or parentheses in
// the data need no escaping.
std::string CanonAtom(const std::vector<uint8_t>& bytes) {
    std::string s = std::to_string(bytes.size()) + ":";
    s.append(bytes.begin(), bytes.end());
    return s;
}

std::vector<uint8_t> ToCanon(const std::string& s) { return {s.begin(), s.end()}; }

// Length of a canonical S-expression, 0 when malformed.
size_t CanonLength(const unsigned char* sexp) {
    // libksba hands out S-expressions without a length. A length of 0 here tells libgcrypt to find
    // the end from the structure alone.
    return sexp ? gcry_sexp_canon_len(sexp, 0, nullptr, nullptr) : 0;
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

// "YYYYMMDDTHHMMSS" naming a second that exists: month 1-12, the month's days (29 February in
// leap years only), hour below 24, minute and second below 60.
bool IsCalendarTime(const ksba_isotime_t t) {
    if (t[8] != 'T') {
        return false;
    }
    const int year = Digits(t, 0, 4);
    const int month = Digits(t, 4, 2);
    const int day = Digits(t, 6, 2);
    const int hour = Digits(t, 9, 2);
    const int minute = Digits(t, 11, 2);
    const int second = Digits(t, 13, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool isLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && isLeap ? 1 : 0);
}

void ToIsoTime(int64_t seconds, ksba_isotime_t out) {
    const CUtcTime t = UtcTimeOf(seconds);
    // The text has 15 characters plus the zero, as in 20250131T120000. The size comes from the
    // type because out, as an array parameter, is only a pointer.
    std::snprintf(out, sizeof(ksba_isotime_t), "%04d%02d%02dT%02d%02d%02d",
                  static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
}

void HashCallback(void* arg, const void* data, size_t size) {
    gcry_md_write(static_cast<gcry_md_hd_t>(arg), data, size);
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

int32_t BuildSelfSignedCertificate(const CCertificateRequest& request,
                                   const CSecureBuffer& privateKey,
                                   const std::vector<uint8_t>& publicKey,
                                   std::vector<uint8_t>* der) {
    // The lambda holds references to the arguments, which is enough because the signer is used
    // only during this call.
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
    // No serial number is made up here; the request must bring one.
    if (!InitCrypto() || request.serial.empty()) {
        return kInternalError;
    }
    // Tested up front so that a malformed subject is reported as kInvalidArgument; in the build
    // below it would end as kInternalError.
    if (ksba_dn_teststr(request.subjectUtf8.c_str(), 0, nullptr, nullptr) != 0) {
        return kInvalidArgument;
    }
    // All three start as null so that the releases at the end can run whichever step failed.
    gcry_md_hd_t md = nullptr;
    ksba_writer_t writer = nullptr;
    ksba_certreq_t cr = nullptr;
    // Stays so unless the signer returns a code of its own or the finished certificate has been
    // copied out.
    int32_t result = kInternalError;
    ksba_isotime_t notBefore;
    ksba_isotime_t notAfter;
    ToIsoTime(request.notBefore, notBefore);
    ToIsoTime(request.notAfter, notAfter);
    std::vector<uint8_t> serial = ToCanon("(" + CanonAtom(request.serial) + ")");
    std::vector<uint8_t> key = PublicKeySexp(publicKey);
    // Names the algorithm without a signature: (7:sig-val(19:1.2.840.10045.4.3.2)), where 19 is
    // the length of the OID text.
    std::vector<uint8_t> sigInfo =
        ToCanon(std::string("(7:sig-val(") + std::to_string(std::strlen(kEcdsaSha256Oid)) + ":" +
                kEcdsaSha256Oid + "))");
    // keyUsage digitalSignature (critical), basicConstraints with cA false.
    const unsigned char keyUsage[] = {0x03, 0x02, 0x07, 0x80};
    const unsigned char basicConstraints[] = {0x30, 0x00};
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0) == 0 && ksba_writer_new(&writer) == 0 &&
        ksba_writer_set_mem(writer, 1024) == 0 && ksba_certreq_new(&cr) == 0 &&
        ksba_certreq_set_writer(cr, writer) == 0) {
        // Must be set before the build starts, or the body would be written without reaching the
        // digest.
        ksba_certreq_set_hash_function(cr, HashCallback, md);
        // The chain stops at the first call that fails, and the build loop is then skipped.
        // Subject and issuer come from the same string, as a self-signed certificate requires.
        bool ok = ksba_certreq_add_subject(cr, request.subjectUtf8.c_str()) == 0 &&
                  ksba_certreq_set_public_key(cr, key.data()) == 0 &&
                  ksba_certreq_set_serial(cr, serial.data()) == 0 &&
                  ksba_certreq_set_issuer(cr, request.subjectUtf8.c_str()) == 0 &&
                  ksba_certreq_set_validity(cr, 0, notBefore) == 0 &&
                  ksba_certreq_set_validity(cr, 1, notAfter) == 0 &&
                  ksba_certreq_set_siginfo(cr, sigInfo.data()) == 0 &&
                  ksba_certreq_add_extension(cr, "2.5.29.15", 1, keyUsage, sizeof keyUsage) == 0 &&
                  ksba_certreq_add_extension(cr, "2.5.29.19", 0, basicConstraints,
                                             sizeof basicConstraints) == 0;
        ksba_stop_reason_t stop = KSBA_SR_NONE;
        // Each ksba_certreq_build call advances to the next stop. Stops other than
        // KSBA_SR_NEED_SIG and KSBA_SR_READY need nothing from this code.
        while (ok) {
            if (ksba_certreq_build(cr, &stop) != 0) {
                ok = false;
                break;
            }
            if (stop == KSBA_SR_READY) {
                break;
            }
            if (stop != KSBA_SR_NEED_SIG) {
                continue;
            }
            CRawSignature sig;
            // At this stop the whole body has passed through HashCallback. The digest pointer
            // given to the signer belongs to md and is valid only until md is closed.
            gcry_md_final(md);
            int32_t signResult = signDigest(gcry_md_read(md, GCRY_MD_SHA256), &sig);
            if (signResult != kOk) {
                // The signer's own code goes back to the caller, so that a token's error is not
                // hidden behind kInternalError.
                result = signResult;
                ok = false;
                break;
            }
            std::vector<uint8_t> sigVal = ToCanon(
                std::string("(7:sig-val(") + std::to_string(std::strlen(kEcdsaSha256Oid)) + ":" +
                kEcdsaSha256Oid + "(1:r" + CanonAtom(sig.r) + ")(1:s" + CanonAtom(sig.s) + ")))");
            ok = ksba_certreq_set_sig_val(cr, sigVal.data()) == 0;
        }
        if (ok) {
            size_t n = 0;
            // Takes the memory away from the writer: releasing the writer no longer frees it, so
            // ksba_free must. *der is written only here, after everything has succeeded.
            void* image = ksba_writer_snatch_mem(writer, &n);
            if (image != nullptr) {
                const uint8_t* p = static_cast<const uint8_t*>(image);
                der->assign(p, p + n);
                ksba_free(image);
                result = kOk;
            }
        }
    }
    ksba_certreq_release(cr);
    ksba_writer_release(writer);
    gcry_md_close(md);
    return result;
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
    CKsbaCert cert;
    if (!cert.Load(der, size)) {
        return kCertNotDer;
    }
    switch (item) {
    case kItemSerial: {
        // A canonical atom "(N:bytes)" holding the INTEGER's content bytes.
        unsigned char* sexp = ksba_cert_get_serial(cert.cert_);
        size_t len = CanonLength(sexp);
        int32_t r = kCertItemMissing;
        if (len > 3 && sexp[0] == '(') {
            char* end = nullptr;
            unsigned long n = std::strtoul(reinterpret_cast<char*>(sexp) + 1, &end, 10);
            if (end != nullptr && *end == ':' && n > 0) {
                const unsigned char* p = reinterpret_cast<unsigned char*>(end) + 1;
                // The sign byte that keeps a positive serial positive is not a digit of it.
                if (n > 1 && p[0] == 0) {
                    ++p;
                    --n;
                }
                *utf8 = HexUpper(p, n);
                r = kOk;
            }
        }
        ksba_free(sexp);
        return r;
    }
    case kItemIssuer:
    case kItemSubject:
    case kItemCommonName: {
        char* name = item == kItemIssuer ? ksba_cert_get_issuer(cert.cert_, 0)
                                         : ksba_cert_get_subject(cert.cert_, 0);
        if (name == nullptr) {
            return kCertItemMissing;
        }
        std::string text = name;
        ksba_free(name);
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
        ksba_isotime_t t;
        if (ksba_cert_get_validity(cert.cert_, item == kItemNotBefore ? 0 : 1, t) != 0 ||
            t[0] == 0) {
            return kCertItemMissing;
        }
        // libksba copies the digits of a UTCTime or GeneralizedTime as they stand: a month 13
        // or a 30 February is a malformed certificate, not a time to show.
        if (!IsCalendarTime(t)) {
            return kCertNotDer;
        }
        // "YYYYMMDDTHHMMSS" without the T.
        *utf8 = std::string(t, 8) + std::string(t + 9, 6);
        return kOk;
    }
    }
}

int32_t CertificatePublicKey(const uint8_t* der, size_t size, CPublicKey* key) {
    // The nesting is checked first: nothing malformed reaches OpenSSL's decoder.
    if (der == nullptr || !IsWellNestedDerSequence(der, size)) {
        return kCertNotDer;
    }
    COsslErrorScope errors;
    OSSL_LIB_CTX* context = OsslContext();
    if (context == nullptr) {
        return kCertNotDer;
    }
    X509* cert = X509_new_ex(context, nullptr);
    const unsigned char* p = der;
    if (cert == nullptr || d2i_X509(&cert, &p, static_cast<long>(size)) == nullptr ||
        p != der + size) {
        X509_free(cert);
        return kCertNotDer;
    }
    const bool isRead = key->Set(X509_get0_pubkey(cert));
    X509_free(cert);
    return isRead ? kOk : kCertKeyUnsupported;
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

bool CommonNameOf(const std::string& name, std::string* cn) {
    // Walk the attribute=value pairs; separators ',' and '+' count only when unescaped.
    size_t i = 0;
    while (i < name.size()) {
        // A remainder without '=' is no further pair, so the search ends and *cn keeps its old
        // value.
        size_t eq = name.find('=', i);
        if (eq == std::string::npos) {
            return false;
        }
        std::string type = name.substr(i, eq - i);
        std::string value;
        size_t j = eq + 1;
        for (; j < name.size() && name[j] != ',' && name[j] != '+'; ++j) {
            // A backslash as the very last character has nothing to escape and is taken literally.
            if (name[j] == '\\' && j + 1 < name.size()) {
                int hi = HexValue(name[j + 1]);
                int lo = j + 2 < name.size() ? HexValue(name[j + 2]) : -1;
                // Two hex digits after the backslash stand for one byte, so \2C gives a comma.
                // Otherwise the next character is taken as it is, so \, gives a comma too, and
                // neither ends the value.
                if (hi >= 0 && lo >= 0) {
                    value += static_cast<char>(hi * 16 + lo);
                    // The loop's own ++j steps over the remaining character of the three.
                    j += 2;
                } else {
                    value += name[++j];
                }
            } else {
                value += name[j];
            }
        }
        // The first CN in the text wins. The type is compared exactly, so "cn" would not match.
        if (type == "CN") {
            *cn = value;
            return true;
        }
        // j stands on the separator or at the end of the text. In O=A\, B,CN=C the first value is
        // "A, B", and the next pair starts at CN.
        i = j + 1;
    }
    return false;
}

} // namespace varnotte::softdevice
