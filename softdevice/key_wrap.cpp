#include "softdevice/key_wrap.h"

#include "devicecore/digest_random.h"
#include "devicecore/openssl_context.h"
#include "devicecore/result_codes.h"
#include "softdevice/pbkdf2_sha256.h"
#include "softdevice/token_file.h"

#include <memory>
#include <openssl/evp.h>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kDigestSize = 32;
constexpr size_t kKeySize = 32;
// Holds on both sides: WrapKey refuses a larger secret, and DecodeWrappedKey a longer ciphertext.
constexpr size_t kMaxSecretSize = 64;

// The fields in front of the ciphertext, authenticated as associated data.
std::vector<uint8_t> Header(const CWrappedKey& w) {
    // The field order is also the stored format, so a change here must be matched in
    // DecodeWrappedKey and makes existing payloads unreadable.
    CByteWriter out;
    out.U32(w.kdf);
    out.U32(w.iterations);
    out.Bytes(w.salt);
    out.Bytes(w.nonce);
    out.Bytes(w.certDigest);
    return out.Result();
}

struct CCipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CCipher = std::unique_ptr<EVP_CIPHER_CTX, CCipherFree>;

// Opens AES-256-GCM keyed from the PIN, for encryption or decryption, with the header fed as
// associated data. The derived key stays in the secure heap; OpenSSL's key schedule in the
// context is wiped when the context is freed.
bool OpenCipher(const CWrappedKey& w, std::string_view pin, bool encrypt, CCipher* cipher) {
    const EVP_CIPHER* aes = OsslAes256Gcm();
    if (aes == nullptr || w.kdf != kKdfPbkdf2Sha256 || w.iterations < kMinKdfIterations ||
        w.iterations > kMaxKdfIterations || w.nonce.size() != kNonceSize) {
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
    if (!Pbkdf2Sha256(reinterpret_cast<const uint8_t*>(pin.data()), pin.size(), w.salt.data(),
                      w.salt.size(), w.iterations, key.Data(), kKeySize, workspace.Data())) {
        return false;
    }
    COsslErrorScope errors;
    CCipher ctx(EVP_CIPHER_CTX_new());
    int ignored = 0;
    // GCM's default nonce length is the 12 bytes we store.
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx.get(), aes, nullptr, key.Data(), w.nonce.data(),
                                encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), nullptr, &ignored, header.data(),
                               static_cast<int>(header.size())) == 1;
    if (ok) {
        *cipher = std::move(ctx);
    }
    return ok;
}

} // namespace

int32_t WrapKey(const CSecureBuffer& secret, std::string_view pin, uint32_t iterations,
                const std::vector<uint8_t>& certDigest, CWrappedKey* wrapped) {
    if (!secret.IsValid() || secret.Size() > kMaxSecretSize) {
        return kInternalError;
    }
    CWrappedKey w;
    w.iterations = iterations;
    w.salt.resize(kSaltSize);
    w.nonce.resize(kNonceSize);
    if (!RandomBytes(w.salt.data(), w.salt.size()) ||
        !RandomBytes(w.nonce.data(), w.nonce.size())) {
        return kInternalError;
    }
    w.certDigest = certDigest;
    w.ciphertext.resize(secret.Size());
    w.tag.resize(kTagSize);
    CCipher cipher;
    if (!OpenCipher(w, pin, true, &cipher)) {
        return kInternalError;
    }
    COsslErrorScope errors;
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(cipher.get(), w.ciphertext.data(), &written, secret.Data(),
                          static_cast<int>(secret.Size())) != 1 ||
        written != static_cast<int>(secret.Size()) ||
        EVP_EncryptFinal_ex(cipher.get(), w.ciphertext.data() + written, &last) != 1 || last != 0 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            w.tag.data()) != 1) {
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
    if (wrapped.tag.size() != kTagSize || !OpenCipher(wrapped, pin, false, &cipher)) {
        return kInternalError;
    }
    COsslErrorScope errors;
    int written = 0;
    int last = 0;
    if (EVP_DecryptUpdate(cipher.get(), plain.Data(), &written, wrapped.ciphertext.data(),
                          static_cast<int>(wrapped.ciphertext.size())) != 1 ||
        written != static_cast<int>(plain.Size()) ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<uint8_t*>(wrapped.tag.data())) != 1) {
        return kInternalError;
    }
    // The tag is checked here: a wrong PIN derives another key, whose tag differs.
    if (EVP_DecryptFinal_ex(cipher.get(), plain.Data() + written, &last) != 1) {
        return kWrongPinBase;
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
    // The sizes passed to Bytes are upper limits, so exact lengths are tested again afterwards.
    // AtEnd refuses trailing bytes.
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
