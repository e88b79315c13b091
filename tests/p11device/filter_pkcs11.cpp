// A plainer module made from a real one, for the tests: every call goes to the module named by
// VARNOTTE_TEST_FILTER_MODULE, but the mechanisms listed in VARNOTTE_TEST_HIDE_MECHANISMS (hex
// CKM_ values separated by commas) are not there: left out of C_GetMechanismList, and refused by
// C_GetMechanismInfo, C_SignInit and C_GenerateKeyPair as a module without them refuses them.
// VARNOTTE_TEST_GENERATE_RESULT (a hex CKR_ value) makes C_GenerateKeyPair refuse with it, as a
// module refuses a template.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace {

CK_FUNCTION_LIST g_list;
CK_FUNCTION_LIST_PTR g_inner = nullptr;
std::vector<CK_MECHANISM_TYPE> g_hidden;
CK_RV g_generateResult = CKR_OK;

bool IsHidden(CK_MECHANISM_TYPE type) {
    for (CK_MECHANISM_TYPE h : g_hidden) {
        if (h == type) {
            return true;
        }
    }
    return false;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    CK_ULONG all = 0;
    CK_RV rv = g_inner->C_GetMechanismList(slot, nullptr, &all);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_MECHANISM_TYPE> types(all);
    rv = g_inner->C_GetMechanismList(slot, types.data(), &all);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_MECHANISM_TYPE> shown;
    for (CK_ULONG i = 0; i < all; ++i) {
        if (!IsHidden(types[i])) {
            shown.push_back(types[i]);
        }
    }
    CK_ULONG capacity = *count;
    *count = static_cast<CK_ULONG>(shown.size());
    if (list == nullptr) {
        return CKR_OK;
    }
    if (capacity < shown.size()) {
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(list, shown.data(), shown.size() * sizeof shown[0]);
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return IsHidden(type) ? CKR_MECHANISM_INVALID : g_inner->C_GetMechanismInfo(slot, type, info);
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return IsHidden(mechanism->mechanism) ? CKR_MECHANISM_INVALID
                                          : g_inner->C_SignInit(session, mechanism, key);
}

CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                      CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    if (IsHidden(mechanism->mechanism)) {
        return CKR_MECHANISM_INVALID;
    }
    if (g_generateResult != CKR_OK) {
        return g_generateResult;
    }
    return g_inner->C_GenerateKeyPair(session, mechanism, publicTemplate, publicCount,
                                      privateTemplate, privateCount, publicKey, privateKey);
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV
C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (g_inner == nullptr) {
        const char* path = std::getenv("VARNOTTE_TEST_FILTER_MODULE");
        void* library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        void* symbol = library != nullptr ? dlsym(library, "C_GetFunctionList") : nullptr;
        CK_C_GetFunctionList get = nullptr;
        std::memcpy(&get, &symbol, sizeof get);
        if (get == nullptr || get(&g_inner) != CKR_OK || g_inner == nullptr) {
            return CKR_GENERAL_ERROR;
        }
        const char* hidden = std::getenv("VARNOTTE_TEST_HIDE_MECHANISMS");
        std::string text = hidden != nullptr ? hidden : "";
        for (size_t at = 0; at < text.size();) {
            size_t comma = text.find(',', at);
            std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
            g_hidden.push_back(std::strtoul(item.c_str(), nullptr, 16));
            at = comma == std::string::npos ? text.size() : comma + 1;
        }
        const char* generate = std::getenv("VARNOTTE_TEST_GENERATE_RESULT");
        g_generateResult = generate != nullptr ? std::strtoul(generate, nullptr, 16) : CKR_OK;
        g_list = *g_inner;
        g_list.C_GetMechanismList = GetMechanismList;
        g_list.C_GetMechanismInfo = GetMechanismInfo;
        g_list.C_SignInit = SignInit;
        g_list.C_GenerateKeyPair = GenerateKeyPair;
    }
    *list = &g_list;
    return CKR_OK;
}
