// The item texts, keys and verification results of checked-in certificates, as the device
// has always shown them: hosts store these texts and compare them, so every one must come out
// byte for byte the same, and every signature made by an earlier version must still verify.
#include "cert_fixtures.h"
#include "device_library.h"
#include "softdevice/base64.h"
#include "softdevice/certificate.h"
#include "softdevice/result_codes.h"
#include "softdevice/shared_calls.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {
namespace {

struct CItemsRow {
    const char* name; // certs/NAME.der
    // nullptr: kCertItemMissing
    const char* serial;
    const char* issuer;
    const char* subject;
    const char* commonName;
    const char* notBefore;
    const char* notAfter;
};

const CItemsRow kItemRows[] = {
    {"p256_token", "4102030405060708", "CN=Varnotte Frozen P-256,O=Example\\, Inc.,C=CN",
     "CN=Varnotte Frozen P-256,O=Example\\, Inc.,C=CN", "Varnotte Frozen P-256", "20260101000000",
     "20351230000000"},
    {"sm2_token", "4102030405060708",
     "CN=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D,O=Example,C=CN",
     "CN=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D,O=Example,C=CN",
     "\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D", "20260101000000", "20351230000000"},
    {"rsa2048", "0A0B", "CN=RSA Signer,O=Example", "CN=RSA Signer,O=Example", "RSA Signer",
     "20270104020742", "20370101020742"},
    {"ca", "01", "CN=Varnotte Test CA,O=Example CA,C=DE", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "Varnotte Test CA", "20270104020742", "20461230020742"},
    {"issued", "7F0102030405060708090A0B0C0D0E0F10111213", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Issued Signer,O=Example Ltd,C=CN", "Issued Signer", "20270104020742", "20370101020742"},
    {"utf8_names", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Zo\xC3\xAB M\xC3\xBCller "
     "\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D,O=\xC3\x9Cn\xC3\xAF"
     "c\xC3\xB6"
     "de GmbH,C=CN",
     "Zo\xC3\xAB M\xC3\xBCller \xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D", "20260101000000",
     "20360101000000"},
    {"escaped_names", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h=i,OU=\\#hash,O=\\ \\ lead and trail",
     "a,b+c\"d\\e<f>g;h=i", "20260101000000", "20360101000000"},
    {"multi_valued", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE", "CN=Alice+OU=Sales,O=Example",
     "Alice", "20260101000000", "20360101000000"},
    {"bmp_string", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Bmp \xE5\x90\x8D\xE5\xAD\x97,O=Bmp Org", "Bmp \xE5\x90\x8D\xE5\xAD\x97", "20260101000000",
     "20360101000000"},
    {"string_types", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Ia5 Signer,1.2.840.113549.1.9.1=#7369676E6572406578616D706C652E636F6D,OU=T61 "
     "Unit,O=Printable Org,C=CN",
     "Ia5 Signer", "20260101000000", "20360101000000"},
    {"unknown_types", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Unknown "
     "Types,2.5.4.5=#39313331303030304D41314B303030303030,2.5.4.97=#56415444452D313233343536373839,"
     "1.2.3.4.5=#637573746F6D2076616C7565",
     "Unknown Types", "20260101000000", "20360101000000"},
    {"attribute_names", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=Many Types,UID=uid42,2.5.4.4=#57616E67,2.5.4.42=#4C69,2.5.4.12=#436C65726B,STREET=1 "
     "Road,ST=SH,L=Shanghai,DC=com,DC=example",
     "Many Types", "20260101000000", "20360101000000"},
    {"serial_leading_zero", "80112233445566778899AABBCCDDEEFF",
     "CN=Varnotte Test CA,O=Example CA,C=DE", "CN=High Serial", "High Serial", "20260101000000",
     "20360101000000"},
    {"generalized_time", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE", "CN=Far Future",
     "Far Future", "20491231235959", "20510601123045"},
    {"control_chars", "1234", "CN=Varnotte Test CA,O=Example CA,C=DE",
     "CN=tab\\09here\\7F,O=T61 caf\xC3\x83\xC2\xA9", "tab\x09here\x7F", "20260101000000",
     "20360101000000"},
    {"empty_subject", "01", "CN=Varnotte Test CA,O=Example CA,C=DE", nullptr, nullptr,
     "20260101000000", "20360101000000"},
};

bool IsAscii(const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    return true;
}

TEST(FrozenCertificateTest, ItemTextsAsAlways) {
    for (const CItemsRow& row : kItemRows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t>& der = CertFixture(std::string(row.name) + ".der");
        const std::pair<int32_t, const char*> items[] = {
            {kItemSerial, row.serial},       {kItemIssuer, row.issuer},
            {kItemSubject, row.subject},     {kItemCommonName, row.commonName},
            {kItemNotBefore, row.notBefore}, {kItemNotAfter, row.notAfter},
        };
        for (const auto& [item, expected] : items) {
            SCOPED_TRACE(item);
            std::string text;
            const int32_t r = CertificateItem(der.data(), der.size(), item, &text);
            if (expected == nullptr) {
                EXPECT_EQ(r, kCertItemMissing);
                continue;
            }
            ASSERT_EQ(r, kOk);
            EXPECT_EQ(text, expected);
            if (!IsAscii(expected)) {
                continue; // the library's GBK texts are cert_info_test's
            }
            // Through the library: ASCII is the same in GBK.
            std::vector<char> buf(8193);
            int32_t len = 8192;
            ASSERT_EQ(Device().CertInfo(static_cast<int32_t>(der.size()), der.data(), item, nullptr,
                                        &len, buf.data()),
                      0);
            EXPECT_STREQ(buf.data(), expected);
        }
        std::string base64;
        ASSERT_EQ(CertificateItem(der.data(), der.size(), kItemBase64, &base64), kOk);
        EXPECT_EQ(base64, Base64Encode(der.data(), der.size()));
    }
}

struct CSignatureRow {
    const char* cert;      // certs/CERT.der
    const char* signature; // certs/SIGNATURE.sig over kSignedRecord
    int32_t result;
};

// Signatures made by the device (the token certificates) and by openssl, and keys the device
// does not take.
const CSignatureRow kSignatureRows[] = {
    {"p256_token", "p256_token", kOk},
    {"sm2_token", "sm2_token", kOk},
    {"rsa2048", "rsa2048", kOk},
    {"issued", "issued", kOk},
    {"p256_token", "issued", kSignatureMismatch},
    {"issued", "p256_token", kSignatureMismatch},
    {"sm2_token", "p256_token", kSignatureMismatch},
    {"p256_token", "sm2_token", kSignatureMismatch},
    {"p256_token", "rsa2048", kSignatureMalformed},
    {"rsa2048", "p256_token", kSignatureMalformed},
    {"rsa1024", "rsa1024", kCertKeyUnsupported},
    {"p384", "p384", kCertKeyUnsupported},
};

int32_t Verify(const std::vector<uint8_t>& signature, const std::string& data,
               const std::vector<uint8_t>& cert) {
    return VerifyWithCertificateCall(signature.data(), static_cast<int32_t>(signature.size()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<int32_t>(data.size()), cert.data(),
                                     static_cast<int32_t>(cert.size()));
}

TEST(FrozenCertificateTest, EarlierSignaturesVerifyAsAlways) {
    const std::string data = kSignedRecord;
    for (const CSignatureRow& row : kSignatureRows) {
        SCOPED_TRACE(std::string(row.cert) + " / " + row.signature);
        const std::vector<uint8_t>& cert = CertFixture(std::string(row.cert) + ".der");
        const std::vector<uint8_t>& signature = CertFixture(std::string(row.signature) + ".sig");
        EXPECT_EQ(Verify(signature, data, cert), row.result);
        // Again: the second call takes the remembered key.
        EXPECT_EQ(Verify(signature, data, cert), row.result);
        if (row.result != kOk) {
            continue;
        }
        // One byte more or less of the data, one bit of the signature.
        EXPECT_EQ(Verify(signature, data + "x", cert), kSignatureMismatch);
        EXPECT_EQ(Verify(signature, data.substr(1), cert), kSignatureMismatch);
        std::vector<uint8_t> flipped = signature;
        flipped[flipped.size() - 1] ^= 1;
        EXPECT_EQ(Verify(flipped, data, cert), kSignatureMismatch);
        std::vector<uint8_t> cut(signature.begin(), signature.end() - 1);
        EXPECT_EQ(Verify(cut, data, cert), kSignatureMalformed);
    }
}

} // namespace
} // namespace varnotte::softdevice::testing
