// A PKCS#11 module, loaded and initialised once per process (with the operating system's
// locking, since any thread of the host may call) and kept until the process ends: finalising
// it would end the logins and sessions of every other connection.
#ifndef VARNOTTE_P11DEVICE_P11_MODULE_H
#define VARNOTTE_P11DEVICE_P11_MODULE_H

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>

namespace varnotte::p11device {

// kOk with *functions set, or kP11ModuleMissing (not there or not loadable),
// kP11ModuleNotPkcs11 (no C_GetFunctionList, or it gives no list), or the code of a failed
// C_Initialize. *detail names the module.
int32_t LoadP11Module(const std::string& path, CK_FUNCTION_LIST_PTR* functions,
                      std::string* detail);

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_MODULE_H
