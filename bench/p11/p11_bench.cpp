// SignDataEX through the PKCS#11 device library on a SoftHSM2 token, side by side with a plain
// PKCS#11 client that does the same work per signature: open a session, log in, find the key,
// sign the SHA-256 digest, log out, close. The module's share is the ratio of the two.
//
// The program makes its own token in a temporary folder and runs itself again with the
// bridge's folder first on the library path, so that libVarnotte.so loads the bridge.
#include "p11device/p11_module.h"
#include "p11device/p11_provision.h"
#include "p11device/p11_token.h"
#include "varnotte.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/sha.h>
#include <string>
#include <unistd.h>

namespace {

using namespace varnotte::p11device;

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kPin[] = "246810";
const char kKeyLabel[] = "bench key";
const char kText[] = "0040440012345678901234567890123420261225bench invoice sign text 1234.56";

CK_FUNCTION_LIST_PTR g_f = nullptr;
CK_SLOT_ID g_slot = 0;

// Builds the token in a fresh folder and leaves the loaded function list in g_f and the token's
// slot in g_slot, which the rows below rely on. Both environment variables are set before
// softhsm2-util and LoadP11Module run, because the child process inherits them and SoftHSM finds
// its configuration through SOFTHSM2_CONF.
bool MakeToken() {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array,
    // not a pointer to a literal.
    char folder[] = "/tmp/varnotte-p11-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return false;
    }
    std::string dir = folder;
    std::string conf = dir + "/softhsm2.conf";
    FILE* out = std::fopen(conf.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    std::fprintf(out, "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n",
                 dir.c_str());
    // Closing flushes the configuration to disk before another process reads it.
    std::fclose(out);
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    setenv("VARNOTTE_PKCS11_MODULE", kModule, 1);
    std::string init = "softhsm2-util --init-token --free --label bench --pin " +
                       std::string(kPin) + " --so-pin 97531864 >/dev/null";
    if (std::system(init.c_str()) != 0) {
        return false;
    }
    std::string detail;
    // The order matters: the slot search needs the function list that loading fills in.
    if (LoadP11Module(kModule, &g_f, &detail) != 0 ||
        FindTokenSlot(g_f, "bench", &g_slot, &detail) != 0) {
        return false;
    }
    CK_SESSION_HANDLE s = 0;
    // The key must outlive this session to be found later, and PKCS#11 lets lasting objects be
    // created only in a read-write session.
    g_f->C_OpenSession(g_slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    g_f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)),
                 std::strlen(kPin));
    CP11KeyOptions options;
    options.keyLabel = kKeyLabel;
    std::vector<uint8_t> id;
    std::vector<uint8_t> cert;
    // The result is held back until after logout and close, so a failed creation still ends the
    // session.
    int32_t r = CreateP11Key(g_f, s, options, &id, &cert);
    g_f->C_Logout(s);
    g_f->C_CloseSession(s);
    return r == 0;
}

void BM_SignDataEX_Bridge(benchmark::State& state) {
    char signature[VARNOTTE_SIGNATURE_CAPACITY];
    char error[VARNOTTE_ERROR_MSG_CAPACITY];
    for (auto _ : state) {
        if (SignDataEX(kPin, kText, signature, error) != 0) {
            state.SkipWithError("SignDataEX failed");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
}
// Wall time, here and for the plain client, keeps the two rows comparable.
BENCHMARK(BM_SignDataEX_Bridge)->UseRealTime();

void BM_PlainPkcs11Client(benchmark::State& state) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    for (auto _ : state) {
        CK_SESSION_HANDLE s = 0;
        bool ok =
            g_f->C_OpenSession(g_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK &&
            g_f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)),
                         std::strlen(kPin)) == CKR_OK;
        CK_ATTRIBUTE query[2] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                 {CKA_LABEL, const_cast<char*>(kKeyLabel), std::strlen(kKeyLabel)}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG count = 0;
        ok = ok && g_f->C_FindObjectsInit(s, query, 2) == CKR_OK &&
             g_f->C_FindObjects(s, &key, 1, &count) == CKR_OK && count == 1;
        g_f->C_FindObjectsFinal(s);
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(kText), std::strlen(kText), digest);
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        unsigned char raw[64];
        CK_ULONG rawSize = sizeof raw;
        ok = ok && g_f->C_SignInit(s, &mechanism, key) == CKR_OK &&
             g_f->C_Sign(s, digest, sizeof digest, raw, &rawSize) == CKR_OK;
        g_f->C_Logout(s);
        g_f->C_CloseSession(s);
        if (!ok) {
            state.SkipWithError("plain client failed");
            break;
        }
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_PlainPkcs11Client)->UseRealTime();

// The bridge's own steps beside the plain client's, to see where its extra time goes.
void BM_Step_FindTokenSlot(benchmark::State& state) {
    for (auto _ : state) {
        // A local slot takes the result, so g_slot stays as MakeToken set it.
        CK_SLOT_ID slot = 0;
        std::string detail;
        benchmark::DoNotOptimize(FindTokenSlot(g_f, std::string(), &slot, &detail));
    }
}
BENCHMARK(BM_Step_FindTokenSlot);

// One session stays open throughout, so opening it is not timed. Each login needs its logout, or
// the next would return "already logged in" instead of doing the work.
void BM_Step_LoginLogout(benchmark::State& state) {
    CK_SESSION_HANDLE s = 0;
    g_f->C_OpenSession(g_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
    for (auto _ : state) {
        g_f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)),
                     std::strlen(kPin));
        g_f->C_Logout(s);
    }
    g_f->C_CloseSession(s);
}
BENCHMARK(BM_Step_LoginLogout);

} // namespace

int main(int argc, char** argv) {
    const std::string bridgeFolder = std::string(VARNOTTE_BINARY_DIR) + "/p11device";
    const char* path = std::getenv("LD_LIBRARY_PATH");
    // The prefix test tells the second run from the first and stops an endless restart. A path of
    // "/opt/lib" becomes bridgeFolder + ":/opt/lib", which passes the test next time.
    if (path == nullptr || std::string(path).rfind(bridgeFolder, 0) != 0) {
        std::string value = bridgeFolder + (path != nullptr ? ":" + std::string(path) : "");
        setenv("LD_LIBRARY_PATH", value.c_str(), 1);
        // The dynamic loader reads LD_LIBRARY_PATH at program start, so setting it is not enough.
        // execv returns only on failure, and argv carries the benchmark flags over.
        execv("/proc/self/exe", argv);
        std::perror("bench_p11: cannot run again with the bridge");
        return 1;
    }
    if (!MakeToken()) {
        std::fprintf(stderr, "bench_p11: cannot make the SoftHSM2 token\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
