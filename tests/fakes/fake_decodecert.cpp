// The certificate library's one call; the recording lives with the device library's fake.
#include "device/cryp_api.h"
#include "fake_device.h"

extern "C" int32_t CRYP_CALL GetCertInfo(int32_t certLen, const unsigned char* cert, int32_t item,
                                         int32_t* reserved, int32_t* textLen, char* text) {
    return FakeDevice_GetCertInfo(certLen, cert, item, reserved, textLen, text);
}
