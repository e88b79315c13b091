#include "platform/platform.h"

#include <string>
#include <windows.h>

namespace varnotte::platform {

namespace {

// The module that holds this code (Varnotte.dll, or a program that links it statically).
HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// The application title the framework falls back on: the module's file name without extension.
std::string ModuleTitle() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(ThisModule(), path, MAX_PATH);
    std::string name(path, length);
    // Walk in the ANSI code page: a trail byte equal to '\' is no separator.
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (name[i] == '\\' || name[i] == '/') {
            nameStart = i + 1;
        }
    }
    name.erase(0, nameStart);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

} // namespace

int ShowMessageBox(const char* text) {
    const std::string caption = ModuleTitle();
    return MessageBoxA(GetActiveWindow(), text != nullptr ? text : "", caption.c_str(),
                       MB_OK | MB_ICONEXCLAMATION);
}

} // namespace varnotte::platform
