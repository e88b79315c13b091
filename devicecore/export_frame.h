// The frame of the CRYP_API exports of both device libraries: no exception crosses the C
// boundary, a handle becomes its session or kInvalidHandle, and the argument checks the calls
// share are made in one place, in the order the contract's tests hold (handle first, then the
// buffers).
#ifndef VARNOTTE_DEVICECORE_EXPORT_FRAME_H
#define VARNOTTE_DEVICECORE_EXPORT_FRAME_H

#include "devicecore/handle_table.h"
#include "devicecore/result_codes.h"
#include "devicecore/shared_calls.h"

#include <cstdint>
#include <memory>
#include <new>

namespace varnotte::devicecore {

// body's code; kOutOfSecureMemory when it ran out of memory, kInternalError for any other
// exception.
template <typename F> int32_t Guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOutOfSecureMemory;
    } catch (...) {
        return kInternalError;
    }
}

// Guarded body(session) for the session of handle; kInvalidHandle when there is none.
template <typename S, typename F>
int32_t WithSession(CHandleTable<S>& sessions, uint32_t handle, F&& body) {
    return Guarded([&]() -> int32_t {
        std::shared_ptr<S> session = sessions.Find(handle);
        if (!session) {
            return kInvalidHandle;
        }
        return body(session);
    });
}

// A signing call's buffers: the data, the signature's room and its size.
inline bool IsValidSignCall(const unsigned char* data, int32_t dataLen,
                            const unsigned char* signature, const int32_t* signatureLen) {
    return IsValidBuffer(data, dataLen) && signatureLen != nullptr &&
           IsValidBuffer(signature, *signatureLen);
}

// A buffer a call fills, with its size in and out.
inline bool IsValidOutBuffer(const void* out, const int32_t* outLen) {
    return outLen != nullptr && IsValidBuffer(out, *outLen);
}

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_EXPORT_FRAME_H
