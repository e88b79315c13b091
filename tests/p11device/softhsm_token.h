// A fresh SoftHSM2 token for one test: a temporary folder named by SOFTHSM2_CONF, a token made
// with softhsm2-util, VARNOTTE_PKCS11_MODULE pointing at SoftHSM2, and optionally a P-256
// signing key with its self-signed certificate made as "varnotte p11 init" makes them.
// SoftHSM2 reads its configuration at C_Initialize, which the bridge calls once per process:
// every test makes its tokens before its first device call (ctest runs each test alone).
#ifndef VARNOTTE_TESTS_P11DEVICE_SOFTHSM_TOKEN_H
#define VARNOTTE_TESTS_P11DEVICE_SOFTHSM_TOKEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte::p11device::testing {

extern const char kSoftHsmModule[];
extern const char kUserPin[];
extern const char kKeyLabel[];

// Runs a shell command; its exit status.
int RunShell(const std::string& command);
// The same, with what it printed on standard output and standard error.
int RunShellOutput(const std::string& command, std::string* output);

class CSoftHsm {
  public:
    CSoftHsm();
    ~CSoftHsm();
    CSoftHsm(const CSoftHsm&) = delete;
    CSoftHsm& operator=(const CSoftHsm&) = delete;

    // A new token of the label, user PIN kUserPin. False on failure.
    bool AddToken(const std::string& label);
    // A P-256 key and certificate on the token, through the bridge's own provisioning.
    // 0 or the code.
    int32_t AddKey(const std::string& tokenLabel, const std::string& keyLabel = kKeyLabel,
                   bool force = false, std::vector<uint8_t>* certDer = nullptr);
    const std::string& Folder() const { return folder_; }
    std::string ModuleArgs() const; // "--module ..." for pkcs11-tool

  private:
    std::string folder_;
};

} // namespace varnotte::p11device::testing

#endif // VARNOTTE_TESTS_P11DEVICE_SOFTHSM_TOKEN_H
