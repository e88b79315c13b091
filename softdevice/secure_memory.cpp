#include "softdevice/secure_memory.h"

#include "softdevice/openssl_context.h"

#include <gcrypt.h>
#include <mutex>
#include <openssl/crypto.h>
#include <utility>

namespace varnotte::softdevice {

bool InitCrypto() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Another component of the process may have set libgcrypt up already.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            ok = gcry_check_version(nullptr) != nullptr;
            return;
        }
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            return;
        }
        // Without the privilege to lock memory libgcrypt still works, and a library inside a
        // host writes nothing to the host's standard error: the warning is turned off before
        // the pool is made. (Suspending it and resuming it later prints it at the resume.)
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
        // More sessions than the pool holds must not end the host process (libgcrypt aborts
        // when secure memory runs out): let it add pools instead.
        gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 32768u);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ok = true;
    });
    return ok;
}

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

} // namespace varnotte::softdevice
