// GetCertInfo over the provisioned certificate: items, GBK names, capacity, bad input; and the
// certificate itself as openssl reads it.
#include "device_library.h"
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"
#include "row_name.h"
#include "temp_token.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// "CN=测试单位,O=Example" in UTF-8, and the subject's names as GBK.
const char kSubjectUtf8[] = "CN=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x8D\x95\xE4\xBD\x8D,O=Example";
// 21 bytes: 3 for "CN=", 8 for four characters of two bytes each, 10 for ",O=Example". The UTF-8
// form has 25, since each of the four takes three bytes there. The capacity test counts on the 21.
const char kSubjectGbk[] = "CN=\xB2\xE2\xCA\xD4\xB5\xA5\xCE\xBB,O=Example";
const char kCommonNameGbk[] = "\xB2\xE2\xCA\xD4\xB5\xA5\xCE\xBB";

// gtest builds a new fixture for each test, so each one has a token of its own with this subject.
// The tests go through Item, which calls the device and checks the buffer's edge on each call,
// whatever the result.
class CertInfoTest : public ::testing::Test {
  protected:
    static CProvisionOptions Options() {
        CProvisionOptions o = CTempToken::DefaultOptions();
        o.subjectUtf8 = kSubjectUtf8;
        o.validDays = 30;
        return o;
    }

    int32_t Item(int32_t item, std::string* text, int32_t capacity = 8192) {
        return Item(token_.Cert(), item, text, capacity);
    }

    static int32_t Item(const std::vector<uint8_t>& cert, int32_t item, std::string* text,
                        int32_t capacity = 8192) {
        // One byte more than the device is told of, all filled with a mark: if the last byte
        // changes, the call wrote past its capacity.
        std::vector<char> buf(static_cast<size_t>(capacity) + 1, '\x55');
        // In and out: the capacity goes in, the length of the text without its zero comes back. On
        // a refusal the caller's text is left as it was.
        int32_t len = capacity;
        int32_t reserved = 0;
        int32_t r = Device().CertInfo(static_cast<int32_t>(cert.size()), cert.data(), item,
                                      &reserved, &len, buf.data());
        EXPECT_EQ(buf[static_cast<size_t>(capacity)], '\x55'); // never past the capacity
        if (r == 0) {
            EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf.data()));
            *text = buf.data();
        }
        return r;
    }

    CTempToken token_{true, Options()};
};

TEST_F(CertInfoTest, NamesComeAsGbk) {
    ASSERT_EQ(token_.provisionResult, kOk);
    std::string text;
    ASSERT_EQ(Item(kItemSubject, &text), 0);
    EXPECT_EQ(text, kSubjectGbk);
    ASSERT_EQ(Item(kItemIssuer, &text), 0);
    EXPECT_EQ(text, kSubjectGbk); // self-signed
    ASSERT_EQ(Item(kItemCommonName, &text), 0);
    EXPECT_EQ(text, kCommonNameGbk);
}

TEST_F(CertInfoTest, SerialBase64AndValidity) {
    std::string text;
    ASSERT_EQ(Item(kItemSerial, &text), 0);
    // A DER INTEGER is signed: a first byte of 0x80 or more would need a zero byte before it to
    // stay positive. Below that, 16 bytes are 32 digits.
    EXPECT_EQ(text.size(), 32u); // 16 random bytes, the first below 0x80
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    ASSERT_EQ(Item(kItemBase64, &text), 0);
    std::vector<uint8_t> der;
    ASSERT_EQ(Base64Decode(text.data(), text.size(), &der), kOk);
    // Byte for byte the same certificate, so the item is the whole DER and not a part of it.
    EXPECT_EQ(der, token_.Cert());

    std::string from;
    std::string to;
    ASSERT_EQ(Item(kItemNotBefore, &from), 0);
    ASSERT_EQ(Item(kItemNotAfter, &to), 0);
    // Year, month, day, hour, minute and second with no separators: 4 + 2 + 2 + 2 + 2 + 2 digits.
    ASSERT_EQ(from.size(), 14u);
    ASSERT_EQ(to.size(), 14u);
    std::time_t now = std::time(nullptr);
    char today[16];
    std::strftime(today, sizeof today, "%Y%m%d", std::gmtime(&now));
    EXPECT_EQ(from.substr(0, 8), today);
    // With equal lengths and the largest unit first, the order of the texts is the order of the
    // times.
    EXPECT_LT(from, to);
}

