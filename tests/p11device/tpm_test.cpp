// A second real PKCS#11 implementation: tpm2-pkcs11 over a TPM simulator (swtpm), all of it
// unprivileged in a temporary folder. Each test starts its own swtpm on free loopback ports,
// makes a token with pkcs11-tool, and stops swtpm by its process id. tpm2-pkcs11 is stricter
// than SoftHSM2: it ties CKA_VERIFY and CKA_DECRYPT to its own key flags and refused our
// earlier explicit values with CKR_GENERAL_ERROR (2724).
//
// Without a resource manager (the kernel's /dev/tpmrm0 on a real machine) a process's objects
// stay loaded in the TPM after it ends, and the TPM holds only a few: the test flushes them
// after every process (tpm2_flushcontext), as the resource manager would.
#include "p11device/p11_codes.h"
#include "softhsm_token.h"
#include "temp_token.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <p11-kit/pkcs11.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnotte::p11device::testing {
namespace {

using namespace varnotte::softdevice;
using softdevice::testing::MakeTempFolder;
using softdevice::testing::RemoveFolder;
using softdevice::testing::SetEnv;

const char kTpmModule[] = "/usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so";
const char kSoPin[] = "97531864";

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A loopback port that nothing listens on now (port: the one asked for, 0 for any).
int FreePort(int wanted = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(wanted));
    socklen_t size = sizeof address;
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
    return port;
}

bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0) {
        close(s);
    }
    return ok;
}

class TpmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* path :
             {"/usr/bin/swtpm", kTpmModule, "/usr/bin/tpm2_flushcontext", "/usr/bin/pkcs11-tool"}) {
            if (!Exists(path)) {
                GTEST_SKIP() << path
                             << " is missing: install swtpm, libtpm2-pkcs11-1, tpm2-tools and "
                                "opensc (scripts/install-deps.sh does)";
            }
        }
        folder_ = MakeTempFolder();
        ASSERT_EQ(RunShell("mkdir '" + folder_ + "/state' '" + folder_ + "/store'"), 0);
        // The swtpm TCTI finds the control channel at the port after the TPM's.
        int port = -1;
        for (int attempt = 0; attempt < 20 && port < 0; ++attempt) {
            port = FreePort();
            if (port <= 0 || port >= 65535 || FreePort(port + 1) != port + 1) {
                port = -1;
            }
        }
        ASSERT_GT(port, 0);
        const int control = port + 1;
        const std::string tcti = "swtpm:host=127.0.0.1,port=" + std::to_string(port);
        SetEnv("TPM2_PKCS11_TCTI", tcti);
        SetEnv("TPM2TOOLS_TCTI", tcti);
        SetEnv("TPM2_PKCS11_STORE", folder_ + "/store");
        SetEnv("VARNOTTE_PKCS11_MODULE", kTpmModule);
        std::vector<std::string> args = {"swtpm",
                                         "socket",
                                         "--tpm2",
                                         "--tpmstate",
                                         "dir=" + folder_ + "/state",
                                         "--server",
                                         "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(port),
                                         "--ctrl",
                                         "type=tcp,bindaddr=127.0.0.1,port=" +
                                             std::to_string(control),
                                         "--flags",
                                         "not-need-init,startup-clear"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        // Ended with the test even when a timeout kills the test first.
        swtpm_ = fork();
        ASSERT_GE(swtpm_, 0);
        if (swtpm_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execv("/usr/bin/swtpm", argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "swtpm did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string tool = std::string("pkcs11-tool --module ") + kTpmModule;
        std::string output;
        ASSERT_EQ(
            RunShellOutput(tool + " --init-token --label varnotte-tpm --so-pin " + kSoPin, &output),
            0)
            << output;
        ASSERT_EQ(RunShellOutput(tool + " --token-label varnotte-tpm --login --login-type so " +
                                     "--so-pin " + kSoPin + " --init-pin --pin " + kUserPin,
                                 &output),
                  0)
            << output;
    }

    void TearDown() override {
        if (swtpm_ > 0) {
            kill(swtpm_, SIGTERM);
            int status = 0;
            waitpid(swtpm_, &status, 0);
        }
        if (!folder_.empty()) {
            RemoveFolder(folder_);
        }
    }

    // Runs a shell command, then frees what it left loaded in the TPM.
    int Run(const std::string& command, std::string* output) {
        int status = RunShellOutput(command, output);
        RunShell("tpm2_flushcontext -t");
        return status;
    }

    std::string Tool(const std::string& hidden = std::string(),
                     const std::string& pin = kUserPin) const {
        // tpm2-pkcs11 leaks an OpenSSL string at each EC signing (ssl_util_attrs_to_evp): its
        // leak, not one for a sanitized build of ours to report.
        std::string prefix =
            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" VARNOTTE_PIN=" + pin + " ";
        if (!hidden.empty()) {
            prefix +=
                "VARNOTTE_PKCS11_MODULE=" + std::string(VARNOTTE_BINARY_DIR) +
                "/tests/p11device/libfilter_pkcs11.so VARNOTTE_TEST_FILTER_MODULE=" + kTpmModule +
                " VARNOTTE_TEST_HIDE_MECHANISMS=" + hidden + " ";
        }
        return prefix + VARNOTTE_BINARY_DIR + "/tools/varnotte/varnotte ";
    }

    std::string folder_;
    pid_t swtpm_ = -1;
};

struct CTpmRow {
    const char* name;
    const char* algorithm;
    const char* hidden; // mechanisms the filter hides, or none
    const char* mechanism;
};

class TpmKeyTest : public TpmTest, public ::testing::WithParamInterface<CTpmRow> {};

// p11 init makes the key with our smallest template, the key signs with the mechanism list
// names, the signature verifies from the token's certificate, and openssl checks that
// certificate's self-signature.
TEST_P(TpmKeyTest, InitMakesAKeyThatSignsAndVerifies) {
    const CTpmRow& row = GetParam();
    const std::string tool = Tool(row.hidden);
    std::string output;
    ASSERT_EQ(
        Run(tool + "p11 init --algorithm " + row.algorithm + " --subject 'CN=TPM Key'", &output), 0)
        << output;
    ASSERT_EQ(Run(tool + "p11 list --login", &output), 0) << output;
    EXPECT_NE(output.find(std::string("signs with ") + row.mechanism), std::string::npos) << output;
    std::string signature;
    ASSERT_EQ(Run(tool + "sign-data --text 'tpm text'", &signature), 0) << signature;
    signature.erase(signature.find_last_not_of("\r\n") + 1);
    signature.erase(0, signature.find_last_of("\n") + 1); // the module's warnings before it
    EXPECT_EQ(Run(tool + "verify-data --signature '" + signature + "' --text 'tpm text'", &output),
              0)
        << output;
    EXPECT_EQ(Run(tool + "verify-data --signature '" + signature + "' --text 'tpm texT'", &output),
              1)
        << output;
    ASSERT_EQ(Run(std::string("pkcs11-tool --module ") + kTpmModule +
                      " --read-object --type cert --label 'Varnotte signing key' -o " + folder_ +
                      "/cert.der",
                  &output),
              0)
        << output;
    ASSERT_EQ(RunShell("openssl x509 -inform DER -in " + folder_ + "/cert.der -out " + folder_ +
                       "/cert.pem"),
              0);
    EXPECT_EQ(RunShell("openssl verify -check_ss_sig -CAfile " + folder_ + "/cert.pem " + folder_ +
                       "/cert.pem"),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TpmKeyTest,
    ::testing::Values(CTpmRow{"P256", "p256", "", "CKM_ECDSA"},
                      CTpmRow{"P256WithoutEcdsa", "p256", "1041", "CKM_ECDSA_SHA256"},
                      CTpmRow{"Rsa2048", "rsa2048", "", "CKM_SHA256_RSA_PKCS"},
                      CTpmRow{"Rsa2048WithoutSha256Rsa", "rsa2048", "40", "CKM_RSA_PKCS"}),
    [](const auto& row) { return std::string(row.param.name); });

// A wrong PIN is CKR_PIN_INCORRECT without a count (tpm2-pkcs11 sets no PIN flags), and the
// right one still works. (swtpm locks out every PIN after three wrong ones in a row, its
// dictionary-attack protection: not tried here.)
TEST_F(TpmTest, WrongPinGivesTheIncorrectPinCodeAndTheRightOneStillWorks) {
    std::string output;
    ASSERT_EQ(Run(Tool() + "p11 init", &output), 0) << output;
    EXPECT_EQ(Run(Tool("", "135791") + "pin verify", &output), 1);
    EXPECT_NE(output.find(std::to_string(CodeForCkr(CKR_PIN_INCORRECT))), std::string::npos)
        << output;
    EXPECT_EQ(Run(Tool() + "pin verify", &output), 0) << output;
}

} // namespace
} // namespace varnotte::p11device::testing
