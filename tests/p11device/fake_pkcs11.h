// A recording fake PKCS#11 module for the tests: one slot with one token ("fake token"),
// a P-256 key label, and scripted results. The test drives it through FakeP11_Reset,
// found by name in the loaded module.
#ifndef VARNOTTE_TESTS_P11DEVICE_FAKE_PKCS11_H
#define VARNOTTE_TESTS_P11DEVICE_FAKE_PKCS11_H

#include <p11-kit/pkcs11.h>

struct CFakeP11Control {
    // Results: the next C_Login returns loginResults[i] for i = 0.. count-1, then CKR_OK.
    CK_RV loginResults[8];
    unsigned loginResultCount;
    CK_FLAGS tokenFlags; // added to CKF_TOKEN_INITIALIZED in C_GetTokenInfo
    // A token store being rewritten, for the next calls: C_GetSlotList finds no token,
    // C_GetTokenInfo fails with CKR_GENERAL_ERROR, or gives an empty label.
    unsigned noTokenCalls;
    unsigned tokenInfoErrorCalls;
    unsigned emptyLabelCalls;
    // Recorded: the calls in order, as names separated by spaces, and C_Initialize's flags.
    char calls[4096];
    CK_FLAGS initializeFlags;
    unsigned initializeCount;
};

// Exported by the fake as FakeP11_Reset: clears the script and the record (not C_Initialize's)
// and gives the one control block.
typedef CFakeP11Control* (*FakeP11ResetFunction)(void);

#endif // VARNOTTE_TESTS_P11DEVICE_FAKE_PKCS11_H
