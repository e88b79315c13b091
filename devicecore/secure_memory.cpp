#include "devicecore/secure_memory.h"

#include <gcrypt.h>
#include <mutex>
#include <utility>

namespace varnotte::devicecore {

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
    if (size > 0 && InitCrypto()) {
        data_ = static_cast<uint8_t*>(gcry_calloc_secure(1, size));
        size_ = data_ != nullptr ? size : 0;
    }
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
        // gcry_free wipes secure memory; do it ourselves too so the intent stands here.
        volatile uint8_t* p = data_;
        for (size_t i = 0; i < size_; ++i) {
            p[i] = 0;
        }
        gcry_free(data_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace varnotte::devicecore
