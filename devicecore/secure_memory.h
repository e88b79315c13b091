// OpenSSL's secure heap for secrets (softdevice/openssl_context.h makes it), a fixed-size buffer
// in it that is wiped when freed, and the set-up of libgcrypt, which still parses and verifies
// public keys.
#ifndef VARNOTTE_DEVICECORE_SECURE_MEMORY_H
#define VARNOTTE_DEVICECORE_SECURE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace varnotte::devicecore {

// Initialises libgcrypt once per process (thread-safe); later calls are free. False when the
// library is too old or cannot be set up. No secret goes through libgcrypt any more, so it
// makes no secure pool of its own.
bool InitCrypto();

// Bytes in OpenSSL's secure heap (locked when the process may lock memory, never the ordinary
// heap), zeroed when allocated and wiped when released.
class CSecureBuffer {
  public:
    CSecureBuffer() = default;
    // Invalid, never ordinary memory, when the secure heap is missing or full.
    explicit CSecureBuffer(size_t size);
    ~CSecureBuffer();
    CSecureBuffer(const CSecureBuffer&) = delete;
    CSecureBuffer& operator=(const CSecureBuffer&) = delete;
    CSecureBuffer(CSecureBuffer&& other) noexcept;
    CSecureBuffer& operator=(CSecureBuffer&& other) noexcept;

    // False when secure memory ran out (or size was 0).
    bool IsValid() const { return data_ != nullptr; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    void Release();

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_SECURE_MEMORY_H
