// Malformed certificates are refused before OpenSSL parses them, so that nothing reaches the
// host's standard error: the nesting check on its own, and GetCertInfo over damaged copies of a
// real certificate.
#include "device_library.h"
#include "devicecore/certificate.h"
#include "devicecore/der_check.h"
#include "devicecore/result_codes.h"
#include "row_name.h"
#include "temp_token.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

using Bytes = std::vector<uint8_t>;

struct CNestingRow {
    const char* name;
    Bytes der;
    bool isWellNested;
};

void PrintTo(const CNestingRow& row, std::ostream* out) { *out << row.name; }

Bytes Deep(int levels) {
    Bytes der = {0x05, 0x00};
    for (int i = 0; i < levels; ++i) {
        Bytes outer = {0x30, static_cast<uint8_t>(der.size())};
        outer.insert(outer.end(), der.begin(), der.end());
        der = outer;
    }
    return der;
}

const CNestingRow kNestingRows[] = {
    {"EmptySequence", {0x30, 0x00}, true},
    {"NestedSequences", {0x30, 0x07, 0x30, 0x03, 0x02, 0x01, 0x05, 0x05, 0x00}, true},
    {"LongFormLength", {0x30, 0x81, 0x03, 0x04, 0x01, 0xAA}, true},
    {"HighTagNumber", {0x30, 0x04, 0x9F, 0x81, 0x01, 0x00}, true},
    {"ContextTagConstructed", {0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x02}, true},
    {"PrimitiveContentNotLookedInto", {0x30, 0x04, 0x04, 0x02, 0x30, 0x7F}, true},
    {"NotASequence", {0x31, 0x00}, false},
    {"Empty", {}, false},
    {"OneByte", {0x30}, false},
    {"TrailingByte", {0x30, 0x00, 0x00}, false},
    {"OuterLengthShort", {0x30, 0x02, 0x05, 0x00, 0x05}, false},
    {"OuterLengthPastTheEnd", {0x30, 0x05, 0x05, 0x00}, false},
    {"ChildPastItsParent", {0x30, 0x05, 0x30, 0x01, 0x05, 0x00, 0x00}, false},
    {"ChildLeavesAGap", {0x30, 0x06, 0x30, 0x03, 0x05, 0x00, 0x00, 0x00}, false},
    {"ChildHeaderCut", {0x30, 0x01, 0x04}, false},
    {"ChildLengthCut", {0x30, 0x03, 0x04, 0x82, 0x01}, false},
    {"IndefiniteLength", {0x30, 0x80, 0x00, 0x00}, false},
    {"LengthOfFiveBytes", {0x30, 0x85, 0, 0, 0, 0, 0}, false},
    {"HighTagNumberCut", {0x30, 0x02, 0x1F, 0x81}, false},
    {"HighTagNumberTooLong", {0x30, 0x07, 0x1F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, false},
    {"ThirtyTwoLevels", Deep(32), true},
    {"ThirtyFourLevels", Deep(34), false},
};

class DerNestingTest : public ::testing::TestWithParam<CNestingRow> {};

TEST_P(DerNestingTest, TagsAndLengthsNest) {
    const CNestingRow& row = GetParam();
    EXPECT_EQ(IsWellNestedDerSequence(row.der.data(), row.der.size()), row.isWellNested);
}

INSTANTIATE_TEST_SUITE_P(Rows, DerNestingTest, ::testing::ValuesIn(kNestingRows),
                         varnotte::testing::RowName());

class MalformedCertificateTest : public ::testing::Test {
  protected:
    // GetCertInfo's result for the item, with whatever the libraries wrote to stderr.
    static int32_t Item(const Bytes& cert, int32_t item) {
        char text[8192];
        int32_t length = sizeof text;
        int32_t reserved = 0;
        return Device().CertInfo(static_cast<int32_t>(cert.size()), cert.data(), item, &reserved,
                                 &length, text);
    }
    static int32_t Item(const Bytes& cert, int32_t item, std::string* stderrText) {
        ::testing::internal::CaptureStderr();
        const int32_t r = Item(cert, item);
        *stderrText = ::testing::internal::GetCapturedStderr();
        return r;
    }

    // The first element inside the outer SEQUENCE (tbsCertificate) starts here.
    static size_t TbsOffset(const Bytes& cert) { return cert[1] < 0x80 ? 2 : 2 + (cert[1] & 0x7F); }

    CTempToken token_;
};

// Damage that a decoder could complain about on stderr; each is refused with kCertNotDer.
TEST_F(MalformedCertificateTest, BrokenNestingIsRefusedSilently) {
    ASSERT_EQ(token_.provisionResult, kOk);
    const Bytes& good = token_.Cert();
    const size_t tbs = TbsOffset(good);
    ASSERT_EQ(good[tbs], 0x30);
    std::vector<std::pair<const char*, Bytes>> damaged;
    Bytes b = good;
    b[tbs + 1] ^= 0x01; // tbsCertificate's length one off
    damaged.emplace_back("TbsLengthOneOff", b);
    b = good;
    b[tbs] = 0x04; // tbsCertificate made an OCTET STRING
    damaged.emplace_back("TbsNotASequence", b);
    b = good;
    b[tbs + 4] = 0xA5; // inside tbsCertificate: the version's tag
    damaged.emplace_back("VersionTagChanged", b);
    b = good;
    b[good.size() - 3] = 0x30; // inside the signature value
    damaged.emplace_back("SignatureBitsTouched", b);
    for (const auto& [name, cert] : damaged) {
        if (IsWellNestedDerSequence(cert.data(), cert.size())) {
            continue; // still nests: OpenSSL decides, the sweep below checks its silence
        }
        std::string err;
        EXPECT_EQ(Item(cert, kItemSubject, &err), kCertNotDer) << name;
        EXPECT_EQ(err, "") << name;
    }
}

// Every byte of the certificate, changed in several ways: whatever the result, nothing on
// stderr and no crash.
TEST_F(MalformedCertificateTest, NoDamagedByteReachesStandardError) {
    ASSERT_EQ(token_.provisionResult, kOk);
    const Bytes& good = token_.Cert();
    int refused = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        // One capture per byte: each makes a temporary file, which Wine makes slowly.
        ::testing::internal::CaptureStderr();
        for (const uint8_t change : {0x01, 0x80, 0xFF}) {
            Bytes cert = good;
            cert[i] ^= change;
            for (int32_t item : {kItemSerial, kItemSubject, kItemNotAfter}) {
                refused += Item(cert, item) == kCertNotDer;
            }
        }
        ASSERT_EQ(::testing::internal::GetCapturedStderr(), "") << "byte " << i << " changed";
    }
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace varnotte::softdevice::testing
