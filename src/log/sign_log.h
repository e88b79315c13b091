// The operation log: one record per invoice signing or verification that reached the device.
#ifndef VARNOTTE_SIGN_LOG_H
#define VARNOTTE_SIGN_LOG_H

#include <string>

namespace varnotte {

// kind 1: signing ("_sign.log"), any other value: verification ("_verifysign.log").
// Never reports anything; every problem silently ends the call.
void WriteSignLog(int kind, int result, std::string keyField1, std::string keyField2,
                  std::string keyField3, std::string xmlText, std::string signText,
                  std::string signatureText);

// The same, with the base folder (ending in a separator) and the date folder's name given:
// the seam for tests. WriteSignLog passes the host executable's folder and today's date.
void WriteSignLogAt(const std::string& baseFolder, const std::string& dateYmd, int kind, int result,
                    const std::string& keyField1, const std::string& keyField2,
                    const std::string& keyField3, const std::string& xmlText,
                    const std::string& signText, const std::string& signatureText);

} // namespace varnotte

#endif // VARNOTTE_SIGN_LOG_H
