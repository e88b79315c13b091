// The DllMain of a DLL that links libcrypto statically: libcrypto's per-thread state is freed
// when a host's thread ends, as libcrypto's own DLL does. Nothing else runs under the loader
// lock (no cleanup at DLL_PROCESS_DETACH: libcrypto was set up without an exit handler).
#ifdef _WIN32
#include "devicecore/openssl_context.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_THREAD_DETACH) {
        varnotte::devicecore::OsslThreadStop();
    }
    return TRUE;
}
#endif
