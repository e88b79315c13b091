// Why a signature does not match (2403): the module knows only the device's certificate, so an
// intact invoice signed before "softdevice init --force" replaced the token looks tampered.
// This tries the certificates the token recorded of the keys it replaced and those the operator
// names (--cert), never one found by a folder's name, and says which key signed, or that none
// of them did. It never changes a verdict: the module's result and the exit status stand.
#ifndef VARNOTTE_TOOLS_KEY_DIAGNOSIS_H
#define VARNOTTE_TOOLS_KEY_DIAGNOSIS_H

#include "tool_errors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnotte {

class CKeyDiagnosis {
  public:
    // Reads the --cert files (DER or PEM) and, when the module's device is the software token,
    // the certificates that token recorded. A --cert file that cannot be read or is no
    // certificate is a problem; a token record that cannot be read is only noted.
    bool Load(const std::vector<std::string>& certFiles, ToolProblem* problem);

    // One sentence for a signature the module found not to match its data (GBK sign text
    // bytes, Base64 signature).
    std::string Explain(const std::string& signText, const std::string& signatureBase64) const;

    // Said once, when the token's record could not be read ("" when it could).
    const std::string& RecordProblem() const { return recordProblem_; }

  private:
    struct CCandidate {
        std::vector<uint8_t> der;
        std::string origin;     // "" for the token's record, else the --cert file
        std::string replacedAt; // YYYYMMDDHHMMSS, for the token's record
    };
    std::vector<CCandidate> candidates_;
    std::string recordProblem_;
};

} // namespace varnotte

#endif // VARNOTTE_TOOLS_KEY_DIAGNOSIS_H
