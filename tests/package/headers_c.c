/* The host headers as a C compiler reads them. The pointers are initialised from the declared
 * functions: a pointer type without the stdcall convention is an incompatible type, an error
 * under -Werror in the 32-bit Windows build. The function is never emitted, so nothing of the
 * module is linked. */
#include "varnotte.h"
#include "varnotte_softdevice.h"

int VarnotteCHeadersWrongPin(int code) {
    return VARNOTTE_SOFTDEVICE_IS_WRONG_PIN(code);
}

__attribute__((unused)) static int PointerTypesMatch(void) {
    VarnotteChangePasswordEXFn changePassword = ChangePasswordEX;
    VarnotteGetCertInfoExFn getCertInfo = GetCertInfoEx;
    VarnotteMyMessageBoxFn messageBox = MyMessageBox;
    VarnotteOpenDeviceEXFn openDevice = OpenDeviceEX;
    VarnotteSignDataEXFn signData = SignDataEX;
    VarnotteSignEXFn sign = SignEX;
    VarnotteVerifyPasswordEXFn verifyPassword = VerifyPasswordEX;
    VarnotteVerifySignDataEXFn verifySignData = VerifySignDataEX;
    VarnotteVerifySignEXFn verifySign = VerifySignEX;
    return changePassword != 0 && getCertInfo != 0 && messageBox != 0 && openDevice != 0 &&
           signData != 0 && sign != 0 && verifyPassword != 0 && verifySignData != 0 &&
           verifySign != 0;
}
