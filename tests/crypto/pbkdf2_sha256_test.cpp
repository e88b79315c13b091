/*
 * Checks the PBKDF2-HMAC-SHA256 derivations against published vectors and against OpenSSL's own
 * function. The implementations sit behind one function pointer type in a table, and the
 * parameterized tests run once for each row. The vector test takes the whole table, OpenSSL
 * included, which also vouches for the reference that the block-edge test compares the two loops
 * with. Plain tests at the end cover what the common signature cannot express, a workspace passed
 * in by the caller, and the refusal of zero iterations.
 */
#include "softdevice/pbkdf2_sha256.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Derivation = bool (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint32_t, uint8_t*,
                            size_t);

// OpenSSL takes the output size before the output buffer, the reverse of Derivation, and reports
// success as 1.
bool OpenSslPbkdf2(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                   size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize) {
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password),
                             static_cast<int>(passwordSize), salt, static_cast<int>(saltSize),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outSize),
                             out) == 1;
}

// Pbkdf2Sha256 can also be called with a workspace as eighth argument; this wrapper gives it the
// seven-parameter shape of Derivation. The block-edge test also recognizes the implementation by
// this function's address.
bool CompressionLoop(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                     size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize) {
    return varnotte::softdevice::Pbkdf2Sha256(password, passwordSize, salt, saltSize, iterations,
                                              out, outSize);
}

struct CImplementation {
    // Becomes the last part of the test name, so it must be unique in its table and free of spaces
    // and punctuation.
    const char* name;
    Derivation derive;
};

