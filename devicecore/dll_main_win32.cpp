// The DllMain of a DLL that links libcrypto statically: libcrypto's per-thread state is freed
// when a host's thread ends, as libcrypto's own DLL does, and its whole state when the host
// unloads the DLL with FreeLibrary (reserved == nullptr), so that a host loading and
// unloading it again and again does not grow. At process exit (reserved set) nothing runs:
// other threads have been stopped wherever they were, perhaps holding libcrypto's locks.
#ifdef _WIN32
#include "devicecore/certificate.h"
#include "devicecore/openssl_context.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_THREAD_DETACH) {
        varnotte::devicecore::OsslThreadStop();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        varnotte::devicecore::OsslThreadStop();
        varnotte::devicecore::ForgetCachedCertificateKey();
        varnotte::devicecore::OsslUnload();
    }
    return TRUE;
}
#endif
