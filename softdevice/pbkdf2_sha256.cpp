// SHA256_Init and SHA256_Transform are deprecated in OpenSSL 3.0; they are what gives a plain
// compression without the buffering of SHA256_Update.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "softdevice/pbkdf2_sha256.h"

#include <cstring>
#include <memory>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace varnotte::softdevice {
namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = 32;

// The HMAC key as one block: hashed first when longer than a block, zero-padded.
bool KeyBlock(const uint8_t* password, size_t passwordSize, uint8_t* block) {
    std::memset(block, 0, kBlockSize);
    if (passwordSize <= kBlockSize) {
        if (passwordSize > 0) {
            std::memcpy(block, password, passwordSize);
        }
        return true;
    }
    return SHA256(password, passwordSize, block) != nullptr;
}

void PutBigEndian32(uint32_t value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// One HMAC over a 32-byte message from the keyed states: each half is the compression of one
// block holding the 32 bytes, the padding and the length of key block + 32 bytes (768 bits).
class CHmacStates {
  public:
    bool Init(const uint8_t* password, size_t passwordSize) {
        uint8_t key[kBlockSize];
        uint8_t pad[kBlockSize];
        bool ok = KeyBlock(password, passwordSize, key);
        for (size_t i = 0; i < kBlockSize; ++i) {
            pad[i] = static_cast<uint8_t>(key[i] ^ 0x36);
        }
        // A whole block through SHA256_Update: compressed at once, and counted, so that the
        // states also serve SHA256_Update and SHA256_Final for the first HMAC of a block.
        ok = ok && SHA256_Init(&inner_) == 1 && SHA256_Update(&inner_, pad, kBlockSize) == 1;
        for (size_t i = 0; i < kBlockSize; ++i) {
            pad[i] = static_cast<uint8_t>(key[i] ^ 0x5c);
        }
        ok = ok && SHA256_Init(&outer_) == 1 && SHA256_Update(&outer_, pad, kBlockSize) == 1;
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(pad, sizeof pad);
        std::memset(block_, 0, sizeof block_);
        block_[kDigestSize] = 0x80;
        block_[kBlockSize - 2] = 0x03; // 768 = 0x0300
        return ok;
    }

    ~CHmacStates() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
        OPENSSL_cleanse(&work_, sizeof work_);
        OPENSSL_cleanse(block_, sizeof block_);
    }

    // mac = HMAC(key, message), message and mac 32 bytes each (they may be the same).
    void Mac32(const uint8_t* message, uint8_t* mac) {
        std::memcpy(block_, message, kDigestSize);
        Compress(inner_);
        Compress(outer_);
        std::memcpy(mac, block_, kDigestSize);
    }

    // The keyed states themselves, for the first HMAC of a block, whose message is the salt and
    // the block index, of any length.
    const SHA256_CTX& Inner() const { return inner_; }
    const SHA256_CTX& Outer() const { return outer_; }

  private:
    // block_ = the compression from state of block_, its digest back into block_'s first bytes.
    void Compress(const SHA256_CTX& state) {
        work_ = state;
        SHA256_Transform(&work_, block_);
        for (size_t i = 0; i < 8; ++i) {
            PutBigEndian32(work_.h[i], block_ + 4 * i);
        }
    }

    SHA256_CTX inner_;
    SHA256_CTX outer_;
    SHA256_CTX work_;
    uint8_t block_[kBlockSize];
};

// The HMAC of salt || INT(index) from the keyed states.
bool FirstMac(const CHmacStates& states, const uint8_t* salt, size_t saltSize, uint32_t index,
              uint8_t* mac) {
    uint8_t count[4];
    PutBigEndian32(index, count);
    SHA256_CTX ctx = states.Inner();
    bool ok = SHA256_Update(&ctx, salt, saltSize) == 1 &&
              SHA256_Update(&ctx, count, sizeof count) == 1 && SHA256_Final(mac, &ctx) == 1;
    ctx = states.Outer();
    ok = ok && SHA256_Update(&ctx, mac, kDigestSize) == 1 && SHA256_Final(mac, &ctx) == 1;
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return ok;
}

