// Secrets live in OpenSSL's secure heap or nowhere: a full heap refuses, it never hands out
// ordinary memory, and what is freed is usable again.
#include "devicecore/key_algorithm.h"
#include "devicecore/openssl_context.h"
#include "devicecore/result_codes.h"
#include "devicecore/secure_memory.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <vector>

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

TEST(SecureMemoryTest, BuffersComeFromTheSecureHeapZeroed) {
    ASSERT_TRUE(OsslSecureHeapReady());
    for (size_t size : {size_t{1}, size_t{32}, size_t{33}, size_t{4096}}) {
        CSecureBuffer b(size);
        ASSERT_TRUE(b.IsValid()) << size;
        EXPECT_EQ(b.Size(), size);
        EXPECT_EQ(CRYPTO_secure_allocated(b.Data()), 1) << size;
        for (size_t i = 0; i < size; ++i) {
            ASSERT_EQ(b.Data()[i], 0) << size;
        }
        b.Data()[0] = 0xA5;
        CSecureBuffer moved(std::move(b));
        EXPECT_FALSE(b.IsValid());
        EXPECT_EQ(moved.Data()[0], 0xA5);
    }
    EXPECT_FALSE(CSecureBuffer(0).IsValid());
}

TEST(SecureMemoryTest, FullHeapRefusesAndSigningFailsCleanly) {
    // A key pair first, while the heap has room.
    CSecureBuffer key;
    std::vector<uint8_t> publicKey;
    ASSERT_EQ(GenerateKeyPairFor(CKeyAlgorithm::kP256, &key, &publicKey), kOk);

    // Fill the heap with blocks of every size down to the smallest.
    std::vector<CSecureBuffer> held;
    for (size_t size = kSecureHeapSize; size >= 16; size /= 2) {
        for (;;) {
            CSecureBuffer b(size);
            if (!b.IsValid()) {
                break;
            }
            ASSERT_EQ(CRYPTO_secure_allocated(b.Data()), 1);
            held.push_back(std::move(b));
            ASSERT_LE(held.size(), kSecureHeapSize / 16) << "more blocks than the heap holds";
        }
    }
    EXPECT_FALSE(CSecureBuffer(32).IsValid());
    CSecureBuffer otherKey;
    std::vector<uint8_t> otherPublic;
    EXPECT_EQ(GenerateKeyPairFor(CKeyAlgorithm::kP256, &otherKey, &otherPublic),
              kOutOfSecureMemory);
    const uint8_t data[] = {'a', 'b', 'c'};
    std::vector<uint8_t> signature;
    for (CKeyAlgorithm algorithm : {CKeyAlgorithm::kP256, CKeyAlgorithm::kSm2}) {
        EXPECT_EQ(SignDataFor(algorithm, key, publicKey, data, sizeof data, &signature),
                  kSignFailed);
    }
    EXPECT_TRUE(signature.empty());

    // Room again: the same key signs.
    held.clear();
    EXPECT_TRUE(CSecureBuffer(32).IsValid());
    EXPECT_EQ(SignDataFor(CKeyAlgorithm::kP256, key, publicKey, data, sizeof data, &signature),
              kOk);
}

} // namespace
} // namespace varnotte::softdevice::testing
