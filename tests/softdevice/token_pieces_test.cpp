// The token's pieces alone: record files, atomic replace under injected faults, key wrapping,
// the handle table.
#include "devicecore/ec_key.h"
#include "devicecore/handle_table.h"
#include "devicecore/result_codes.h"
#include "softdevice/key_wrap.h"
#include "softdevice/token_file.h"
#include "temp_token.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

// Three groups of tests exercise the layers below a whole token, each without the others. The
// record tests encode, damage and decode bytes in memory, then write real files in a temporary
// folder while a fault is injected at one disk call after another. The key tests share a key pair
// wrapped once in SetUp and change copies of it. The handle table is tested first in one thread
// for its numbering, then under eight threads at once.
class TokenFileTest : public ::testing::Test {
  protected:
    std::string Path(const char* name) const { return token_.File(name); }
    CTempToken token_{false};
};

TEST_F(TokenFileTest, RecordRoundTripAndEveryDamageIsSeen) {
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    std::vector<uint8_t> file = EncodeRecord("TEST", 1, payload);
    uint16_t version = 0;
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeRecord(file, "TEST", 1, &version, &out), kOk);
    EXPECT_EQ(out, payload);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(DecodeRecord(file, "OTHR", 1, &version, &out), kTokenDamaged);
    // Every shorter length is tried, from the empty file up to one byte short.
    for (size_t size = 0; size < file.size(); ++size) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(size));
        EXPECT_EQ(DecodeRecord(cut, "TEST", 1, &version, &out), kTokenDamaged) << size;
    }
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<uint8_t> altered = file;
        // One bit is flipped in each byte in turn. In the version field this turns 1 into 17, yet
        // damage is expected and not an unsupported version, so integrity has to be checked before
        // the version is believed.
        altered[i] ^= 0x10;
        EXPECT_EQ(DecodeRecord(altered, "TEST", 1, &version, &out), kTokenDamaged) << i;
    }
    // A newer, intact format is told apart from damage.
    EXPECT_EQ(DecodeRecord(EncodeRecord("TEST", 2, payload), "TEST", 1, &version, &out),
              kTokenVersionUnsupported);
}

TEST_F(TokenFileTest, WritesArePrivateAndMissingFilesAreIncomplete) {
    std::string path = Path("a.rec");
    uint16_t version = 0;
    std::vector<uint8_t> out;
    // A file that is not there has its own code, apart from one that is there but damaged.
    EXPECT_EQ(ReadRecordFile(path, "TEST", 1, &version, &out), kTokenIncomplete);
    ASSERT_EQ(WriteRecordFile(path, "TEST", 1, {7}), kOk);
    ASSERT_EQ(ReadRecordFile(path, "TEST", 1, &version, &out), kOk);
    EXPECT_EQ(out, std::vector<uint8_t>{7});
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(TokenFileTest, FailedWriteAtAnyStepKeepsTheOldContent) {
    std::string path = Path("a.rec");
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    const std::vector<uint8_t> after = {'n', 'e', 'w', '!'};
    ASSERT_EQ(WriteFileAtomically(path, before), kOk);
    int failAt = 1;
    // Each round fails one call later than the round before, until the write runs through without
    // meeting the fault.
    for (;; ++failAt) {
        SetTokenWriteFault(failAt, CFaultMode::kFail);
        int32_t r = WriteFileAtomically(path, after);
        int operations = TokenWriteOperations();
        // The fault has to be off before the old content is put back below, or that write could
        // fail as well.
        SetTokenWriteFault(0, CFaultMode::kFail);
        std::vector<uint8_t> now = ReadFileBytes(path);
        // The fault lay beyond the last call and never struck. If a write makes 6 calls, rounds 1
        // to 6 meet the fault and round 7 must succeed.
        if (failAt > operations) {
            ASSERT_EQ(r, kOk);
            EXPECT_EQ(now, after);
            break;
        }
        ASSERT_EQ(r, kTokenWriteFailed) << failAt;
        // Failing the last step (syncing the folder) comes after the rename.
        EXPECT_TRUE(now == before || (now == after && failAt == operations)) << failAt;
        // A fault at the last step can leave the new content in place, so the next round needs the
        // old content written again.
        ASSERT_EQ(WriteFileAtomically(path, before), kOk);
    }
    EXPECT_GE(failAt, 5); // create, write, flush, close, rename at least
    EXPECT_TRUE(ReadFileBytes(path + ".tmp").empty());
}

class KeyWrapTest : public ::testing::Test {
  protected:
    // Wraps with 10 iterations, which keeps the many unwraps cheap, and with 32 bytes of 9 as the
    // certificate digest. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(GenerateKeyPair(&secret_, &publicKey_), kOk);
        ASSERT_EQ(WrapKey(secret_, "123456", 10, std::vector<uint8_t>(32, 9), &wrapped_), kOk);
    }
    CSecureBuffer secret_;
    std::vector<uint8_t> publicKey_;
    CWrappedKey wrapped_;
};

