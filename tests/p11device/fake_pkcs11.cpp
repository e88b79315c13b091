// The recording fake module: enough of PKCS#11 for the bridge's open, login, logout, PIN change
// and close, with scripted login results and token flags.
#include "fake_pkcs11.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Static storage starts it zeroed, so before any script is set loginResultCount is 0 and the first
// login succeeds.
CFakeP11Control g_control;
std::mutex g_mutex;
// Index of the next scripted result. It counts failed logins too, so a script plays strictly in
// call order.
unsigned g_loginCalls = 0;
bool g_isLoggedIn = false;

// Takes g_mutex itself, and std::mutex is not recursive, so callers must record before they lock.
// The 2 spare bytes hold the separating space and the terminator; a name that does not fit is
// dropped whole.
void Record(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t used = std::strlen(g_control.calls);
    size_t n = std::strlen(name);
    if (used + n + 2 < sizeof g_control.calls) {
        if (used > 0) {
            g_control.calls[used++] = ' ';
        }
        std::memcpy(g_control.calls + used, name, n + 1);
    }
}

CK_RV Initialize(void* args) {
    Record("C_Initialize");
    ++g_control.initializeCount;
    g_control.initializeFlags =
        args != nullptr ? static_cast<CK_C_INITIALIZE_ARGS*>(args)->flags : 0;
    return CKR_OK;
}

// Takes one from a count of calls still to answer so; false when none are left.
bool TakeOne(unsigned* calls) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (*calls == 0) {
        return false;
    }
    --*calls;
    return true;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* slots, CK_ULONG* count) {
    if (TakeOne(&g_control.noTokenCalls)) {
        *count = 0;
        return CKR_OK;
    }
    if (slots != nullptr) {
        if (*count < 1) {
            return CKR_BUFFER_TOO_SMALL;
        }
        slots[0] = 7;
    }
    *count = 1;
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO* info) {
    if (TakeOne(&g_control.tokenInfoErrorCalls)) {
        return CKR_GENERAL_ERROR;
    }
    std::memset(info, ' ', sizeof *info);
    if (!TakeOne(&g_control.emptyLabelCalls)) {
        std::memcpy(info->label, "fake token", 10);
    }
    info->flags = CKF_TOKEN_INITIALIZED | g_control.tokenFlags;
    return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* session) {
    Record("C_OpenSession");
    static CK_SESSION_HANDLE next = 100;
    // Guards next, which both advances and names the session: the first handle is 101, and closing
    // one does not free it for reuse.
    std::lock_guard<std::mutex> lock(g_mutex);
    *session = ++next;
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE) {
    Record("C_CloseSession");
    return CKR_OK;
}

CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    Record("C_Login");
    std::lock_guard<std::mutex> lock(g_mutex);
    unsigned i = g_loginCalls++;
    // With loginResultCount 2, calls 0 and 1 take the script and the third gets CKR_OK.
    CK_RV rv = i < g_control.loginResultCount ? g_control.loginResults[i] : CKR_OK;
    if (rv == CKR_OK) {
        // One login for the whole application, as PKCS#11 says.
        if (g_isLoggedIn) {
            return CKR_USER_ALREADY_LOGGED_IN;
        }
        // Reached on success only, so a scripted failure leaves the login state as it was.
        g_isLoggedIn = true;
    }
    return rv;
}

CK_RV Logout(CK_SESSION_HANDLE) {
    Record("C_Logout");
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_isLoggedIn) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    g_isLoggedIn = false;
    return CKR_OK;
}

CK_RV SetPin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG newSize) {
    Record("C_SetPIN");
    // Only the new length counts: 3 is refused, 4 accepted, and the old PIN is ignored.
    return newSize < 4 ? CKR_PIN_LEN_RANGE : CKR_OK;
}

CK_RV NotSupported() { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_FUNCTION_LIST MakeList() {
    CK_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    // Every entry a caller might reach answers; those the fake does not model refuse.
    void** entries = reinterpret_cast<void**>(&list.C_Initialize);
    void** end = reinterpret_cast<void**>(&list + 1);
    for (void** p = entries; p < end; ++p) {
        *p = reinterpret_cast<void*>(&NotSupported);
    }
    // The real entries go in after the fill loop, which would otherwise overwrite them.
    list.version.major = 2;
    list.version.minor = 40;
    list.C_Initialize = Initialize;
    list.C_GetSlotList = GetSlotList;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_Login = Login;
    list.C_Logout = Logout;
    list.C_SetPIN = SetPin;
    return list;
}

CK_FUNCTION_LIST g_list = MakeList();

} // namespace

extern "C" {

#ifdef _WIN32
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    *list = &g_list;
    return CKR_OK;
}

// The control block, with the script and the record cleared (C_Initialize's record stays: it
// is the process's).
FAKE_EXPORT CFakeP11Control* FakeP11_Reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    CK_FLAGS flags = g_control.initializeFlags;
    unsigned count = g_control.initializeCount;
    // Wipes the script as well, so a test must set its results after the reset.
    std::memset(&g_control, 0, sizeof g_control);
    g_control.initializeFlags = flags;
    g_control.initializeCount = count;
    // Lives outside the block, so memset misses it; without this a new script would start at the
    // old index.
    g_loginCalls = 0;
    g_isLoggedIn = false;
    return &g_control;
}

} // extern "C"
