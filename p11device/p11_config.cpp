#include "p11device/p11_config.h"

#include "p11device/p11_codes.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnotte::p11device {

const char kConfigFileName[] = "CRYP_API.conf";
const char kDefaultProvider[] = "MIRVO CSP V1.0";

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
    return (path.size() > 1 && path[1] == ':') ||
           (!path.empty() && (path[0] == '\\' || path[0] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

void Override(const char* name, std::string* value) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset, so it cannot blank out the file's value.
    if (v != nullptr && *v != '\0') {
        *value = v;
    }
}

} // namespace

int32_t LoadP11Config(const std::string& folder, CP11Config* config, std::string* detail) {
    CP11Config c;
    std::string path = folder.empty() ? kConfigFileName : folder + "/" + kConfigFileName;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            // A NUL would cut the value where the module's path is handed on: refused, not cut.
            if (line.find('\0') != std::string::npos) {
                *detail = path + ", line " + std::to_string(number) + ": a NUL byte";
                return kP11ConfigInvalid;
            }
            std::string text = Trim(line);
            if (text.empty() || text[0] == '#') {
                continue;
            }
            size_t eq = text.find('=');
            std::string name = eq == std::string::npos ? text : Trim(text.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : Trim(text.substr(eq + 1));
            std::string* target = name == "module"     ? &c.modulePath
                                  : name == "token"    ? &c.tokenLabel
                                  : name == "key"      ? &c.keyLabel
                                  : name == "provider" ? &c.provider
                                                       : nullptr;
            if (eq == std::string::npos || target == nullptr) {
                *detail = path + ", line " + std::to_string(number);
                return kP11ConfigInvalid;
            }
            *target = value;
        }
        if (in.bad()) {
            *detail = path;
            return kP11ConfigUnreadable;
        }
        if (!c.modulePath.empty() && !IsAbsolute(c.modulePath) && !folder.empty()) {
            c.modulePath = folder + "/" + c.modulePath;
        }
    } else if (errno != ENOENT) {
        *detail = path;
        return kP11ConfigUnreadable;
    }
    Override("VARNOTTE_PKCS11_MODULE", &c.modulePath);
    Override("VARNOTTE_PKCS11_TOKEN", &c.tokenLabel);
    Override("VARNOTTE_PKCS11_KEY", &c.keyLabel);
    if (c.provider.empty()) {
        c.provider = kDefaultProvider;
    }
    if (c.modulePath.empty()) {
        *detail = path;
        return kP11ModuleNotConfigured;
    }
    *config = c;
    return 0;
}

std::string ThisBinaryFolder() {
    std::string path;
#ifdef _WIN32
    HMODULE module = nullptr;
    char buffer[MAX_PATH + 1] = {};
    // The address of this very function picks out the binary it sits in. The reference count is
    // left alone, so there is no handle to free.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ThisBinaryFolder), &module)) {
        DWORD n = GetModuleFileNameA(module, buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            path.assign(buffer, n);
        }
    }
    size_t slash = path.find_last_of("\\/");
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisBinaryFolder), &info) != 0 &&
        info.dli_fname != nullptr) {
        path = info.dli_fname;
    }
    size_t slash = path.find_last_of('/');
#endif
    // When the lookup failed or gave a bare file name, the answer is the current folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace varnotte::p11device
