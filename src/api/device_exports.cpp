// The six device exports: each builds one CSignDevice on its own stack, hands it the caller's
// arguments unchanged and returns the operation's result unchanged. A null output buffer is
// refused first, with no device call.
#include "api/output_buffers.h"
#include "device/sign_device.h"
#include "varnotte.h"

using varnotte::CheckOutputBuffers;
using varnotte::CSignDevice;

extern "C" {

VARNOTTE_API int VARNOTTE_CALL OpenDeviceEX(const char* providerName, char* errorMsg) {
    // A nonzero result is both the condition and the return value; when errorMsg itself is null,
    // the code comes back without a message.
    if (const int r = CheckOutputBuffers(errorMsg)) {
        return r;
    }
    CSignDevice device;
    return device.OpenDevice(providerName, errorMsg);
}

VARNOTTE_API int VARNOTTE_CALL VerifyPasswordEX(const char* pin, char* errorMsg) {
    if (const int r = CheckOutputBuffers(errorMsg)) {
        return r;
    }
    // The object is destroyed as the function returns, so it carries nothing over to the next
    // call.
    CSignDevice device;
    return device.VerifyPassword(pin, errorMsg);
}

VARNOTTE_API int VARNOTTE_CALL ChangePasswordEX(const char* oldPin, const char* newPin,
                                                char* errorMsg) {
    // Only the output buffer is tested here; a null oldPin or newPin reaches ChangePassword as it
    // is.
    if (const int r = CheckOutputBuffers(errorMsg)) {
        return r;
    }
    CSignDevice device;
    return device.ChangePassword(oldPin, newPin, errorMsg);
}

VARNOTTE_API int VARNOTTE_CALL SignDataEX(const char* pin, const char* data, char* signature,
                                          char* errorMsg) {
    // signature is written as well, so it joins the list; if it alone is null, errorMsg still
    // receives the message.
    if (const int r = CheckOutputBuffers(errorMsg, {signature})) {
        return r;
    }
    CSignDevice device;
    return device.SignData(pin, data, signature, errorMsg);
}

VARNOTTE_API int VARNOTTE_CALL VerifySignDataEX(const char* signature, const char* data,
                                                char* errorMsg) {
    // Here signature is an input and stays out of the list, so a null one goes on to
    // VerifySignData.
    if (const int r = CheckOutputBuffers(errorMsg)) {
        return r;
    }
    CSignDevice device;
    return device.VerifySignData(signature, data, errorMsg);
}

VARNOTTE_API int VARNOTTE_CALL GetCertInfoEx(int infoIndex, char* certInfo, char* errorMsg) {
    // Only the buffers are checked; infoIndex reaches ReadCertInfo with whatever value the caller
    // gave.
    if (const int r = CheckOutputBuffers(errorMsg, {certInfo})) {
        return r;
    }
    CSignDevice device;
    return device.ReadCertInfo(infoIndex, certInfo, errorMsg);
}

} // extern "C"
