/*
 * Passes the caller's text to the platform layer's message box and returns its result.
 */
#include "platform/platform.h"
#include "varnotte.h"

extern "C" VARNOTTE_API int VARNOTTE_CALL MyMessageBox(const char* text) {
    return varnotte::platform::ShowMessageBox(text);
}
