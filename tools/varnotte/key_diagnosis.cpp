/*
 * Collects certificates that might explain a failed signature and tries them one by one. Load must
 * run before Explain: it fills candidates_ with the --cert files in the order given, then with the
 * token's recorded certificates, and Explain names the first one in that order whose key verifies
 * the signature. An entry with an empty origin came from the token's record, which decides the
 * wording of the answer. Builds without VARNOTTE_HAVE_SOFTDEVICE_ADMIN get a second pair of
 * methods that read no certificate and give one fixed sentence.
 */
#include "key_diagnosis.h"

#include "command_support.h"
#include "file_io.h"
#include "json_writer.h"
#include "varnotte.h"

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/shared_calls.h"
#include "softdevice/provision.h"
#include "softdevice/replaced_certs.h"
#endif

namespace varnotte {

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN

namespace {

// Cuts the ISO form to its first ten characters, so "20240305101500" gives "2024-03-05". A text
// that is no such time comes back unchanged, so the sentence still shows what the certificate
// holds.
std::string DateOf(const std::string& compactUtc) {
    std::string iso = IsoUtcFromCompact(compactUtc);
    return iso.empty() ? compactUtc : iso.substr(0, 10);
}

} // namespace

bool CKeyDiagnosis::Load(const std::vector<std::string>& certFiles, ToolProblem* problem) {
    for (const std::string& path : certFiles) {
        std::string bytes;
        std::string reason;
        if (!ReadFileBytes(path, &bytes, &reason)) {
            *problem = {ToolError::kFile, reason};
            return false;
        }
        CCandidate c;
        c.origin = path;
        // Zero means success here and in the other softdevice calls of this method. The first bad
        // file ends the loading, before the token is looked at.
        if (softdevice::DecodeCertificateFile(bytes, &c.der) != 0) {
            *problem = {ToolError::kInput, ShownPath(path) +
                                               " is not a certificate (DER, or PEM "
                                               "with \"-----BEGIN CERTIFICATE-----\")"};
            return false;
        }
        candidates_.push_back(std::move(c));
    }
    // The token's record counts only for the token the module uses: its certificate must be the
    // one the device reports (another device library may be installed).
    const std::string folder = softdevice::DefaultTokenFolder();
    softdevice::CTokenStatus status;
    // No token folder or no readable status is not an error: the --cert candidates already loaded
    // are enough for Explain to work with.
    if (folder.empty() || softdevice::ReadTokenStatus(folder, &status) != 0) {
        return true;
    }
    CallBuffers buffers;
    if (GetCertInfoEx(71, buffers.output.data(), buffers.errorMsg.data()) != 0 ||
        std::string(buffers.output.data()) !=
            softdevice::Base64Encode(status.certDer.data(), status.certDer.size())) {
        return true;
    }
    std::vector<softdevice::CReplacedCert> recorded;
    if (softdevice::ReadReplacedCerts(folder, status.certDer, &recorded) != 0) {
        // The damage is only noted for RecordProblem(), and Load still succeeds, so a broken
        // record cannot stop the command or drop the --cert candidates.
        recordProblem_ = "the token's record of replaced keys (" + folder +
                         "/replaced.bin) is damaged or belongs to another token; it is not used";
        return true;
    }
    for (softdevice::CReplacedCert& r : recorded) {
        // The empty origin marks the entry as coming from the token's record; Explain tests it to
        // choose its sentence.
        candidates_.push_back({std::move(r.cert), "", r.replacedAt});
    }
    return true;
}

std::string CKeyDiagnosis::Explain(const std::string& signText,
                                   const std::string& signatureBase64) const {
    std::vector<uint8_t> signature;
    if (softdevice::Base64Decode(signatureBase64.data(), signatureBase64.size(), &signature) == 0) {
        for (const CCandidate& c : candidates_) {
            int32_t r = softdevice::VerifyWithCertificateCall(
                signature.data(), static_cast<int32_t>(signature.size()),
                reinterpret_cast<const unsigned char*>(signText.data()),
                static_cast<int32_t>(signText.size()), c.der.data(),
                static_cast<int32_t>(c.der.size()));
            // Any nonzero result, whether a mismatch or a certificate that cannot be used, just
            // moves on to the next candidate.
            if (r != 0) {
                continue;
            }
            std::string serial;
            std::string notBefore;
            softdevice::CertificateItem(c.der.data(), c.der.size(), softdevice::kItemSerial,
                                        &serial);
            softdevice::CertificateItem(c.der.data(), c.der.size(), softdevice::kItemNotBefore,
                                        &notBefore);
            if (c.origin.empty()) {
                // A replacement time that does not convert is shown as recorded instead of leaving
                // the sentence without one.
                std::string replacedAt = IsoUtcFromCompact(c.replacedAt);
                return "signed by the replaced key of " + DateOf(notBefore) + ", serial " + serial +
                       " (not valid for this token); init --force replaced it at " +
                       (replacedAt.empty() ? c.replacedAt : replacedAt);
            }
            return "signed by the key of the certificate " + ShownPath(c.origin) + ", of " +
                   DateOf(notBefore) + ", serial " + serial + " (not valid for this token)";
        }
    }
    std::string tried =
        candidates_.empty() ? " (the token recorded no replaced key; --cert FILE tries another "
                              "certificate)"
        : candidates_.size() == 1 ? " (nor by the one other certificate tried)"
                                  : " (nor by any of the " + std::to_string(candidates_.size()) +
                                        " other certificates tried)";
    return "not signed by this token's key" + tried +
           ": either the data changed after signing or another key signed it";
}

#else

// A --cert file is refused as a usage problem, because ignoring it would let the operator think it
// had been tried.
bool CKeyDiagnosis::Load(const std::vector<std::string>& certFiles, ToolProblem* problem) {
    if (!certFiles.empty()) {
        *problem = {ToolError::kUsage, "this build has no certificate reader for --cert"};
        return false;
    }
    return true;
}

std::string CKeyDiagnosis::Explain(const std::string&, const std::string&) const {
    return "either the data changed after signing or another key signed it";
}

#endif

} // namespace varnotte