TEST_F(KeyWrapTest, RightPinUnwrapsWrongPinOrAlteredFieldDoesNot) {
    CSecureBuffer out;
    ASSERT_EQ(UnwrapKey(wrapped_, "123456", &out), kOk);
    // The sizes must match before memcmp, which reads out.Size() bytes from both buffers.
    ASSERT_EQ(out.Size(), secret_.Size());
    EXPECT_EQ(std::memcmp(out.Data(), secret_.Data(), out.Size()), 0);
    EXPECT_EQ(UnwrapKey(wrapped_, "123457", &out), kWrongPinBase);
    EXPECT_EQ(UnwrapKey(wrapped_, "", &out), kWrongPinBase);

    // Pointers to members let one loop alter each byte field. The certificate digest is among
    // them, so a wrapped key cannot be opened under another certificate's digest.
    std::vector<std::vector<uint8_t> CWrappedKey::*> fields = {
        &CWrappedKey::salt, &CWrappedKey::nonce, &CWrappedKey::certDigest, &CWrappedKey::ciphertext,
        &CWrappedKey::tag};
    for (auto field : fields) {
        // A fresh copy each time, so exactly one field differs from the good key.
        CWrappedKey altered = wrapped_;
        (altered.*field)[0] ^= 1;
        // The PIN is right here, yet the code is that of a wrong PIN: the caller cannot tell the
        // two cases apart.
        EXPECT_EQ(UnwrapKey(altered, "123456", &out), kWrongPinBase);
    }
    CWrappedKey fewer = wrapped_;
    // The count goes into the derivation, so 9 rounds in place of 10 give another key and the
    // unwrap fails.
    fewer.iterations = 9;
    EXPECT_EQ(UnwrapKey(fewer, "123456", &out), kWrongPinBase);
}

TEST_F(KeyWrapTest, EncodingRoundTripsAndRefusesMalformedPayloads) {
    std::vector<uint8_t> payload = EncodeWrappedKey(wrapped_);
    CWrappedKey back;
    ASSERT_TRUE(DecodeWrappedKey(payload, &back));
    CSecureBuffer out;
    // Unwrapping the decoded copy shows that every field the unwrap depends on survived the
    // encoding.
    EXPECT_EQ(UnwrapKey(back, "123456", &out), kOk);
    for (size_t size = 0; size < payload.size(); ++size) {
        std::vector<uint8_t> cut(payload.begin(), payload.begin() + static_cast<long>(size));
        EXPECT_FALSE(DecodeWrappedKey(cut, &back)) << size;
    }
    CWrappedKey other = wrapped_;
    // The encoder writes this value as given; it is the decoder that refuses it.
    other.kdf = 2;
    EXPECT_FALSE(DecodeWrappedKey(EncodeWrappedKey(other), &back));
    // Two wraps of one key under one PIN share neither salt nor nonce.
    CWrappedKey again;
    ASSERT_EQ(WrapKey(secret_, "123456", 10, wrapped_.certDigest, &again), kOk);
    EXPECT_NE(again.salt, wrapped_.salt);
    EXPECT_NE(again.nonce, wrapped_.nonce);
}

// Handles run from 1 to the capacity, here 4, and 0 stands for no handle. Add goes on from the
// last number given out and comes back to a freed one only after passing the end, so a stale
// handle does not at once name a new object.
TEST(HandleTableTest, SmallHandlesNotReusedAtOnceAndFullTableRefuses) {
    CHandleTable<int> table(4);
    uint32_t a = table.Add(std::make_shared<int>(1));
    uint32_t b = table.Add(std::make_shared<int>(2));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(*table.Find(b), 2);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Find(5), nullptr);
    // Remove hands back the object it took out, and null when the handle is no longer live, as the
    // second call shows.
    ASSERT_NE(table.Remove(a), nullptr);
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_EQ(table.Remove(a), nullptr);
    EXPECT_EQ(table.Add(std::make_shared<int>(3)), 3u); // not 1 again
    EXPECT_EQ(table.Add(std::make_shared<int>(4)), 4u);
    EXPECT_EQ(table.Add(std::make_shared<int>(5)), 1u); // wraps to the free slot
    // Handles 1 to 4 are all live now, so Add reports failure with 0.
    EXPECT_EQ(table.Add(std::make_shared<int>(6)), 0u); // full
}

TEST(HandleTableTest, ConcurrentAddAndRemoveGiveDistinctLiveHandles) {
    CHandleTable<int> table(64);
    // Written by all the threads and checked once after they end, so it has to be atomic.
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&table, &clash, t] {
            for (int i = 0; i < 2000; ++i) {
                // The stored value is the thread's own number, which shows who owns the handle.
                // Each thread holds one handle at a time, so at most 8 of the 64 slots are in use.
                uint32_t h = table.Add(std::make_shared<int>(t));
                if (h == 0) {
                    continue;
                }
                std::shared_ptr<int> found = table.Find(h);
                // If two threads were given the same live handle, one could find the other's
                // number or fail to remove its own object. Remove must return the very pointer
                // that Find gave.
                if (!found || *found != t || table.Remove(h) != found) {
                    clash = true;
                }
            }
        });
    }
    // The threads refer to table and clash on this stack frame, so they must all end before the
    // result is read and the test returns.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(clash);
}

} // namespace
} // namespace varnotte::softdevice::testing
