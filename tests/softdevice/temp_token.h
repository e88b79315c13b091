// Test fixture pieces: a fresh temporary token folder named by VARNOTTE_SOFTDEVICE_DIR,
// provisioned with a cheap KDF, removed afterwards.
#ifndef VARNOTTE_TESTS_SOFTDEVICE_TEMP_TOKEN_H
#define VARNOTTE_TESTS_SOFTDEVICE_TEMP_TOKEN_H

#include "softdevice/provision.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::softdevice::testing {

extern const char kTestPin[];
constexpr uint32_t kTestIterations = 1000;

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// A unique empty folder under the system's temporary folder.
std::string MakeTempFolder();
void RemoveFolder(const std::string& path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Owns a temporary token folder and points VARNOTTE_SOFTDEVICE_DIR at it.
class CTempToken {
  public:
    // Provisions at once unless provision is false (an empty folder then).
    explicit CTempToken(bool provision = true, CProvisionOptions options = DefaultOptions());
    ~CTempToken();
    CTempToken(const CTempToken&) = delete;
    CTempToken& operator=(const CTempToken&) = delete;

    static CProvisionOptions DefaultOptions();
    const std::string& Folder() const { return folder_; }
    std::string File(const char* name) const;
    const std::vector<uint8_t>& Cert() const { return cert_; }
    int32_t provisionResult = 0;

  private:
    std::string folder_;
    std::vector<uint8_t> cert_;
};

} // namespace varnotte::softdevice::testing

#endif // VARNOTTE_TESTS_SOFTDEVICE_TEMP_TOKEN_H
