// Our own use of libcrypto, kept apart from the host's: on Linux the host may load the same
// libcrypto.so.3 and configure it as it likes, and on Windows any user can create the default
// configuration folder. So no configuration file is ever read (whatever OPENSSL_CONF says), no
// engine or module is loaded, every fetch goes to a library context of ours that holds only
// the default provider, and only the errors we raise are cleared from the thread's queue.
#ifndef VARNOTTE_DEVICECORE_OPENSSL_CONTEXT_H
#define VARNOTTE_DEVICECORE_OPENSSL_CONTEXT_H

#include <cstddef>
#include <openssl/err.h>
#include <openssl/types.h>

namespace varnotte::devicecore {

// Sets libcrypto up once per process (thread-safe) without a configuration file and without an
// exit handler (a DLL's exit handler would run under the loader lock), makes the secure heap
// when no one in the process has made one, and gives our library context. nullptr when
// libcrypto cannot be set up; later calls are free.
OSSL_LIB_CTX* OsslContext();

// The secure heap's size, made by the first OsslContext() when the host has none: private
// scalars, nonces and the PIN's derived keys of every thread of the process at once.
constexpr size_t kSecureHeapSize = 256 * 1024;

// True when OpenSSL's secure allocations really come from the secure heap (OpenSSL falls back
// to ordinary memory without a word when none was made): signing refuses to run without it.
bool OsslSecureHeapReady();

// Errors raised inside the scope are dropped at its end; what the thread's queue held before
// (a host's) stays.
class COsslErrorScope {
  public:
    // libcrypto set up first (OsslContext): a thread's first error state would otherwise set it
    // up on its own, with an exit handler.
    COsslErrorScope() {
        OsslContext();
        ERR_set_mark();
    }
    ~COsslErrorScope() { ERR_pop_to_mark(); }
    COsslErrorScope(const COsslErrorScope&) = delete;
    COsslErrorScope& operator=(const COsslErrorScope&) = delete;
};

// The algorithms we use, fetched once from our context (a fetch looks the name up under the
// context's lock); nullptr when libcrypto cannot be set up.
const EVP_MD* OsslSha256();
const EVP_MD* OsslSm3();
const EVP_CIPHER* OsslAes256Gcm();

// Frees what OsslContext() made and libcrypto's own state. Only for a DLL that links libcrypto
// statically, at its unload by FreeLibrary (devicecore/dll_main_win32.cpp): the copy of
// libcrypto goes with the DLL, and what it allocated would stay behind at every load. No
// thread of the host is inside the DLL then.
void OsslUnload();

// Frees libcrypto's state of the calling thread. A DLL that links libcrypto statically calls it
// at DLL_THREAD_DETACH, as libcrypto's own DLL does (devicecore/dll_main_win32.cpp).
void OsslThreadStop();

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_OPENSSL_CONTEXT_H
