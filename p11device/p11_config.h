// Which PKCS#11 module, token and key the bridge uses: CRYP_API.conf beside the library
// ("key=value" lines: module, token, key, provider; '#' starts a comment line), and the
// environment variables VARNOTTE_PKCS11_MODULE, VARNOTTE_PKCS11_TOKEN and VARNOTTE_PKCS11_KEY,
// which override the file.
#ifndef VARNOTTE_P11DEVICE_P11_CONFIG_H
#define VARNOTTE_P11DEVICE_P11_CONFIG_H

#include <cstdint>
#include <string>

namespace varnotte::p11device {

extern const char kConfigFileName[];
extern const char kDefaultProvider[];

struct CP11Config {
    std::string modulePath; // a relative path is taken from the configuration file's folder
    std::string tokenLabel; // empty: the only token there is
    std::string keyLabel;   // empty: the only key label there is
    std::string provider = kDefaultProvider;
};

// Reads folder/CRYP_API.conf (a missing file means defaults) and applies the environment.
// kOk, kP11ConfigInvalid or kP11ConfigUnreadable (*detail: where), or kP11ModuleNotConfigured
// when no module is named anywhere.
int32_t LoadP11Config(const std::string& folder, CP11Config* config, std::string* detail);

// The folder of the binary that holds this code (the bridge's DLL or shared library, or the
// program it is linked into).
std::string ThisBinaryFolder();

} // namespace varnotte::p11device

#endif // VARNOTTE_P11DEVICE_P11_CONFIG_H