TEST_F(CertInfoTest, BadItemsCertificatesAndCapacities) {
    std::string text;
    // The certificate is good here, so the refusal is for the item number alone.
    for (int32_t item : {0, 20, 23, 26, 70, 85, -1}) {
        EXPECT_EQ(Item(item, &text), kCertItemUnknown) << item;
    }
    std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'D', 'E', 'R'};
    std::vector<uint8_t> cut(token_.Cert().begin(), token_.Cert().end() - 10);
    std::vector<uint8_t> longer = token_.Cert();
    longer.push_back(0);
    // Now the item is good and the bytes are not. The third one is the whole certificate with one
    // byte after it: trailing data is refused just as missing data is.
    for (const auto& bad : {junk, cut, longer, std::vector<uint8_t>()}) {
        EXPECT_EQ(Item(bad, kItemSubject, &text), kCertNotDer);
    }
    // The subject in GBK is 21 bytes: 21 leave no room for the zero, 22 fit.
    EXPECT_EQ(Item(kItemSubject, &text, 21), kBufferTooSmall);
    // The capacity counts the closing zero and the returned length does not: 22 go in, 21 come
    // back, and Item compares that with strlen.
    EXPECT_EQ(Item(kItemSubject, &text, 22), 0);
}

// The certificate with the digits of its first time of the tag (0x17 UTCTime, 13 bytes with
// the Z; 0x18 GeneralizedTime, 15) replaced: same length, so the DER stays well formed.
std::vector<uint8_t> WithTime(std::vector<uint8_t> cert, uint8_t tag, const std::string& digits) {
    // Twelve digits and the Z, or fourteen and the Z.
    const size_t size = tag == 0x17 ? 13 : 15;
    // Tag and length take two bytes before the content, so the bound keeps the Z, the last byte
    // looked at, inside the certificate.
    for (size_t i = 0; i + 2 + size <= cert.size(); ++i) {
        // Digits of the wrong count match nowhere and end in the failure below, so a mistyped row
        // cannot shift the bytes after it.
        if (cert[i] == tag && cert[i + 1] == size && cert[i + 1 + size] == 'Z' &&
            digits.size() == size - 1) {
            // Only the digits change. The signature no longer fits the certificate, yet the rows
            // with a shown time expect kOk: reading an item does not depend on the signature.
            std::copy(digits.begin(), digits.end(), cert.begin() + static_cast<long>(i) + 2);
            return cert;
        }
    }
    ADD_FAILURE() << "no time of tag " << int{tag};
    return cert;
}

// The tag chooses both the time that is replaced and the item that is read back.
struct CTimeRow {
    const char* name;
    uint8_t tag;
    const char* digits;
    const char* shown; // nullptr: refused as a malformed certificate
};

class CertTimeTest : public ::testing::TestWithParam<CTimeRow> {};

// Validity times that name no second of the calendar are refused, in both encodings; the edges
// that exist come back as they stand.
TEST_P(CertTimeTest, ATimeThatIsNoDateIsRefused) {
    const CTimeRow& row = GetParam();
    CProvisionOptions options = CTempToken::DefaultOptions();
    // The start is still written as UTCTime, so the certificate has one time of each encoding and
    // WithTime can reach either by its tag.
    options.validDays = 36500; // notAfter past 2049: a GeneralizedTime
    CTempToken token(true, options);
    ASSERT_EQ(token.provisionResult, kOk);
    std::vector<uint8_t> cert = WithTime(token.Cert(), row.tag, row.digits);
    // The item must be the time that was changed; the other one is still a good date.
    const int32_t item = row.tag == 0x17 ? kItemNotBefore : kItemNotAfter;
    std::vector<char> buf(8193);
    int32_t len = 8192;
    // No reserved argument this time, where the fixture passes a pointer to zero: the call has to
    // work with both.
    int32_t r = Device().CertInfo(static_cast<int32_t>(cert.size()), cert.data(), item, nullptr,
                                  &len, buf.data());
    if (row.shown == nullptr) {
        EXPECT_EQ(r, kCertNotDer);
    } else {
        ASSERT_EQ(r, kOk);
        EXPECT_STREQ(buf.data(), row.shown);
    }
}

// UTCTime has a two-digit year: 99 is 1999 and 00 is 2000. Century years are leap years only when
// 400 divides them, so February 29 stands in 2000 and 2400 and is refused in 2100. Second 60 is
// refused too, so a leap second has no form here.
INSTANTIATE_TEST_SUITE_P(Rows, CertTimeTest,
                         ::testing::ValuesIn(std::vector<CTimeRow>{
                             {"Month13", 0x17, "991399999999", nullptr},
                             {"Month13Only", 0x17, "991301000000", nullptr},
                             {"Month0", 0x17, "990001000000", nullptr},
                             {"Day0", 0x17, "990100000000", nullptr},
                             {"Day32", 0x17, "990132000000", nullptr},
                             {"April31", 0x17, "990431000000", nullptr},
                             {"February30", 0x17, "000230000000", nullptr},
                             {"February29NoLeapYear", 0x17, "990229000000", nullptr},
                             {"Hour24", 0x17, "990101240000", nullptr},
                             {"Minute60", 0x17, "990101236000", nullptr},
                             {"Second60", 0x17, "990101235960", nullptr},
                             {"LastSecondOf1999", 0x17, "991231235959", "19991231235959"},
                             {"February29In2000", 0x17, "000229120000", "20000229120000"},
                             {"GeneralizedMonth13", 0x18, "21001301000000", nullptr},
                             {"GeneralizedFebruary29In2100", 0x18, "21000229000000", nullptr},
                             {"GeneralizedHour24", 0x18, "21000101240000", nullptr},
                             {"GeneralizedFebruary29In2400", 0x18, "24000229235959",
                              "24000229235959"},
                         }),
                         varnotte::testing::RowName());

