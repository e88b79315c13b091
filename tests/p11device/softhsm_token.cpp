/*
 * Gives a test its own SoftHSM2 token store in a temporary folder and runs shell commands against
 * it. The constructor writes the configuration and exports it through the environment, so the
 * module loaded in this process and the tools started from the shell open the same tokens. A token
 * must be added before a key, because the key's slot is looked up by token label.
 */
#include "softhsm_token.h"

#include "p11device/p11_module.h"
#include "p11device/p11_provision.h"
#include "p11device/p11_token.h"
#include "temp_token.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace varnotte::p11device::testing {

using softdevice::testing::MakeTempFolder;
using softdevice::testing::RemoveFolder;
using softdevice::testing::SetEnv;

const char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kUserPin[] = "246810";
const char kKeyLabel[] = "invoice key";

// Returns the exit code, or -1 when the shell could not start or died from a signal. The
// parentheses make the redirection cover a whole pipeline or && chain.
int RunShell(const std::string& command) {
    int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunShellOutput(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads to end of file before pclose, so a command with much output is not cut off by a closed
    // pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output->append(buffer, n);
    }
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CSoftHsm::CSoftHsm() : folder_(MakeTempFolder()) {
    RunShell("mkdir -p '" + folder_ + "/tokens'");
    std::ofstream conf(folder_ + "/softhsm2.conf");
    conf << "directories.tokendir = " << folder_ << "/tokens\nobjectstore.backend = file\n"
         << "log.level = ERROR\n";
    conf.close();
    SetEnv("SOFTHSM2_CONF", folder_ + "/softhsm2.conf");
    SetEnv("VARNOTTE_PKCS11_MODULE", kSoftHsmModule);
}

CSoftHsm::~CSoftHsm() { RemoveFolder(folder_); }

bool CSoftHsm::AddToken(const std::string& label) {
    // --free takes an uninitialized slot, so a second token joins the first instead of overwriting
    // it.
    return RunShell("softhsm2-util --init-token --free --label '" + label + "' --pin " + kUserPin +
                    " --so-pin 97531864") == 0;
}

std::string CSoftHsm::ModuleArgs() const { return std::string("--module ") + kSoftHsmModule; }

// Returns 0 or the library's code; -1 means no session opened, -2 that login failed.
int32_t CSoftHsm::AddKey(const std::string& tokenLabel, const std::string& keyLabel, bool force,
                         std::vector<uint8_t>* certDer) {
    CK_FUNCTION_LIST_PTR f = nullptr;
    std::string detail;
    CK_SLOT_ID slot = 0;
    int32_t r = LoadP11Module(kSoftHsmModule, &f, &detail);
    if (r == 0) {
        r = FindTokenSlot(f, tokenLabel, &slot, &detail);
    }
    if (r != 0) {
        return r;
    }
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) !=
        CKR_OK) {
        return -1;
    }
    std::string pin = kUserPin;
    CK_RV rv =
        f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    if (rv == CKR_OK) {
        CP11KeyOptions options;
        options.keyLabel = keyLabel;
        options.subjectUtf8 = "CN=Token Test Key,O=Varnotte";
        options.force = force;
        std::vector<uint8_t> id;
        std::vector<uint8_t> cert;
        r = CreateP11Key(f, session, options, &id, &cert);
        if (certDer != nullptr) {
            *certDer = cert;
        }
        // PKCS#11 shares login state among a process's sessions on a token, so it is ended
        // explicitly here.
        f->C_Logout(session);
    } else {
        r = -2;
    }
    f->C_CloseSession(session);
    return r;
}

} // namespace varnotte::p11device::testing
