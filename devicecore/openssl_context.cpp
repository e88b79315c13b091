#include "devicecore/openssl_context.h"

#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace varnotte::devicecore {
namespace {

struct COssl {
    OSSL_LIB_CTX* context = nullptr;
    bool isSecureHeapReady = false;
    bool madeSecureHeap = false;
    EVP_MD* sha256 = nullptr;
    EVP_MD* sm3 = nullptr;
    EVP_CIPHER* aes256Gcm = nullptr;
};

COssl ossl;

const COssl& Ossl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without OPENSSL_INIT_LOAD_CONFIG nothing reads openssl.cnf; the flag below also
        // stops a later implicit initialisation from doing so. Before anything touches the
        // error queue: a thread's first error state initialises libcrypto on its own, and the
        // first initialisation with no OPENSSL_INIT_NO_ATEXIT registers an exit handler (in a
        // DLL, one that the process calls after FreeLibrary, into unmapped code).
        const bool initialised =
            OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
        // Not COsslErrorScope, which sets libcrypto up through this function.
        struct CMark {
            CMark() { ERR_set_mark(); }
            ~CMark() { ERR_pop_to_mark(); }
        } errors;
        if (!initialised) {
            return;
        }
        // A host that made the secure heap keeps its own; its size is the host's choice.
        if (CRYPTO_secure_malloc_initialized() == 0) {
            // 1: made and locked; 2: made, but the memory could not be locked (ulimit -l 0),
            // which keeps it out of the ordinary heap all the same. Nothing is printed.
            ossl.madeSecureHeap = CRYPTO_secure_malloc_init(kSecureHeapSize, 32) != 0;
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
        // Never freed while the library is loaded: a host's thread may still verify at exit.
        ossl.context = context;
        ossl.sha256 = EVP_MD_fetch(context, "SHA2-256", nullptr);
        ossl.sm3 = EVP_MD_fetch(context, "SM3", nullptr);
        ossl.aes256Gcm = EVP_CIPHER_fetch(context, "AES-256-GCM", nullptr);
    });
    return ossl;
}

} // namespace

OSSL_LIB_CTX* OsslContext() { return Ossl().context; }

bool OsslSecureHeapReady() { return Ossl().context != nullptr && Ossl().isSecureHeapReady; }

const EVP_MD* OsslSha256() { return Ossl().sha256; }

const EVP_MD* OsslSm3() { return Ossl().sm3; }

const EVP_CIPHER* OsslAes256Gcm() { return Ossl().aes256Gcm; }

void OsslUnload() {
    EVP_MD_free(ossl.sha256);
    EVP_MD_free(ossl.sm3);
    EVP_CIPHER_free(ossl.aes256Gcm);
    OSSL_LIB_CTX_free(ossl.context);
    const bool madeSecureHeap = ossl.madeSecureHeap;
    ossl = COssl{};
    // Every secret buffer has been released by now; a heap still in use is left alone.
    if (madeSecureHeap) {
        CRYPTO_secure_malloc_done();
    }
    OPENSSL_cleanup();
}

void OsslThreadStop() { OPENSSL_thread_stop(); }

} // namespace varnotte::devicecore