// PBKDF2's outer loop, over a MAC of 32-byte messages; first(index, mac) and next(message, mac).
template <class First, class Next>
bool Derive(uint32_t iterations, uint8_t* out, size_t outSize, First first, Next next) {
    if (iterations == 0) {
        return false;
    }
    uint8_t u[kDigestSize];
    uint8_t t[kDigestSize];
    bool ok = true;
    for (uint32_t index = 1; ok && outSize > 0; ++index) {
        ok = first(index, u);
        std::memcpy(t, u, kDigestSize);
        for (uint32_t i = 1; ok && i < iterations; ++i) {
            ok = next(u, u);
            for (size_t j = 0; j < kDigestSize; ++j) {
                t[j] ^= u[j];
            }
        }
        const size_t n = outSize < kDigestSize ? outSize : kDigestSize;
        std::memcpy(out, t, n);
        out += n;
        outSize -= n;
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return ok;
}

// Owns one EVP_MD_CTX.
class CMdCtx {
  public:
    CMdCtx() : ctx_(EVP_MD_CTX_new()) {}
    ~CMdCtx() { EVP_MD_CTX_free(ctx_); }
    CMdCtx(const CMdCtx&) = delete;
    CMdCtx& operator=(const CMdCtx&) = delete;
    EVP_MD_CTX* Get() const { return ctx_; }

  private:
    EVP_MD_CTX* ctx_;
};

} // namespace

size_t Pbkdf2WorkspaceSize() { return sizeof(CHmacStates) + alignof(CHmacStates); }

bool Pbkdf2Sha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                  size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize,
                  void* workspace) {
    // Longer keys would be hashed first, which goes through OpenSSL's EVP layer and its
    // initialisation; no PIN comes near a block.
    if (passwordSize > kBlockSize) {
        return false;
    }
    alignas(CHmacStates) unsigned char local[sizeof(CHmacStates)];
    void* place = local;
    if (workspace != nullptr) {
        std::size_t space = Pbkdf2WorkspaceSize();
        place = workspace;
        if (std::align(alignof(CHmacStates), sizeof(CHmacStates), place, space) == nullptr) {
            return false;
        }
    }
    CHmacStates* states = new (place) CHmacStates;
    const bool ok = states->Init(password, passwordSize) &&
                    Derive(
                        iterations, out, outSize,
                        [&](uint32_t index, uint8_t* mac) {
                            return FirstMac(*states, salt, saltSize, index, mac);
                        },
                        [&](const uint8_t* message, uint8_t* mac) {
                            states->Mac32(message, mac);
                            return true;
                        });
    states->~CHmacStates();
    return ok;
}

bool Pbkdf2Sha256Evp(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                     size_t saltSize, uint32_t iterations, uint8_t* out, size_t outSize) {
    const EVP_MD* sha256 = EVP_sha256();
    CMdCtx inner;
    CMdCtx outer;
    CMdCtx work;
    uint8_t key[kBlockSize];
    uint8_t pad[kBlockSize];
    bool ok = inner.Get() != nullptr && outer.Get() != nullptr && work.Get() != nullptr &&
              KeyBlock(password, passwordSize, key);
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<uint8_t>(key[i] ^ 0x36);
    }
    ok = ok && EVP_DigestInit_ex(inner.Get(), sha256, nullptr) == 1 &&
         EVP_DigestUpdate(inner.Get(), pad, kBlockSize) == 1;
    for (size_t i = 0; i < kBlockSize; ++i) {
        pad[i] = static_cast<uint8_t>(key[i] ^ 0x5c);
    }
    ok = ok && EVP_DigestInit_ex(outer.Get(), sha256, nullptr) == 1 &&
         EVP_DigestUpdate(outer.Get(), pad, kBlockSize) == 1;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    if (!ok) {
        return false;
    }
    // mac = H(outer || H(inner || message)).
    auto mac = [&](const uint8_t* message, size_t size, const uint8_t* tail, size_t tailSize,
                   uint8_t* result) {
        unsigned int n = 0;
        return EVP_MD_CTX_copy_ex(work.Get(), inner.Get()) == 1 &&
               EVP_DigestUpdate(work.Get(), message, size) == 1 &&
               (tailSize == 0 || EVP_DigestUpdate(work.Get(), tail, tailSize) == 1) &&
               EVP_DigestFinal_ex(work.Get(), result, &n) == 1 &&
               EVP_MD_CTX_copy_ex(work.Get(), outer.Get()) == 1 &&
               EVP_DigestUpdate(work.Get(), result, kDigestSize) == 1 &&
               EVP_DigestFinal_ex(work.Get(), result, &n) == 1;
    };
    return Derive(
        iterations, out, outSize,
        [&](uint32_t index, uint8_t* result) {
            uint8_t count[4];
            PutBigEndian32(index, count);
            return mac(salt, saltSize, count, sizeof count, result);
        },
        [&](const uint8_t* message, uint8_t* result) {
            return mac(message, kDigestSize, nullptr, 0, result);
        });
}

} // namespace varnotte::softdevice
