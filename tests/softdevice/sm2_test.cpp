// SM3 and SM2 with SM3 in the software device: the published SM3 vectors, signatures and the
// codes of every way they can fail to match, the SM2 certificate as the device and openssl read
// it, and openssl's SM2 in both directions (which proves Z and the digest SM3(Z || M)).
#include "devicecore/certificate.h"
#include "devicecore/der_writer.h"
#include "devicecore/ec_key.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "devicecore/sm2_certificate.h"
#include "devicecore/sm2_key.h"
#include "temp_token.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Borrows the string's storage: the pointer is good only while the string lives and stays
// unchanged.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

CPublicKey KeyOf(CPublicKeyKind kind, const std::vector<uint8_t>& point) {
    CPublicKey key;
    EXPECT_TRUE(key.SetPoint(kind, point));
    return key;
}

int32_t VerifyWith(const CPublicKey& key, const std::vector<uint8_t>& sig,
                   const std::string& text) {
    return key.Verify(sig.data(), sig.size(), Bytes(text), text.size());
}

TEST(Sm3, PublishedVectors) {
    struct Row {
        std::string message;
        const char* digest;
    };
    // Sixteen times abcd is 64 bytes, one full SM3 block, so the padding needs a second block; abc
    // and its padding fit in one.
    std::string abcd16;
    for (int i = 0; i < 16; ++i) {
        abcd16 += "abcd";
    }
    const Row rows[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Row& row : rows) {
        uint8_t digest[kSm3DigestSize];
        Sm3(Bytes(row.message), row.message.size(), digest);
        EXPECT_EQ(Hex(digest, sizeof digest), row.digest) << row.message;
    }
}

class Sm2KeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GenerateSm2KeyPair(&privateKey_, &publicKey_), kOk);
        ASSERT_EQ(publicKey_.size(), kPublicKeySize);
        key_ = KeyOf(CPublicKeyKind::kSm2, publicKey_);
    }
    std::vector<uint8_t> Sign(const std::string& text) {
        std::vector<uint8_t> der;
        EXPECT_EQ(Sm2SignData(privateKey_, publicKey_, Bytes(text), text.size(), &der), kOk);
        return der;
    }
    int32_t Verify(const std::vector<uint8_t>& sig, const std::string& text) {
        return VerifyWith(key_, sig, text);
    }

    CSecureBuffer privateKey_;
    std::vector<uint8_t> publicKey_;
    CPublicKey key_;
};

TEST_F(Sm2KeyTest, SignatureVerifiesOverItsTextOnly) {
    const std::string text = "\xB7\xA2\xC6\xB1 004 0.00"; // GBK bytes, signed as they are
    std::vector<uint8_t> sig = Sign(text);
    CRawSignature raw;
    ASSERT_TRUE(DecodeDerSignature(sig.data(), sig.size(), &raw)); // DER SEQUENCE of r and s
    EXPECT_EQ(Verify(sig, text), kOk);
    EXPECT_EQ(Verify(sig, text + " "), kSignatureMismatch);
    EXPECT_EQ(Verify(sig, ""), kSignatureMismatch);
    EXPECT_EQ(Verify(Sign(""), ""), kOk);

    // Z holds the key: another key's signature of the same text does not match.
    CSecureBuffer otherKey;
    std::vector<uint8_t> otherPoint;
    ASSERT_EQ(GenerateSm2KeyPair(&otherKey, &otherPoint), kOk);
    std::vector<uint8_t> other;
    ASSERT_EQ(Sm2SignData(otherKey, otherPoint, Bytes(text), text.size(), &other), kOk);
    EXPECT_EQ(Verify(other, text), kSignatureMismatch);

    std::vector<uint8_t> flipped = sig;
    flipped[sig.size() - 1] ^= 0x01;
    EXPECT_EQ(Verify(flipped, text), kSignatureMismatch);
    EXPECT_EQ(Verify({sig.begin(), sig.end() - 1}, text), kSignatureMalformed);
    EXPECT_EQ(Verify({}, text), kSignatureMalformed);
}

