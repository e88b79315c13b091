/*
 * Opens the two contract libraries at run time and fills a table of function pointers from their
 * exports, through the Windows loader or dlopen. Device() is the way in: its first call runs Load,
 * which settles the two paths, opens both files and binds the exports one by one. A path from the
 * environment wins over the built library. When loading fails, Device() prints the collected error
 * and aborts the process, so a caller gets a fully bound table.
 */
#include "device_library.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnotte::softdevice::testing {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string BuiltLibrary(const char* name) {
#ifdef _WIN32
    // The build folder is a Unix path; Wine sees it on drive Z:.
    std::string dir = VARNOTTE_BINARY_DIR;
    // rfind from position 0 tests for a leading slash: /work/build becomes
    // Z:/work/build/softdevice/CRYP_API.dll.
    return (dir.rfind("/", 0) == 0 ? "Z:" + dir : dir) + "/softdevice/" + name + ".dll";
#else
    return std::string(VARNOTTE_BINARY_DIR) + "/softdevice/lib" + name + ".so";
#endif
}

void* OpenLibrary(const std::string& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* Symbol(void* lib, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
    return dlsym(lib, name);
#endif
}

template <typename F> bool Bind(void* lib, const char* name, F* f, std::string* error) {
    *f = reinterpret_cast<F>(Symbol(lib, name));
    if (*f == nullptr) {
        *error += std::string("missing export ") + name + "; ";
    }
    return *f != nullptr;
}

} // namespace

bool CDeviceLibrary::IsExternal() { return !Env("VARNOTTE_CONTRACT_CRYP_API").empty(); }

bool CDeviceLibrary::Load(std::string* error) {
    std::string crypPath = Env("VARNOTTE_CONTRACT_CRYP_API");
    std::string certPath = Env("VARNOTTE_CONTRACT_DECODECERT");
    if (crypPath.empty()) {
        crypPath = BuiltLibrary("CRYP_API");
    }
    if (certPath.empty()) {
        certPath = BuiltLibrary("decodecert");
    }
    void* cryp = OpenLibrary(crypPath);
    void* cert = OpenLibrary(certPath);
    if (cryp == nullptr || cert == nullptr) {
        *error = "cannot load " + (cryp == nullptr ? crypPath : certPath);
        return false;
    }
    bool ok = Bind(cryp, "Crypt_OpenDevice", &OpenDevice, error);
    // Bind stands left of && so that it runs even after an earlier miss; *error then lists the
    // missing exports together.
    ok = Bind(cryp, "Crypt_CloseDevice", &CloseDevice, error) && ok;
    ok = Bind(cryp, "Crypt_Login", &Login, error) && ok;
    ok = Bind(cryp, "Crypt_Logout", &Logout, error) && ok;
    ok = Bind(cryp, "Crypt_ChangePin", &ChangePin, error) && ok;
    ok = Bind(cryp, "Crypt_SignData", &SignData, error) && ok;
    ok = Bind(cryp, "Crypt_VerifySignedData", &VerifySignedData, error) && ok;
    ok = Bind(cryp, "Crypt_ReadCert", &ReadCert, error) && ok;
    ok = Bind(cryp, "Crypt_BinaryToBase64String", &BinaryToBase64String, error) && ok;
    ok = Bind(cryp, "Crypt_Base64StringToBinary", &Base64StringToBinary, error) && ok;
    ok = Bind(cryp, "Crypt_GetErrorMsg", &GetErrorMsg, error) && ok;
    ok = Bind(cert, "GetCertInfo", &CertInfo, error) && ok;
    return ok;
}

const CDeviceLibrary& Device() {
    static CDeviceLibrary lib;
    // Declared before loaded, whose initialiser fills it; the language runs that initialiser once
    // even when several threads call.
    static std::string error;
    static bool loaded = lib.Load(&error);
    if (!loaded) {
        std::fprintf(stderr, "device library: %s\n", error.c_str());
        std::abort();
    }
    return lib;
}

} // namespace varnotte::softdevice::testing
