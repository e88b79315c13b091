// The device's parsers of untrusted bytes: Base64 text, DER signatures, certificates (the
// caller's, in Crypt_VerifySignedData and GetCertInfo) and the token's record files. The first
// byte picks the parser; nothing may crash, read or write out of bounds, or leak.
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/ec_key.h"
#include "devicecore/key_algorithm.h"
#include "softdevice/key_wrap.h"
#include "softdevice/pin_guard.h"
#include "softdevice/token_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace varnotte::softdevice;
using namespace varnotte::devicecore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: {
        std::vector<uint8_t> out;
        const char* text = reinterpret_cast<const char*>(body);
        if (Base64Decode(text, n, &out) == 0) {
            // Only canonical texts decode: re-encoding gives the text without its white space.
            std::string bare;
            for (size_t i = 0; i < n; ++i) {
                if (std::string(" \t\r\n\f\v").find(text[i]) == std::string::npos) {
                    bare += text[i];
                }
            }
            if (Base64Encode(out.data(), out.size()) != bare) {
                __builtin_trap();
            }
        }
        break;
    }
    case 1: {
        CRawSignature sig;
        if (DecodeDerSignature(body, n, &sig) &&
            EncodeDerSignature(sig) != std::vector<uint8_t>(body, body + n)) {
            __builtin_trap(); // strict DER has one encoding
        }
        break;
    }
    case 2: {
        std::string text;
        for (int32_t item : {21, 22, 25, 27, 71, 83, 84}) {
            CertificateItem(body, n, item, &text);
        }
        CPublicKey key;
        if (CertificatePublicKey(body, n, &key) == 0) {
            key.Verify(body, n, body, n); // the scheme of the key
        }
        break;
    }
    case 3: {
        std::vector<uint8_t> file(body, body + n);
        uint16_t version = 0;
        std::vector<uint8_t> payload;
        for (const char* kind : {"KEY1", "PINS", "INFO", "CERT"}) {
            char k[5] = {kind[0], kind[1], kind[2], kind[3], 0};
            DecodeRecord(file, k, 1, &version, &payload);
        }
        break;
    }
    default: {
        std::vector<uint8_t> payload(body, body + n);
        CWrappedKey wrapped;
        DecodeWrappedKey(payload, &wrapped);
        CPinState state;
        DecodePinState(payload, &state);
        std::string cn;
        CommonNameOf(std::string(body, body + n), &cn);
        break;
    }
    }
    return 0;
}
