#include "devicecore/openssl_context.h"

#include <mutex>
#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace varnotte::devicecore {
namespace {

struct COssl {
    OSSL_LIB_CTX* context = nullptr;
    bool isSecureHeapReady = false;
};

const COssl& Ossl() {
    static COssl ossl;
    static std::once_flag once;
    std::call_once(once, [] {
        COsslErrorScope errors;
        // Without OPENSSL_INIT_LOAD_CONFIG nothing reads openssl.cnf; the flag below also
        // stops a later implicit initialisation from doing so.
        if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) !=
            1) {
            return;
        }
        // A host that made the secure heap keeps its own; its size is the host's choice.
        if (CRYPTO_secure_malloc_initialized() == 0) {
            // 1: made and locked; 2: made, but the memory could not be locked (ulimit -l 0),
            // which keeps it out of the ordinary heap all the same. Nothing is printed.
            CRYPTO_secure_malloc_init(kSecureHeapSize, 32);
        }
        ossl.isSecureHeapReady = CRYPTO_secure_malloc_initialized() != 0;
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (context == nullptr) {
            return;
        }
        // The built-in provider, never one loaded from a file: there is no module path.
        if (OSSL_PROVIDER_load(context, "default") == nullptr) {
            OSSL_LIB_CTX_free(context);
            return;
        }
        ossl.context = context; // never freed: a host's thread may still verify at exit
    });
    return ossl;
}

} // namespace

OSSL_LIB_CTX* OsslContext() { return Ossl().context; }

bool OsslSecureHeapReady() { return Ossl().context != nullptr && Ossl().isSecureHeapReady; }

void OsslThreadStop() { OPENSSL_thread_stop(); }

} // namespace varnotte::devicecore
