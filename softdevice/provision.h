// Provisioning and status of a software token, for the command-line tool and tests.
#ifndef VARNOTTE_SOFTDEVICE_PROVISION_H
#define VARNOTTE_SOFTDEVICE_PROVISION_H

#include "devicecore/key_algorithm.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnotte::softdevice {

using namespace varnotte::devicecore;

struct CProvisionOptions {
    std::string subjectUtf8 = "CN=Varnotte Software Device"; // RFC 4514, UTF-8
    std::string providerName = "MIRVO CSP V1.0";
    uint32_t kdfIterations = 100000;
    uint32_t maxRetries = 10; // 1..99
    uint32_t validDays = 3650;
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
    bool replaceExisting = false; // move an existing token aside instead of refusing
};

// Creates the token in folder: a new key of the algorithm, a self-signed certificate, the key
// wrapped under the PIN, a full retry counter. The PIN must meet the policy (6 to 16 bytes); it
// is not stored. A folder that holds a token (damaged and verify-only ones too) is refused with
// kTokenExists unless options.replaceExisting; then the old token is moved aside, never
// deleted, and *keptAside names where. The folder is made 0700 and its files 0600. Returns a
// device result code (kOk, kPinPolicy, kTokenExists, kInvalidArgument for bad options, a folder
// holding files that are no token's, a subject that is no name or one that makes the
// certificate larger than 8192 bytes, kTokenWriteFailed, ...); on failure the folder holds
// what it held. *certDer, when given, receives the certificate.
int32_t ProvisionToken(const std::string& folder, std::string_view pin,
                       const CProvisionOptions& options, std::vector<uint8_t>* certDer = nullptr,
                       std::string* keptAside = nullptr);

// Creates a verify-only token in folder: the certificate (DER) alone, for verifying what it
// signed; login, signing and PIN change give kVerifyOnlyToken there. The same refusal and
// replacement as ProvisionToken (kTokenExists, options.replaceExisting, *keptAside); only the
// options' provider name is used. kCertNotDer, kCertKeyUnsupported for a key of no algorithm
// of ours, kInvalidArgument for a certificate above 8192 bytes.
int32_t ProvisionVerifyOnlyToken(const std::string& folder, const std::vector<uint8_t>& certDer,
                                 const CProvisionOptions& options,
                                 std::string* keptAside = nullptr);

// A certificate file's bytes, DER or PEM ("-----BEGIN CERTIFICATE-----"), as DER. kOk,
// kCertNotDer (neither), kBase64Invalid (a PEM block whose text is not Base64).
int32_t DecodeCertificateFile(const std::string& bytes, std::vector<uint8_t>* certDer);
// The PEM form of a DER certificate, lines of 64 characters.
std::string EncodeCertificatePem(const std::vector<uint8_t>& certDer);

struct CTokenStatus {
    std::string providerName;
    bool isVerifyOnly = false; // a certificate alone: no key, PIN or counter below
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
    std::string subjectUtf8;
    std::string serialHex;
    std::string notBefore; // YYYYMMDDHHMMSS, UTC
    std::string notAfter;
    uint32_t kdfIterations = 0;
    uint32_t triesLeft = 0;
    uint32_t maxRetries = 0;
    bool isLocked = false;
    std::vector<uint8_t> certDer;
};

// Reads the token's state without a PIN. Returns kOk or the code LoadToken gives.
int32_t ReadTokenStatus(const std::string& folder, CTokenStatus* status);

// A swap that an earlier version began and did not finish leaves its staging folder,
// FOLDER.new, beside the token folder. Nothing acts on it any more (a folder of that name may
// as well be someone's own); the tool reports it with how to finish the swap.
struct CUnfinishedSwap {
    std::string staging;            // FOLDER.new; empty when there is none
    bool folderMissing = false;     // the token folder is not there
    bool stagingHoldsToken = false; // FOLDER.new reads as a whole token
};
CUnfinishedSwap FindUnfinishedLegacySwap(const std::string& folder);

// The folder the device uses: VARNOTTE_SOFTDEVICE_DIR or the per-user default.
std::string DefaultTokenFolder();

// The device's GBK message for a result code; empty for an unknown code.
std::string DeviceErrorMessage(int32_t code);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_PROVISION_H
