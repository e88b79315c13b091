/*
 * Places secrets in OpenSSL's secure heap and wipes them on release. A buffer has a single owner:
 * a move hands the pointer over and empties the source, so the bytes are freed once. Callers test
 * IsValid after construction, since a failed allocation shows only as a null pointer with size 0.
 */
#include "devicecore/secure_memory.h"

#include "devicecore/openssl_context.h"

#include <openssl/crypto.h>
#include <utility>

namespace varnotte::devicecore {

bool InitCrypto() { return OsslContext() != nullptr; }

CSecureBuffer::CSecureBuffer(size_t size) {
    if (size == 0 || !OsslSecureHeapReady()) {
        return;
    }
    void* p = OPENSSL_secure_zalloc(size);
    // OpenSSL gives ordinary memory when no secure heap exists; a secret never goes there.
    if (p != nullptr && CRYPTO_secure_allocated(p) == 0) {
        OPENSSL_clear_free(p, size);
        p = nullptr;
    }
    data_ = static_cast<uint8_t*>(p);
    size_ = data_ != nullptr ? size : 0;
}

CSecureBuffer::~CSecureBuffer() { Release(); }

CSecureBuffer::CSecureBuffer(CSecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CSecureBuffer& CSecureBuffer::operator=(CSecureBuffer&& other) noexcept {
    // Without this test a self-move would free the very bytes it is about to take over.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void CSecureBuffer::Release() {
    if (data_ != nullptr) {
        OPENSSL_secure_clear_free(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace varnotte::devicecore
