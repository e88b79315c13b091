#include "p11device/p11_module.h"

#include "p11device/p11_codes.h"
#include "p11device/token_lock.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnotte::p11device {

namespace {

constexpr std::chrono::milliseconds kInitializeWait{2000};

struct CLoadedModules {
    std::mutex mutex;
    std::map<std::string, CK_FUNCTION_LIST_PTR> byPath;
};

CLoadedModules& Modules() {
    static CLoadedModules modules;
    return modules;
}

void* OpenLibrary(const std::string& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
    // keeps the module's symbols away from libraries loaded after it.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void CloseLibrary(void* library) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

CK_C_GetFunctionList FindGetFunctionList(void* library) {
#ifdef _WIN32
    FARPROC p = GetProcAddress(static_cast<HMODULE>(library), "C_GetFunctionList");
#else
    void* p = dlsym(library, "C_GetFunctionList");
#endif
    CK_C_GetFunctionList f = nullptr;
    static_assert(sizeof f == sizeof p, "function and object pointers differ in size");
    // Copying the bytes avoids a cast from an object pointer to a function pointer, which C++
    // supports only conditionally.
    std::memcpy(&f, &p, sizeof f);
    return f;
}

} // namespace

int32_t LoadP11Module(const std::string& path, CK_FUNCTION_LIST_PTR* functions,
                      std::string* detail) {
    CLoadedModules& modules = Modules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    auto found = modules.byPath.find(path);
    if (found != modules.byPath.end()) {
        *functions = found->second;
        return 0;
    }
    *detail = path;
    void* library = OpenLibrary(path);
    if (library == nullptr) {
        return kP11ModuleMissing;
    }
    CK_C_GetFunctionList getFunctionList = FindGetFunctionList(library);
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&list) != CKR_OK || list == nullptr ||
        list->version.major != 2) {
        CloseLibrary(library);
        return kP11ModuleNotPkcs11;
    }
    CK_C_INITIALIZE_ARGS args;
    std::memset(&args, 0, sizeof args);
    args.flags = CKF_OS_LOCKING_OK;
    // Not while another process rewrites a token (token_lock.h). A module with a file store
    // may still fail to read it (a program of another kind rewriting it): asked again for a
    // moment.
    CK_RV rv = CKR_OK;
    WithModuleStartLock([&] {
        const auto deadline = std::chrono::steady_clock::now() + kInitializeWait;
        rv = list->C_Initialize(&args);
        while ((rv == CKR_GENERAL_ERROR || rv == CKR_FUNCTION_FAILED) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            rv = list->C_Initialize(&args);
        }
    });
    // Another part of the host may have initialised the module already: that is its process-wide
    // state, which we share.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        CloseLibrary(library);
        return CodeForCkr(rv);
    }
    modules.byPath[path] = list;
    *functions = list;
    detail->clear();
    return 0;
}

} // namespace varnotte::p11device