const CImplementation kImplementations[] = {
    {"OpenSslPkcs5", OpenSslPbkdf2},
    {"CompressionLoop", CompressionLoop},
    {"EvpCopyLoop", varnotte::softdevice::Pbkdf2Sha256Evp},
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CImplementation. Without it a failure would show the parameter as raw bytes.
void PrintTo(const CImplementation& implementation, std::ostream* out) {
    *out << implementation.name;
}

// Picked by position, so reordering kImplementations changes what is tested here. The OpenSSL row
// is left out because it is the reference.
const CImplementation kLoops[] = {kImplementations[1], kImplementations[2]};

std::string RowName(const testing::TestParamInfo<CImplementation>& row) { return row.param.name; }

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Derive(Derivation derive, const std::vector<uint8_t>& password,
                            const std::vector<uint8_t>& salt, uint32_t iterations, size_t outSize) {
    // The filler makes output bytes that a derivation fails to write show up as "a5" in the
    // comparison.
    std::vector<uint8_t> out(outSize, 0xA5);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // and the buffer is still returned.
    EXPECT_TRUE(derive(password.data(), password.size(), salt.data(), salt.size(), iterations,
                       out.data(), out.size()));
    return out;
}

// Two empty fixtures, so that each group of tests can be given its own list of implementations.
class Pbkdf2Sha256 : public testing::TestWithParam<CImplementation> {};
class Pbkdf2Sha256Loop : public testing::TestWithParam<CImplementation> {};

// RFC 7914, section 11.
TEST_P(Pbkdf2Sha256, MatchesRfc7914Vectors) {
    const Derivation derive = GetParam().derive;
    // 64 bytes are two SHA-256 outputs of 32, so the second block index is covered as well.
    EXPECT_EQ(Hex(Derive(derive, Bytes("passwd"), Bytes("salt"), 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Hex(Derive(derive, Bytes("Password"), Bytes("NaCl"), 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// Keys around the block size (a longer one is hashed first), salts that make the first HMAC's
// message span blocks, outputs that end inside a block: each against OpenSSL's own derivation.
TEST_P(Pbkdf2Sha256Loop, MatchesOpenSslAtBlockEdges) {
    const Derivation derive = GetParam().derive;
    const size_t passwordSizes[] = {0, 1, 63, 64, 65, 200};
    // A 4-byte block index follows the salt in the hashed message: 60 + 4 fills a 64-byte block
    // exactly and pushes the padding into the next, while 55 + 4 leaves 5 bytes, too few for the 9
    // that padding needs at least.
    const size_t saltSizes[] = {0, 16, 55, 56, 60, 64, 130};
    const uint32_t iterationCounts[] = {1, 2, 1000};
    // 33 takes a single byte from the second output block, and 31 cuts the first one short.
    const size_t outSizes[] = {1, 31, 32, 33, 96};
    for (size_t p : passwordSizes) {
        for (size_t s : saltSizes) {
            // For size 0, data() may be null, so the derivations have to accept a null pointer
            // with a zero length.
            std::vector<uint8_t> password(p);
            std::vector<uint8_t> salt(s);
            for (size_t i = 0; i < p; ++i) {
                // 7 shares no factor with 256, so all 200 bytes differ and a skipped or swapped
                // byte changes the key.
                password[i] = static_cast<uint8_t>(i * 7 + 1);
            }
            for (size_t i = 0; i < s; ++i) {
                salt[i] = static_cast<uint8_t>(0xFF - i);
            }
            if (p > 64 && derive == CompressionLoop) {
                // A key longer than a block would go through OpenSSL's EVP layer: refused.
                uint8_t out[32];
                EXPECT_FALSE(derive(password.data(), p, salt.data(), s, 1, out, sizeof out));
                continue;
            }
            for (uint32_t c : iterationCounts) {
                for (size_t n : outSizes) {
                    SCOPED_TRACE("password " + std::to_string(p) + ", salt " + std::to_string(s) +
                                 ", iterations " + std::to_string(c) + ", out " +
                                 std::to_string(n));
                    EXPECT_EQ(Hex(Derive(derive, password, salt, c, n)),
                              Hex(Derive(OpenSslPbkdf2, password, salt, c, n)));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, Pbkdf2Sha256, testing::ValuesIn(kImplementations),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Loops, Pbkdf2Sha256Loop, testing::ValuesIn(kLoops), RowName);

// The states in a workspace of the caller's (locked memory in the device), at any alignment.
TEST(Pbkdf2Sha256Loops, WorkspaceGivesTheSameKey) {
    const uint8_t password[] = {'2', '4', '6', '8', '1', '0'};
    const uint8_t salt[16] = {1, 2, 3};
    uint8_t expected[32];
    // Fatal on failure, since expected would otherwise be compared uninitialized.
    ASSERT_TRUE(varnotte::softdevice::Pbkdf2Sha256(password, sizeof password, salt, sizeof salt,
                                                   1000, expected, sizeof expected));
    for (size_t offset : {0, 1}) {
        // The extra byte keeps a full workspace behind the shifted start; with offset 1 the states
        // lie at an odd address.
        std::vector<unsigned char> room(varnotte::softdevice::Pbkdf2WorkspaceSize() + offset);
        uint8_t out[32];
        ASSERT_TRUE(varnotte::softdevice::Pbkdf2Sha256(password, sizeof password, salt, sizeof salt,
                                                       1000, out, sizeof out,
                                                       room.data() + offset));
        EXPECT_EQ(Hex(std::vector<uint8_t>(out, out + 32)),
                  Hex(std::vector<uint8_t>(expected, expected + 32)));
    }
}

// PBKDF2 is defined from one iteration upwards, so both loops must report failure for a count of
// zero.
TEST(Pbkdf2Sha256Loops, RefuseZeroIterations) {
    const uint8_t password[] = {'p'};
    const uint8_t salt[] = {'s'};
    uint8_t out[32] = {};
    EXPECT_FALSE(varnotte::softdevice::Pbkdf2Sha256(password, 1, salt, 1, 0, out, sizeof out));
    EXPECT_FALSE(varnotte::softdevice::Pbkdf2Sha256Evp(password, 1, salt, 1, 0, out, sizeof out));
}

} // namespace