// Subjects whose names have no item text, or only some.
struct CSubjectRow {
    const char* name;
    const char* subjectUtf8;
    // Two results, because the common name can fail while the whole subject still converts.
    int32_t commonNameResult;
    int32_t subjectResult;
    const char* subjectGbk; // the subject item when subjectResult is 0
};

// Takes Item from CertInfoTest, but reads the certificate of a second token made with the row's
// subject, not that of token_.
class SubjectItemsTest : public CertInfoTest, public ::testing::WithParamInterface<CSubjectRow> {};

TEST_P(SubjectItemsTest, NameItemsAsTheRowSaysOthersAsAlways) {
    const CSubjectRow& row = GetParam();
    CProvisionOptions o = CTempToken::DefaultOptions();
    o.subjectUtf8 = row.subjectUtf8;
    CTempToken other(true, o);
    ASSERT_EQ(other.provisionResult, kOk);
    std::string text;
    EXPECT_EQ(Item(other.Cert(), kItemCommonName, &text), row.commonNameResult);
    // ASSERT, since a refused call leaves the text alone: the comparison below would then look at
    // the common name from the call before.
    ASSERT_EQ(Item(other.Cert(), kItemSubject, &text), row.subjectResult);
    if (row.subjectResult == 0) {
        EXPECT_EQ(text, row.subjectGbk);
    }
    // A name that cannot be shown must not spoil the items that have nothing to do with it.
    EXPECT_EQ(Item(other.Cert(), kItemSerial, &text), 0);
}

// In the last row the subject item keeps the escape as three visible characters, so it holds no
// zero byte and is given. The common name is unescaped, and there the same escape would become a
// real zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubjectItemsTest,
    ::testing::ValuesIn(std::vector<CSubjectRow>{
        {"NoCommonName", "O=Example,C=CN", kCertItemMissing, 0, "O=Example,C=CN"},
        // an emoji: no GBK form
        {"NoGbkForm", "CN=\xF0\x9F\x98\x80,O=Example", kCertTextUnconvertible,
         kCertTextUnconvertible, ""},
        // Found by fuzzing: an escaped zero byte in the CN came out inside the item text, so
        // the caller's zero-terminated text read as a shorter, different name.
        {"CommonNameWithZeroByte", "CN=bank.example\\00.evil.example,O=Example",
         kCertTextUnconvertible, 0, "CN=bank.example\\00.evil.example,O=Example"},
    }),
    varnotte::testing::RowName());

// An escaped comma belongs to the value and does not end it. A backslash with two hex digits is
// one byte, so \41\42 is AB. A plus sign joins attributes within one part of the name, so the CN
// is found after OU=a as well.
TEST(CommonNameTest, FirstCnUnescaped) {
    struct {
        const char* name;
        const char* cn;
    } rows[] = {
        {"CN=a", "a"},
        {"O=x,CN=Acme\\, Inc.", "Acme, Inc."},
        {"CN=\\41\\42,O=y", "AB"},
        {"OU=a+CN=b,O=c", "b"},
    };
    for (const auto& row : rows) {
        std::string cn;
        ASSERT_TRUE(CommonNameOf(row.name, &cn)) << row.name;
        EXPECT_EQ(cn, row.cn);
    }
    std::string cn;
    // No CN is a plain false, not an empty name.
    EXPECT_FALSE(CommonNameOf("O=Example", &cn));
}

#ifndef _WIN32
TEST_F(CertInfoTest, OpensslReadsAndVerifiesTheCertificate) {
    if (std::system("openssl version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl not installed";
    }
    std::string der = token_.File("cert-for-openssl.der");
    WriteFileBytes(der, token_.Cert());
    std::string text = token_.File("cert.txt");
    std::string pem = token_.File("cert.pem");
    // The && makes the status zero only when both commands succeed: the first writes the text
    // searched below, the second the PEM form that the verification reads.
    ASSERT_EQ(std::system(("openssl x509 -inform DER -in " + der + " -text -noout > " + text +
                           " && openssl x509 -inform DER -in " + der + " -out " + pem)
                              .c_str()),
              0);
    std::vector<uint8_t> out = ReadFileBytes(text);
    std::string dump(out.begin(), out.end());
    EXPECT_NE(dump.find("Version: 3"), std::string::npos);
    EXPECT_NE(dump.find("ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(dump.find("NIST CURVE: P-256"), std::string::npos);
    // The certificate is its own CA here. openssl does not check the signature of a trusted
    // self-signed certificate unless asked, so without -check_ss_sig a wrong signature would pass.
    EXPECT_EQ(
        std::system(
            ("openssl verify -check_ss_sig -CAfile " + pem + " " + pem + " >/dev/null").c_str()),
        0);
}
#endif

} // namespace
} // namespace varnotte::softdevice::testing