TEST_F(Sm2KeyTest, P256AndSm2NeverVerifyEachOther) {
    const std::string text = "same text";
    CSecureBuffer p256Key;
    std::vector<uint8_t> p256Point;
    ASSERT_EQ(GenerateKeyPair(&p256Key, &p256Point), kOk);
    std::vector<uint8_t> p256Sig;
    ASSERT_EQ(SignData(p256Key, p256Point, Bytes(text), text.size(), &p256Sig), kOk);
    std::vector<uint8_t> sm2Sig = Sign(text);

    // Each key with the other algorithm's signature: a mismatch, not a crash or a success.
    const CPublicKey p256 = KeyOf(CPublicKeyKind::kP256, p256Point);
    EXPECT_EQ(Verify(p256Sig, text), kSignatureMismatch);
    EXPECT_EQ(VerifyWith(p256, sm2Sig, text), kSignatureMismatch);
    // The curve decides, not the point's bytes: neither point lies on the other curve.
    CPublicKey crossed;
    EXPECT_FALSE(crossed.SetPoint(CPublicKeyKind::kSm2, p256Point));
    EXPECT_FALSE(crossed.SetPoint(CPublicKeyKind::kP256, publicKey_));
    EXPECT_EQ(VerifyWith(crossed, sm2Sig, text), kCertKeyUnsupported);
    // The device picks the scheme by the key's curve, so each signature meets the right check.
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
    ASSERT_TRUE(KeyAlgorithmOf(key_, &algorithm));
    EXPECT_EQ(algorithm, CKeyAlgorithm::kSm2);
    ASSERT_TRUE(KeyAlgorithmOf(p256, &algorithm));
    EXPECT_EQ(algorithm, CKeyAlgorithm::kP256);
    EXPECT_EQ(VerifyWith(key_, sm2Sig, text), kOk);
    EXPECT_EQ(VerifyWith(p256, p256Sig, text), kOk);
    EXPECT_FALSE(p256.SameAs(key_));
}

TEST(Sm2IdentityHash, RefusesWhatZCannotHold) {
    // 0x04 and 64 more bytes have the form of an uncompressed point.
    std::vector<uint8_t> point(kPublicKeySize, 0x01);
    point[0] = 0x04;
    uint8_t z[kSm3DigestSize];
    EXPECT_TRUE(Sm2IdentityHash(point, kSm2DefaultUserId, z));
    // ENTL counts bits: 8191 bytes are 65528 bits, which 16 bits can hold, while 8192 bytes are
    // 65536, one more than their largest value.
    EXPECT_TRUE(Sm2IdentityHash(point, std::string(8191, 'x'), z));
    EXPECT_FALSE(Sm2IdentityHash(point, std::string(8192, 'x'), z)); // ENTL is 16 bits
    point[0] = 0x02;
    EXPECT_FALSE(Sm2IdentityHash(point, kSm2DefaultUserId, z)); // compressed: not ours
    EXPECT_FALSE(Sm2IdentityHash({}, kSm2DefaultUserId, z));
}

