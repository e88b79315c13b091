// The caller's output buffers: a null one is answered with -1005 before anything else happens,
// instead of a crash in the host at the first write.
#ifndef VARNOTTE_API_OUTPUT_BUFFERS_H
#define VARNOTTE_API_OUTPUT_BUFFERS_H

#include "varnotte.h"

#include <cstring>
#include <initializer_list>

namespace varnotte {

// 输出缓冲区为空！
inline constexpr char kNullBufferMessage[] =
    "\xCA\xE4\xB3\xF6\xBB\xBA\xB3\xE5\xC7\xF8\xCE\xAA\xBF\xD5\xA3\xA1";

// VARNOTTE_ERR_NULL_BUFFER when errorMsg or one of the other output buffers is null, with the
// message in errorMsg unless that is the null one; 0 when all are there.
inline int CheckOutputBuffers(char* errorMsg, std::initializer_list<const char*> outputs = {}) {
    bool isNull = errorMsg == nullptr;
    for (const char* output : outputs) {
        isNull = isNull || output == nullptr;
    }
    if (!isNull) {
        return 0;
    }
    if (errorMsg != nullptr) {
        std::memcpy(errorMsg, kNullBufferMessage, sizeof kNullBufferMessage);
    }
    return VARNOTTE_ERR_NULL_BUFFER;
}

} // namespace varnotte

#endif // VARNOTTE_API_OUTPUT_BUFFERS_H
