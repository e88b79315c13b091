// The item texts, keys and verification results of checked-in certificates, as the device
// has always shown them: hosts store these texts and compare them, so every one must come out
// byte for byte the same, and every signature made by an earlier version must still verify.
#include "cert_fixtures.h"
#include "device_library.h"
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/name_text.h"
#include "devicecore/result_codes.h"
#include "devicecore/shared_calls.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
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

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The names of the certificates and requests the device makes: the DER of each text as the
// device has always written it, and the texts it has always refused.
TEST(FrozenNameTest, TextsEncodeAsAlways) {
    const struct {
        const char* text;
        const char* der;
    } rows[] = {
        {R"(CN=a,O=b)", "3018310A3008060355040A130162310A30080603550403130161"},
        {R"(cn=a)", "300C310A30080603550403130161"},
        {R"( CN = a ,O=b)", "3019310A3008060355040A130162310B3009060355040313026120"},
        {R"(CN=a;O=b)", "3018310A3008060355040A130162310A30080603550403130161"},
        {R"(CN=a,)", "300C310A30080603550403130161"},
        {R"(CN=\41\c3\a9)", "300E310C300A06035504030C0341C3A9"},
        {R"(CN=a\,b\+c\"d\\e\<f\>g\;h\=i)",
         "301C311A301806035504030C11612C622B6322645C653C663E673B683D69"},
        {R"(CN=\#a)", "300D310B300906035504030C022361"},
        {R"(CN=\ a\ )", "300E310C300A06035504031303206120"},
        {R"(CN="a,b+c")", "3010310E300C06035504031305612C622B63"},
        {R"(CN=#6162)", "300D310B3009060355040313026162"},
        {R"(CN=#0C0161)", "300E310C300A06035504030C030C0161"},
        {R"(CN=a@b)", "300E310C300A06035504031603614062"},
        {R"(CN=a@b&c)", "3010310E300C06035504030C056140622663"},
        {R"(CN=a'b)", "300E310C300A06035504031303612762"},
        {R"(CN=a\00b)", "300E310C300A06035504030C03610062"},
        {R"(CN=)"
         "\xE6\xB5\x8B\xE8\xAF\x95"
         R"()",
         "3011310F300D06035504030C06E6B58BE8AF95"},
        {R"(C=CN,ST=SH,L=x,STREET=y,OU=u,DC=d,UID=i)",
         "30643111300F060A0992268993F22C6401011301693111300F060A0992268993F22C640119130164310A30080"
         "60355040B130175310A30080603550409130179310A30080603550407130178310B3009060355040813025348"
         "310B300906035504061302434E"},
        {R"(SN=s,SERIALNUMBER=1,T=t,D=d,BC=b,ADDR=a,POSTALCODE=p,PSEUDO=p,GN=g,EMAIL=e@x)",
         "3081803112301006092A864886F70D0109011603654078310A3008060355042A130167310A300806035504411"
         "30170310A30080603550411130170310A30080603550411130161310A3008060355040F130162310A30080603"
         "55040D130164310A3008060355040C130174310A30080603550405130131310A30080603550404130173"},
        {R"(2.5.4.3=x)", "300C310A30080603550403130178"},
        {R"(1.2.3.4=x)", "300C310A300806032A0304130178"},
        {R"(2.999=x)", "300B3109300706028837130178"},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> der;
        ASSERT_TRUE(NameFromText(row.text, &der)) << row.text;
        EXPECT_EQ(Hex(der), row.der) << row.text;
    }
    for (const char* text :
         {"",        "not a name",    "CN=",    "CN=  ",    "CN=a+OU=b", "CN=a=b",    "CN=a#",
          "CN=a\"b", "CN=a<b",        "CN=a\\", "CN=a\\4G", "CN=a,,O=b", ",CN=a",     "CN=a, ",
          "E=x",     "OID.2.5.4.3=x", "1.40=x", "CN=\"a",   "CN=\"a\"x", "CN=#6162x", "CN=\\ff"}) {
        std::vector<uint8_t> der;
        EXPECT_FALSE(NameFromText(text, &der)) << text;
    }
}

} // namespace
} // namespace varnotte::softdevice::testing
