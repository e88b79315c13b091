#include "device_pin_rule.h"

#include "device/cryp_api.h"

#include <cstdlib>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
#include "devicecore/result_codes.h"
#include "softdevice/provision.h"
#include "softdevice/token.h"
#endif

namespace varnotte {

namespace {

using GetErrorMsgCall = int32_t(CRYP_CALL*)(int32_t code, char* buffer, int32_t capacity);

// The loaded device library's message call and the file it came from.
GetErrorMsgCall LoadedDeviceLibrary(std::string* file) {
#ifdef _WIN32
    HMODULE library = GetModuleHandleW(L"CRYP_API.dll");
    if (library == nullptr) {
        return nullptr;
    }
    char name[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameA(library, name, MAX_PATH);
    *file = std::string(name, n < MAX_PATH ? n : 0);
    return reinterpret_cast<GetErrorMsgCall>(
        reinterpret_cast<void*>(GetProcAddress(library, "Crypt_GetErrorMsg")));
#else
    void* call = dlsym(RTLD_DEFAULT, "Crypt_GetErrorMsg");
    Dl_info info;
    if (call == nullptr || dladdr(call, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    *file = info.dli_fname;
    return reinterpret_cast<GetErrorMsgCall>(call);
#endif
}

std::string FolderOfFile(const std::string& file, std::string* folderName) {
    std::size_t cut = file.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? "." : file.substr(0, cut);
    std::size_t nameCut = folder.find_last_of("/\\");
    *folderName = nameCut == std::string::npos ? folder : folder.substr(nameCut + 1);
    return folder;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

PinRule DevicePinRule() {
    PinRule rule;
#ifdef VARNOTTE_HAVE_SOFTDEVICE_ADMIN
    std::string file;
    GetErrorMsgCall getErrorMsg = LoadedDeviceLibrary(&file);
    if (getErrorMsg == nullptr) {
        return rule;
    }
    // One of ours (the software device or the PKCS#11 bridge) when it gives our message for
    // the PIN rule's code; a vendor's library has its own codes.
    char message[256] = {0};
    int32_t n = getErrorMsg(softdevice::kPinPolicy, message, sizeof message - 1);
    if (n <= 0 || std::string(message, static_cast<std::size_t>(n)) !=
                      softdevice::DeviceErrorMessage(softdevice::kPinPolicy)) {
        return rule;
    }
    // The bridge stands in a folder of its own, or is configured by CRYP_API.conf beside it or
    // by VARNOTTE_PKCS11_MODULE; the token then sets the rule.
    std::string folderName;
    std::string folder = FolderOfFile(file, &folderName);
    const char* module = std::getenv("VARNOTTE_PKCS11_MODULE");
    if (folderName == "pkcs11" || folderName == "p11device" || Exists(folder + "/CRYP_API.conf") ||
        (module != nullptr && *module != '\0')) {
        return rule;
    }
    rule.isKnown = true;
    rule.minBytes = softdevice::kMinPinLength;
    rule.maxBytes = softdevice::kMaxPinLength;
    rule.deviceName = "the software device";
#endif
    return rule;
}

} // namespace varnotte
