#include "softdevice/key_wrap.h"

#include "devicecore/result_codes.h"
#include "softdevice/pbkdf2_sha256.h"
#include "softdevice/token_file.h"

#include <gcrypt.h>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kKeySize = 32;
constexpr size_t kMaxSecretSize = 64;

// The fields in front of the ciphertext, authenticated as associated data.
std::vector<uint8_t> Header(const CWrappedKey& w) {
    CByteWriter out;
    out.U32(w.kdf);
    out.U32(w.iterations);
    out.Bytes(w.salt);
    out.Bytes(w.nonce);
    out.Bytes(w.certDigest);
    return out.Result();
}

class CCipher {
  public:
    ~CCipher() { gcry_cipher_close(h_); }
    gcry_cipher_hd_t h_ = nullptr;
};

// Opens AES-256-GCM keyed from the PIN, with the header fed as associated data.
bool OpenCipher(const CWrappedKey& w, std::string_view pin, CCipher* cipher) {
    if (!InitCrypto() || w.kdf != kKdfPbkdf2Sha256 || w.iterations < kMinKdfIterations ||
        w.iterations > kMaxKdfIterations) {
        return false;
    }
    CSecureBuffer key(kKeySize);
    // The HMAC states are as secret as the PIN: they stay in locked memory too. One block for
    // the whole derivation, so that derivations on many threads share no lock.
    CSecureBuffer workspace(Pbkdf2WorkspaceSize());
    if (!key.IsValid() || !workspace.IsValid()) {
        return false;
    }
    std::vector<uint8_t> header = Header(w);
    return Pbkdf2Sha256(reinterpret_cast<const uint8_t*>(pin.data()), pin.size(), w.salt.data(),
                        w.salt.size(), w.iterations, key.Data(), kKeySize, workspace.Data()) &&
           gcry_cipher_open(&cipher->h_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM,
                            GCRY_CIPHER_SECURE) == 0 &&
           gcry_cipher_setkey(cipher->h_, key.Data(), kKeySize) == 0 &&
           gcry_cipher_setiv(cipher->h_, w.nonce.data(), w.nonce.size()) == 0 &&
           gcry_cipher_authenticate(cipher->h_, header.data(), header.size()) == 0;
}

} // namespace

int32_t WrapKey(const CSecureBuffer& secret, std::string_view pin, uint32_t iterations,
                const std::vector<uint8_t>& certDigest, CWrappedKey* wrapped) {
    if (!InitCrypto() || !secret.IsValid() || secret.Size() > kMaxSecretSize) {
        return kInternalError;
    }
    CWrappedKey w;
    w.iterations = iterations;
    w.salt.resize(kSaltSize);
    w.nonce.resize(kNonceSize);
    gcry_randomize(w.salt.data(), w.salt.size(), GCRY_STRONG_RANDOM);
    gcry_create_nonce(w.nonce.data(), w.nonce.size());
    w.certDigest = certDigest;
    w.ciphertext.resize(secret.Size());
    w.tag.resize(kTagSize);
    CCipher cipher;
    if (!OpenCipher(w, pin, &cipher) ||
        gcry_cipher_encrypt(cipher.h_, w.ciphertext.data(), w.ciphertext.size(), secret.Data(),
                            secret.Size()) != 0 ||
        gcry_cipher_gettag(cipher.h_, w.tag.data(), w.tag.size()) != 0) {
        return kInternalError;
    }
    *wrapped = std::move(w);
    return kOk;
}

int32_t UnwrapKey(const CWrappedKey& wrapped, std::string_view pin, CSecureBuffer* secret) {
    CSecureBuffer plain(wrapped.ciphertext.size());
    if (!plain.IsValid()) {
        return wrapped.ciphertext.empty() ? kInternalError : kOutOfSecureMemory;
    }
    CCipher cipher;
    if (!OpenCipher(wrapped, pin, &cipher) ||
        gcry_cipher_decrypt(cipher.h_, plain.Data(), plain.Size(), wrapped.ciphertext.data(),
                            wrapped.ciphertext.size()) != 0) {
        return kInternalError;
    }
    gcry_error_t e = gcry_cipher_checktag(cipher.h_, wrapped.tag.data(), wrapped.tag.size());
    if (e != 0) {
        return gcry_err_code(e) == GPG_ERR_CHECKSUM ? kWrongPinBase : kInternalError;
    }
    *secret = std::move(plain);
    return kOk;
}

std::vector<uint8_t> EncodeWrappedKey(const CWrappedKey& wrapped) {
    CByteWriter tail;
    tail.Bytes(wrapped.ciphertext);
    tail.Bytes(wrapped.tag);
    std::vector<uint8_t> out = Header(wrapped);
    out.insert(out.end(), tail.Result().begin(), tail.Result().end());
    return out;
}

bool DecodeWrappedKey(const std::vector<uint8_t>& payload, CWrappedKey* wrapped) {
    CByteReader in(payload);
    CWrappedKey w;
    bool ok = in.U32(&w.kdf) && in.U32(&w.iterations) && in.Bytes(&w.salt, kSaltSize) &&
              in.Bytes(&w.nonce, kNonceSize) && in.Bytes(&w.certDigest, kDigestSize) &&
              in.Bytes(&w.ciphertext, kMaxSecretSize) && in.Bytes(&w.tag, kTagSize) && in.AtEnd() &&
              w.kdf == kKdfPbkdf2Sha256 && w.iterations >= kMinKdfIterations &&
              w.iterations <= kMaxKdfIterations && w.salt.size() == kSaltSize &&
              w.nonce.size() == kNonceSize && w.certDigest.size() == kDigestSize &&
              !w.ciphertext.empty() && w.tag.size() == kTagSize;
    if (ok) {
        *wrapped = std::move(w);
    }
    return ok;
}

} // namespace varnotte::softdevice
