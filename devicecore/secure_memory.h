// OpenSSL's secure heap for secrets (devicecore/openssl_context.h makes it) and a fixed-size
// buffer in it that is wiped when freed.
#ifndef VARNOTTE_DEVICECORE_SECURE_MEMORY_H
#define VARNOTTE_DEVICECORE_SECURE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace varnotte::devicecore {

// Sets libcrypto up once per process (OsslContext); later calls are free. False when it cannot
// be set up.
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
