// The certificate library's export (decodecert): one item of a DER certificate as GBK text.
#include "device/cryp_api.h"
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"
#include "devicecore/text_convert.h"

using namespace varnotte::devicecore;

// The item is fetched as UTF-8 and converted before CopyOut, so the length concerns GBK bytes: a
// Chinese character of three UTF-8 bytes usually takes two. Failures before CopyOut leave textLen
// and text unchanged.
extern "C" int32_t CRYP_CALL GetCertInfo(int32_t certLen, const unsigned char* cert, int32_t item,
                                         int32_t* /*reserved*/, int32_t* textLen, char* text) {
    try {
        // A null certificate passes with length 0 and is left to CertificateItem to judge.
        if (certLen < 0 || (certLen > 0 && cert == nullptr) || textLen == nullptr ||
            (*textLen > 0 && text == nullptr)) {
            return kInvalidArgument;
        }
        std::string utf8;
        int32_t r = CertificateItem(cert, static_cast<size_t>(certLen), item, &utf8);
        if (r != kOk) {
            return r;
        }
        std::string gbk;
        if (!Utf8ToGbk(utf8, &gbk)) {
            return kCertTextUnconvertible;
        }
        return CopyOut(gbk.data(), gbk.size(), true, text, textLen);
    } catch (...) {
        return kInternalError;
    }
}
