// SignEX and VerifySignEX: placeholder until the invoice entry lands.
#include "varnotte.h"

#include <cstring>

extern "C" {

VARNOTTE_API int VARNOTTE_CALL SignEX(const char*, const char*, char*, char* errorMsg) {
    // 发票类型错误！
    std::strcpy(errorMsg, "\xB7\xA2\xC6\xB1\xC0\xE0\xD0\xCD\xB4\xED\xCE\xF3\xA3\xA1");
    return -1000;
}

VARNOTTE_API int VARNOTTE_CALL VerifySignEX(const char*, char* errorMsg) {
    // 发票类型错误！
    std::strcpy(errorMsg, "\xB7\xA2\xC6\xB1\xC0\xE0\xD0\xCD\xB4\xED\xCE\xF3\xA3\xA1");
    return -1000;
}
}
