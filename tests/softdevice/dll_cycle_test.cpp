// The device libraries loaded and unloaded again and again by a host whose threads sign and
// verify in them and end while others still run: nothing crashes, every call gives its usual
// result, and the process's memory stops growing after the first rounds (libcrypto inside
// the library keeps state per thread and per load).
#include "device/cryp_api.h"
#include "devicecore/certificate.h"
#include "devicecore/result_codes.h"
#include "temp_token.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#endif

namespace varnotte::softdevice::testing {

using namespace varnotte::devicecore;
namespace {

const char kProvider[] = "MIRVO CSP V1.0";
constexpr int kThreads = 8;
constexpr int kRounds = 12;
constexpr int kWarmUpRounds = 3;
constexpr size_t kMaxGrowthPerRound = 128 * 1024;

std::string BuiltFile(const std::string& unixRelative, const std::string& windowsRelative) {
#ifdef _WIN32
    (void)unixRelative;
    std::string dir = VARNOTTE_BINARY_DIR;
    return (dir.rfind("/", 0) == 0 ? "Z:" + dir : dir) + windowsRelative;
#else
    (void)windowsRelative;
    return std::string(VARNOTTE_BINARY_DIR) + unixRelative;
#endif
}

void* Open(const std::string& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

bool Close(void* library) {
#ifdef _WIN32
    return FreeLibrary(static_cast<HMODULE>(library)) != 0;
#else
    return dlclose(library) == 0;
#endif
}

template <typename F> bool Bind(void* library, const char* name, F* f) {
#ifdef _WIN32
    FARPROC p = GetProcAddress(static_cast<HMODULE>(library), name);
#else
    void* p = dlsym(library, name);
#endif
    static_assert(sizeof *f == sizeof p, "function and object pointers differ in size");
    std::memcpy(f, &p, sizeof *f);
    return p != nullptr;
}

// Bytes the process holds: the heap in use natively, committed private memory under Windows
// (walked region by region: Wine reports no private usage in the process counters).
size_t MemoryInUse() {
#ifdef _WIN32
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
    }
    return total;
#else
    return mallinfo2().uordblks;
#endif
}

struct CCalls {
    decltype(&Crypt_OpenDevice) OpenDevice = nullptr;
    decltype(&Crypt_CloseDevice) CloseDevice = nullptr;
    decltype(&Crypt_Login) Login = nullptr;
    decltype(&Crypt_Logout) Logout = nullptr;
    decltype(&Crypt_SignData) SignData = nullptr;
    decltype(&Crypt_VerifySignedData) VerifySignedData = nullptr;
    decltype(&Crypt_ReadCert) ReadCert = nullptr;
    decltype(&Crypt_BinaryToBase64String) ToBase64 = nullptr;
    decltype(&GetCertInfo) CertInfo = nullptr;
};

// What one thread does with the loaded libraries, rounds times; false at the first call that
// does not give its usual result.
using CWork = bool (*)(const CCalls& calls, int rounds);

bool SignAndVerify(const CCalls& c, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        CRYP_HANDLE h = 0;
        const unsigned char data[] = "invoice text";
        unsigned char signature[512];
        int32_t size = sizeof signature;
        char base64[1024];
        int32_t textSize = sizeof base64;
        unsigned char cert[8192];
        int32_t certSize = sizeof cert;
        int32_t reserved = 0;
        char subject[512];
        int32_t subjectSize = sizeof subject;
        const int32_t n = sizeof data - 1;
        bool ok = c.OpenDevice(&h, "", kProvider, 1, 0) == 0 && c.Login(h, kTestPin) == 0 &&
                  c.SignData(h, data, n, 6, 0, 0, signature, &size) == 0 &&
                  c.ReadCert(h, 2, cert, &certSize) == 0 &&
                  c.VerifySignedData(h, signature, size, 0, data, n, cert, certSize) == 0 &&
                  c.CertInfo(certSize, cert, kItemSubject, &reserved, &subjectSize, subject) == 0 &&
                  c.ToBase64(signature, size, 64, base64, &textSize) == 0;
        if (h != 0) {
            c.Logout(h);
            c.CloseDevice(h);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The PKCS#11 bridge over the recording fake module, which holds no key: the connection, the
// login and the library's own conversions.
bool ConnectAndConvert(const CCalls& c, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        CRYP_HANDLE h = 0;
        const unsigned char data[] = "invoice text";
        char base64[64];
        int32_t textSize = sizeof base64;
        bool ok = c.OpenDevice(&h, "", kProvider, 1, 0) == 0 && c.Login(h, kTestPin) == 0 &&
                  c.ToBase64(data, sizeof data - 1, 64, base64, &textSize) == 0;
        if (h != 0) {
            c.Logout(h);
            c.CloseDevice(h);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

struct CLibrarySet {
    const char* name;
    std::vector<std::string> paths; // CRYP_API first
    CWork work;
};

// Loads the set, runs kThreads threads that end one after another, unloads the set.
bool RunRound(const CLibrarySet& set, std::string* failure) {
    std::vector<void*> libraries;
    for (const std::string& path : set.paths) {
        libraries.push_back(Open(path));
        if (libraries.back() == nullptr) {
            *failure = "cannot load " + path;
            return false;
        }
    }
    CCalls c;
    bool bound = Bind(libraries[0], "Crypt_OpenDevice", &c.OpenDevice) &&
                 Bind(libraries[0], "Crypt_CloseDevice", &c.CloseDevice) &&
                 Bind(libraries[0], "Crypt_Login", &c.Login) &&
                 Bind(libraries[0], "Crypt_Logout", &c.Logout) &&
                 Bind(libraries[0], "Crypt_SignData", &c.SignData) &&
                 Bind(libraries[0], "Crypt_VerifySignedData", &c.VerifySignedData) &&
                 Bind(libraries[0], "Crypt_ReadCert", &c.ReadCert) &&
                 Bind(libraries[0], "Crypt_BinaryToBase64String", &c.ToBase64) &&
                 (libraries.size() < 2 || Bind(libraries[1], "GetCertInfo", &c.CertInfo));
    if (!bound) {
        *failure = "missing export";
        return false;
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t makes t + 1 calls: the first ends while the last has most of its work ahead.
        threads.emplace_back([&, t] {
            if (!set.work(c, t + 1)) {
                ++failed;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    bool closed = true;
    for (auto it = libraries.rbegin(); it != libraries.rend(); ++it) {
        closed = Close(*it) && closed;
    }
    if (failed != 0 || !closed) {
        *failure = std::to_string(failed.load()) + " threads failed" +
                   (closed ? std::string() : ", unloading failed");
        return false;
    }
    return true;
}

class DllCycleTest : public ::testing::TestWithParam<CLibrarySet> {};

TEST_P(DllCycleTest, LoadsSignsAndUnloadsFromManyThreadsWithoutGrowing) {
    CTempToken token;
    ASSERT_EQ(token.provisionResult, kOk);
    SetEnv("VARNOTTE_PKCS11_MODULE",
           BuiltFile("/tests/p11device/libfake_pkcs11.so", "/tests/p11device/fake_pkcs11.dll"));
    std::vector<size_t> used;
    for (int round = 0; round < kRounds; ++round) {
        std::string failure;
        ASSERT_TRUE(RunRound(GetParam(), &failure)) << "round " << round << ": " << failure;
        used.push_back(MemoryInUse());
    }
    std::string figures;
    for (size_t u : used) {
        figures += std::to_string(u / 1024) + " ";
    }
    std::printf("KiB in use after each round: %s\n", figures.c_str());
    // A leak of libcrypto's state per load or per thread grows by hundreds of KiB a round;
    // after the warm-up, what remains is noise of the heap and of the thread stacks.
    size_t settled = used[kWarmUpRounds - 1];
    size_t perRound = (used.back() - std::min(used.back(), settled)) / (kRounds - kWarmUpRounds);
    EXPECT_LT(perRound, kMaxGrowthPerRound) << "KiB in use after each round: " << figures;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, DllCycleTest,
    ::testing::Values(
        CLibrarySet{"SoftwareDevice",
                    {BuiltFile("/softdevice/libCRYP_API.so", "/softdevice/CRYP_API.dll"),
                     BuiltFile("/softdevice/libdecodecert.so", "/softdevice/decodecert.dll")},
                    SignAndVerify},
        CLibrarySet{"Pkcs11Bridge",
                    {BuiltFile("/p11device/libCRYP_API.so", "/p11device/CRYP_API.dll")},
                    ConnectAndConvert}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace varnotte::softdevice::testing