TEST(DerWriter, EncodingsOfTheCertificate) {
    using der::CBytes;
    // The first two arcs share a byte, 1 * 40 + 2 = 0x2A. Later arcs are base 128 with the top bit
    // set on all but the last byte: 156 is 1 * 128 + 28, so 81 1C; 10197 is 79 * 128 + 85, so CF
    // 55.
    EXPECT_EQ(der::Oid("1.2.156.10197.1.501"),
              (CBytes{0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75}));
    EXPECT_EQ(der::Oid("2.5.29.15"), (CBytes{0x06, 0x03, 0x55, 0x1D, 0x0F}));
    // The root arc ends at 2, and under roots 0 and 1 the second arc ends at 39: 1.40 would give 1
    // * 40 + 40 = 80, the same byte as 2.0. A refused OID comes back as an empty encoding.
    for (const char* bad : {"", "1", "1.", ".1", "1..2", "3.1", "1.40", "1.2a"}) {
        EXPECT_TRUE(der::Oid(bad).empty()) << bad;
    }
    // Leading zeros go, but one returns when the top bit is set, because 0x80 alone would read as
    // -128. Zero itself keeps its single byte.
    EXPECT_EQ(der::UnsignedInteger({0x00, 0x00, 0x80}), (CBytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(der::UnsignedInteger({0x00}), (CBytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(der::UnsignedInteger({0x7F}), (CBytes{0x02, 0x01, 0x7F}));
    CBytes big = der::OctetString(CBytes(300, 0xAB));
    // 300 is 0x012C and needs two length bytes, announced by 0x82; the 200 below needs one,
    // announced by 0x81, since the short form ends at 127.
    EXPECT_EQ(CBytes(big.begin(), big.begin() + 4), (CBytes{0x04, 0x82, 0x01, 0x2C}));
    EXPECT_EQ(der::Tlv(0x04, CBytes(200, 0))[1], 0x81);
    // UTCTime from 1950 to 2049, GeneralizedTime around it; past 2038 on every build.
    struct TimeRow {
        // 64 bits, because 2524608000 is beyond the 2147483647 that a signed 32-bit time can hold.
        int64_t seconds;
        uint8_t tag;
        const char* text;
    };
    const TimeRow times[] = {
        {0, 0x17, "700101000000Z"},
        {951868799, 0x17, "000229235959Z"}, // a leap day
        {2524607999, 0x17, "491231235959Z"},
        {2524608000, 0x18, "20500101000000Z"},
        {-631152001, 0x18, "19491231235959Z"},
        {-631152000, 0x17, "500101000000Z"},
    };
    for (const TimeRow& row : times) {
        CBytes t = der::Time(row.seconds);
        EXPECT_EQ(t[0], row.tag) << row.text;
        // Skips the tag and the length; 13 or 15 characters fit a one-byte length.
        EXPECT_EQ(std::string(t.begin() + 2, t.end()), row.text);
    }
}

class Sm2CertificateTest : public Sm2KeyTest {
  protected:
    void SetUp() override {
        // The key pair has to exist first: the certificate carries its point and is signed with
        // it.
        Sm2KeyTest::SetUp();
        request_.subjectUtf8 = "CN=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D,O=Example";
        // The first byte is below 0x80, so the DER INTEGER needs no zero byte in front and the
        // serial reads back as exactly these 16 bytes.
        request_.serial = {0x41, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                           0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
        request_.notBefore = 1766620800; // 2025-12-25T00:00:00Z
        // Ten years of 365 days: the leap days of 2028 and 2032 are not made up for, so the end
        // falls on 23 December 2035, not the 25th.
        request_.notAfter = request_.notBefore + int64_t{3650} * 86400;
        ASSERT_EQ(BuildSm2SelfSignedCertificate(request_, privateKey_, publicKey_, &cert_), kOk);
    }
    std::string Item(int32_t item) {
        std::string text;
        EXPECT_EQ(CertificateItem(cert_.data(), cert_.size(), item, &text), kOk) << item;
        return text;
    }

    CCertificateRequest request_;
    std::vector<uint8_t> cert_;
};

TEST_F(Sm2CertificateTest, ItemsAndKeyReadLikeAnyOther) {
    EXPECT_EQ(Item(kItemSerial), "4102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(Item(kItemSubject), request_.subjectUtf8);
    EXPECT_EQ(Item(kItemIssuer), request_.subjectUtf8);
    EXPECT_EQ(Item(kItemCommonName), "\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D");
    EXPECT_EQ(Item(kItemNotBefore), "20251225000000");
    EXPECT_EQ(Item(kItemNotAfter), "20351223000000");
    CPublicKey key;
    ASSERT_EQ(CertificatePublicKey(cert_.data(), cert_.size(), &key), kOk);
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
    ASSERT_TRUE(KeyAlgorithmOf(key, &algorithm));
    EXPECT_EQ(algorithm, CKeyAlgorithm::kSm2);
    std::vector<uint8_t> point;
    ASSERT_TRUE(key.Point(&point));
    EXPECT_EQ(point, publicKey_);
    const std::string text = "invoice";
    std::vector<uint8_t> sig = Sign(text);
    EXPECT_EQ(VerifyWith(key, sig, text), kOk);
}

TEST_F(Sm2CertificateTest, RefusesASubjectThatIsNoName) {
    request_.subjectUtf8 = "not a name";
    std::vector<uint8_t> der;
    EXPECT_EQ(BuildSm2SelfSignedCertificate(request_, privateKey_, publicKey_, &der),
              kInvalidArgument);
    EXPECT_TRUE(der.empty());
}

#ifndef _WIN32
// openssl 3 as the independent SM2: the certificate, our signature, and its signature made with
// our key, all under the default identity.
class Sm2OpensslTest : public Sm2CertificateTest {
  protected:
    void SetUp() override {
        if (std::system("openssl version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "openssl not installed";
        }
        Sm2CertificateTest::SetUp();
    }
    std::string File(const std::string& name) { return folder_ + "/" + name; }
    int Run(const std::string& command) {
        return std::system((command + " >" + File("out.txt") + " 2>&1").c_str());
    }
    std::string Output() {
        std::vector<uint8_t> out = ReadFileBytes(File("out.txt"));
        return {out.begin(), out.end()};
    }
    // Our private key as PKCS#8, so that openssl signs with the very same key.
    std::vector<uint8_t> Pkcs8() const {
        using namespace der;
        CBytes d(privateKey_.Data(), privateKey_.Data() + privateKey_.Size());
        CBytes ecPrivateKey = Sequence(
            {UnsignedInteger({1}), OctetString(d), Sequence({BitString(publicKey_)}, 0xA1)});
        return Sequence({UnsignedInteger({0}),
                         Sequence({Oid("1.2.840.10045.2.1"), Oid("1.2.156.10197.1.301")}),
                         OctetString(ecPrivateKey)});
    }

    std::string folder_ = MakeTempFolder();
    ~Sm2OpensslTest() override { RemoveFolder(folder_); }
};

TEST_F(Sm2OpensslTest, ReadsAndVerifiesTheCertificate) {
    WriteFileBytes(File("cert.der"), cert_);
    ASSERT_EQ(Run("openssl x509 -inform DER -in " + File("cert.der") + " -text -noout"), 0)
        << Output();
    std::string dump = Output();
    EXPECT_NE(dump.find("Version: 3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Signature Algorithm: SM2-with-SM3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ASN1 OID: SM2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Digital Signature"), std::string::npos) << dump;
    // The self-signature is under the default identity too. openssl 3.0's verify assumes an
    // empty identity for a certificate's SM2 signature (-vfyopt distid does not reach a trust
    // anchor's self-signature), so it is checked with dgst over the signed part.
    ASSERT_EQ(cert_[0], 0x30);
    ASSERT_EQ(cert_[1], 0x82);
    // Both SEQUENCE headers are taken as four bytes, 30 82 and a two-byte length. The signed part
    // starts at 4 and has its length in bytes 6 and 7; its own header counts as signed, so a
    // length of 01 2C gives 300 + 4 = 304 bytes.
    const size_t tbsSize = 4 + (size_t{cert_[6]} << 8 | cert_[7]);
    const std::vector<uint8_t> tbs(cert_.begin() + 4,
                                   cert_.begin() + 4 + static_cast<long>(tbsSize));
    // The algorithm is a SEQUENCE holding one OID of eight content bytes: 2 + 2 + 8 = 12. The BIT
    // STRING's tag, length and unused-bits count make 3. With 304 signed bytes the signature
    // starts at 323, and the check below expects the tag at 320, so a change in either size is
    // noticed.
    const size_t sigStart = 4 + tbsSize + 12 + 3; // the algorithm, the BIT STRING's header
    ASSERT_EQ(cert_[sigStart - 3], 0x03);
    WriteFileBytes(File("cert.sig"), {cert_.begin() + static_cast<long>(sigStart), cert_.end()});
    std::vector<uint8_t> altered = tbs;
    // Four header bytes, five for the version and two for the serial's tag and length put the
    // serial at 11 to 26. Byte 20 is its tenth, 0x0A, and becomes 0x0B; the lengths still fit.
    altered[20] ^= 0x01; // in the serial
    WriteFileBytes(File("tbs.bin"), tbs);
    WriteFileBytes(File("altered.bin"), altered);
    ASSERT_EQ(Run("openssl x509 -inform DER -in " + File("cert.der") + " -pubkey -noout -out " +
                  File("pub.pem")),
              0);
    for (const char* name : {"tbs", "altered"}) {
        // The altered copy must fail with exit code 1, seen here as 256; a mere test for nonzero
        // would also accept a command that could not run.
        EXPECT_EQ(Run("openssl dgst -sm3 -verify " + File("pub.pem") +
                      " -sigopt distid:1234567812345678 -signature " + File("cert.sig") + " " +
                      File(std::string(name) + ".bin")),
                  std::string(name) == "tbs" ? 0 : 256)
            << name << ": " << Output();
    }
}

TEST_F(Sm2OpensslTest, SignaturesVerifyBothWays) {
    const std::string text = "\xB7\xA2\xC6\xB1 sign text";
    WriteFileBytes(File("msg"), {text.begin(), text.end()});
    WriteFileBytes(File("cert.der"), cert_);
    WriteFileBytes(File("ours.sig"), Sign(text));
    WriteFileBytes(File("key.der"), Pkcs8());
    ASSERT_EQ(Run("openssl x509 -inform DER -in " + File("cert.der") + " -pubkey -noout -out " +
                  File("pub.pem")),
              0)
        << Output();
    const std::string distid = " -sigopt distid:1234567812345678 ";
    EXPECT_EQ(Run("openssl dgst -sm3 -verify " + File("pub.pem") + distid + "-signature " +
                  File("ours.sig") + " " + File("msg")),
              0)
        << Output();
    EXPECT_NE(Output().find("Verified OK"), std::string::npos);

    ASSERT_EQ(Run("openssl dgst -sm3 -keyform DER -sign " + File("key.der") + distid + "-out " +
                  File("theirs.sig") + " " + File("msg")),
              0)
        << Output();
    std::vector<uint8_t> theirs = ReadFileBytes(File("theirs.sig"));
    CPublicKey key;
    ASSERT_EQ(CertificatePublicKey(cert_.data(), cert_.size(), &key), kOk);
    EXPECT_EQ(VerifyWith(key, theirs, text), kOk);
    EXPECT_EQ(VerifyWith(key, theirs, text.substr(0, text.size() - 1)), kSignatureMismatch);
}
#endif

} // namespace
} // namespace varnotte::softdevice::testing
