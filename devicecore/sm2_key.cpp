/*
 * Computes the SM2 message digest and hands it to the shared elliptic-curve code for signing. The
 * digest has two stages: Sm2IdentityHash turns the identity, the curve constants and the public
 * key into Z, and Sm2MessageDigest hashes Z followed by the message. Key generation and signing
 * themselves go through the common functions with kSm2Scheme.
 */
#include "devicecore/sm2_key.h"

#include "devicecore/digest_random.h"
#include "devicecore/result_codes.h"

#include <cstring>

namespace varnotte::devicecore {
namespace {

// The curve's a, b and base point G (GB/T 32918.5), in the order Z takes them.
const uint8_t kCurveParams[4 * 32] = {
    // a
    0xFF,
    0xFF,
    0xFF,
    0xFE,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0x00,
    0x00,
    0x00,
    0x00,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFC,
    // b
    0x28,
    0xE9,
    0xFA,
    0x9E,
    0x9D,
    0x9F,
    0x5E,
    0x34,
    0x4D,
    0x5A,
    0x9E,
    0x4B,
    0xCF,
    0x65,
    0x09,
    0xA7,
    0xF3,
    0x97,
    0x89,
    0xF5,
    0x15,
    0xAB,
    0x8F,
    0x92,
    0xDD,
    0xBC,
    0xBD,
    0x41,
    0x4D,
    0x94,
    0x0E,
    0x93,
    // xG
    0x32,
    0xC4,
    0xAE,
    0x2C,
    0x1F,
    0x19,
    0x81,
    0x19,
    0x5F,
    0x99,
    0x04,
    0x46,
    0x6A,
    0x39,
    0xC9,
    0x94,
    0x8F,
    0xE3,
    0x0B,
    0xBF,
    0xF2,
    0x66,
    0x0B,
    0xE1,
    0x71,
    0x5A,
    0x45,
    0x89,
    0x33,
    0x4C,
    0x74,
    0xC7,
    // yG
    0xBC,
    0x37,
    0x36,
    0xA2,
    0xF4,
    0xF6,
    0x77,
    0x9C,
    0x59,
    0xBD,
    0xCE,
    0xE3,
    0x6B,
    0x69,
    0x21,
    0x53,
    0xD0,
    0xA9,
    0x87,
    0x7C,
    0xC6,
    0x2A,
    0x47,
    0x40,
    0x02,
    0xDF,
    0x32,
    0xE5,
    0x21,
    0x39,
    0xF0,
    0xA0,
};

// The largest identity whose length in bits fits ENTL's two bytes.
constexpr size_t kMaxUserIdSize = 0xFFFF / 8;

} // namespace

// Selects the SM2 curve in the calls to GenerateKeyPair and SignDataDigest.
const CEcScheme kSm2Scheme = {CEcCurve::kSm2};

void Sm3(const uint8_t* data, size_t size, uint8_t* digest) {
    DigestOf(CDigestKind::kSm3, data, size, digest);
}

// Only an uncompressed point is accepted, since Z takes X and Y in full; the leading 0x04 is a
// format mark and stays out of the hash.
bool Sm2IdentityHash(const std::vector<uint8_t>& publicKey, std::string_view userId, uint8_t* z) {
    if (publicKey.size() != kPublicKeySize || publicKey[0] != 0x04 ||
        userId.size() > kMaxUserIdSize) {
        return false;
    }
    // ENTL is the length in bits, high byte first: a 16-byte identity gives 128, stored as 00 80.
    // The longest allowed, 8191 bytes, gives 65528; 8192 would give 65536 and wrap to 0.
    const size_t bits = userId.size() * 8;
    uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    return DigestOf(CDigestKind::kSm3,
                    {{entl, sizeof entl},
                     {userId.data(), userId.size()},
                     {kCurveParams, sizeof kCurveParams},
                     {publicKey.data() + 1, kPublicKeySize - 1}},
                    z);
}

// Z ties the digest to key and identity, so a verifier has to use the same userId and public key
// or it arrives at another digest.
bool Sm2MessageDigest(const std::vector<uint8_t>& publicKey, std::string_view userId,
                      const uint8_t* data, size_t size, uint8_t* digest) {
    uint8_t z[kSm3DigestSize];
    return Sm2IdentityHash(publicKey, userId, z) &&
           DigestOf(CDigestKind::kSm3, {{z, sizeof z}, {data, size}}, digest);
}

int32_t GenerateSm2KeyPair(CSecureBuffer* privateKey, std::vector<uint8_t>* publicKey) {
    return GenerateKeyPair(kSm2Scheme, privateKey, publicKey);
}

// Signs under kSm2DefaultUserId. publicKey must belong to privateKey, because Z is computed from
// it; a public key of the wrong form comes back as kSignFailed.
int32_t Sm2SignData(const CSecureBuffer& privateKey, const std::vector<uint8_t>& publicKey,
                    const uint8_t* data, size_t size, std::vector<uint8_t>* derSignature) {
    uint8_t digest[kSm3DigestSize];
    if (!Sm2MessageDigest(publicKey, kSm2DefaultUserId, data, size, digest)) {
        return kSignFailed;
    }
    return SignDataDigest(kSm2Scheme, privateKey, publicKey, digest, derSignature);
}

} // namespace varnotte::devicecore
