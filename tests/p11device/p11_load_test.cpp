// Many SignEX calls at once through one SoftHSM2 token, from threads of one process (one login
// at a time, process-wide) and from several processes: every call returns 0 and every record
// reaches its invoice's log file whole, with a signature that verifies. The processes may reach
// the token by different paths (a link, the real path, p11-kit's proxy; with and without
// XDG_RUNTIME_DIR): they take turns all the same, since the lock is named by the token.
#include "device/cryp_api.h"
#include "load/load_support.h"
#include "softhsm_token.h"
#include "temp_token.h"
#include "varnotte.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace varnotte::testing {
namespace {

using p11device::testing::CSoftHsm;
using p11device::testing::kSoftHsmModule;
using p11device::testing::kUserPin;
using softdevice::testing::SetEnv;
using softdevice::testing::UnsetEnv;

const char kProxyModule[] = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";

// One worker's way to the token: the module's path and the variables that differ.
struct CWorkerSetting {
    std::string module;
    std::vector<std::pair<std::string, std::string>> variables; // an empty value: unset
};

class P11LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hsm_.AddToken("varnotte-load"));
        ASSERT_EQ(hsm_.AddKey("varnotte-load"), 0);
        SetEnv("VARNOTTE_PIN", kUserPin);
    }

    void RunWorkers(int processes, int threads, int calls, const CInvoiceFile& invoice) {
        std::vector<pid_t> pids;
        for (int p = 0; p < processes; ++p) {
            pids.push_back(Start(host_.Worker(),
                                 {std::to_string(threads), std::to_string(calls), invoice.path}));
        }
        for (pid_t pid : pids) {
            EXPECT_EQ(WaitExit(pid), 0) << "a worker saw a failed call or crashed";
        }
    }

    void ExpectRecords(const CInvoiceFile& invoice, std::size_t expected) {
        const CRecordScan scan =
            ScanRecords(ReadFileBytes(host_.SignLogFile(invoice.facts)), invoice);
        EXPECT_TRUE(scan.isClean);
        EXPECT_EQ(scan.wholeRecords, expected);
        char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = {};
        for (std::size_t i = 0; i < scan.signatures.size(); i += 37) {
            EXPECT_EQ(VerifySignDataEX(scan.signatures[i].c_str(), invoice.facts.signText.c_str(),
                                       errorMsg),
                      0)
                << "record " << i << ": " << errorMsg;
        }
    }

    // Starts one worker per setting at once, each with its own environment.
    void RunWorkersWith(const std::vector<CWorkerSetting>& settings, int calls,
                        const CInvoiceFile& invoice) {
        std::vector<pid_t> pids;
        for (const CWorkerSetting& setting : settings) {
            std::vector<std::pair<std::string, std::string>> saved;
            auto set = [&](const std::string& name, const std::string& value) {
                const char* old = std::getenv(name.c_str());
                saved.emplace_back(name, old != nullptr ? old : "");
                if (value.empty()) {
                    UnsetEnv(name.c_str());
                } else {
                    SetEnv(name.c_str(), value);
                }
            };
            set("VARNOTTE_PKCS11_MODULE", setting.module);
            for (const auto& variable : setting.variables) {
                set(variable.first, variable.second);
            }
            pids.push_back(Start(host_.Worker(), {"1", std::to_string(calls), invoice.path}));
            for (auto at = saved.rbegin(); at != saved.rend(); ++at) {
                if (at->second.empty()) {
                    UnsetEnv(at->first.c_str());
                } else {
                    SetEnv(at->first.c_str(), at->second);
                }
            }
        }
        for (size_t i = 0; i < pids.size(); ++i) {
            EXPECT_EQ(WaitExit(pids[i]), 0)
                << "the worker through " << settings[i].module << " saw a failed call";
        }
    }

    // A symbolic link to SoftHSM2 in the test's folder.
    std::string ModuleLink() {
        const std::string link = hsm_.Folder() + "/libsofthsm2-link.so";
        std::filesystem::create_symlink(kSoftHsmModule, link);
        return link;
    }

    CSoftHsm hsm_;
    CLogHost host_;
};

TEST_F(P11LoadTest, EightThreadsOfOneProcessLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("004");
    ASSERT_EQ(invoice.facts.result, 0);
    RunWorkers(1, 8, 50, invoice);
    ExpectRecords(invoice, 8 * 50);
}

TEST_F(P11LoadTest, FourProcessesLeaveEveryRecordWhole) {
    const CInvoiceFile invoice = LoadExample("009");
    ASSERT_EQ(invoice.facts.result, 0);
    RunWorkers(4, 1, 50, invoice);
    ExpectRecords(invoice, 4 * 50);
}

// The module by a link and by its real path, with XDG_RUNTIME_DIR and TMPDIR set, unset or
// elsewhere (a login shell, cron, sudo, a service): the token's file is rewritten at every
// login, and a process that did not take its turn read it half-made (2705 no token, 2706 an
// empty label, 2773) in up to 13 % of such calls.
TEST_F(P11LoadTest, ProcessesByALinkAndByTheRealPathTakeTurns) {
    const CInvoiceFile invoice = LoadExample("004");
    ASSERT_EQ(invoice.facts.result, 0);
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-load");
    const std::string link = ModuleLink();
    const std::string runtime = hsm_.Folder() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::vector<CWorkerSetting> settings = {
        {kSoftHsmModule, {{"XDG_RUNTIME_DIR", runtime}}},
        {link, {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", hsm_.Folder()}}},
        {link, {{"XDG_RUNTIME_DIR", runtime}}},
        {kSoftHsmModule, {{"XDG_RUNTIME_DIR", ""}}},
    };
    RunWorkersWith(settings, 250, invoice);
    ExpectRecords(invoice, settings.size() * 250);
}

// A module with a file store reads its tokens when it starts: a process that started while
// another rewrote the token file at a login never saw the token (every call 2705 after a 2 s
// wait). Here process after process starts while a worker signs without a pause.
TEST_F(P11LoadTest, ProcessesThatStartWhileAnotherSignsFindTheToken) {
    const CInvoiceFile invoice = LoadExample("004");
    ASSERT_EQ(invoice.facts.result, 0);
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-load");
    SetEnv("VARNOTTE_PKCS11_MODULE", kSoftHsmModule);
    constexpr int kSigners = 2;
    constexpr int kSignerCalls = 500;
    std::vector<pid_t> signers;
    for (int i = 0; i < kSigners; ++i) {
        signers.push_back(Start(host_.Worker(), {"1", std::to_string(kSignerCalls), invoice.path}));
    }
    // Four at a time, each signing once.
    constexpr int kRounds = 20;
    constexpr int kAtOnce = 4;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> starts;
        for (int i = 0; i < kAtOnce; ++i) {
            starts.push_back(Start(host_.Worker(), {"1", "1", invoice.path}));
        }
        for (pid_t pid : starts) {
            failed += WaitExit(pid) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(failed, 0) << "processes that found no token";
    for (pid_t pid : signers) {
        EXPECT_EQ(WaitExit(pid), 0);
    }
    ExpectRecords(invoice, kSigners * kSignerCalls + kRounds * kAtOnce);
}

// p11-kit's proxy module and the module itself, by a link too. As root p11-kit reads no user
// configuration: Debian's softhsm2 package gives the proxy its module file, and SOFTHSM2_CONF
// (set by the fixture) names the test's tokens; no system configuration is changed. The TPM
// module that the proxy also loads finds no TPM: kept quiet.
TEST_F(P11LoadTest, ProcessesThroughP11KitsProxyAndDirectlyTakeTurns) {
    struct stat st {};
    if (stat(kProxyModule, &st) != 0) {
        GTEST_SKIP() << kProxyModule << " is missing: install p11-kit-modules";
    }
    const CInvoiceFile invoice = LoadExample("009");
    ASSERT_EQ(invoice.facts.result, 0);
    SetEnv("VARNOTTE_PKCS11_TOKEN", "varnotte-load");
    const std::vector<std::pair<std::string, std::string>> quiet = {{"TSS2_LOG", "all+none"},
                                                                    {"TPM2_PKCS11_LOG_LEVEL", "0"}};
    const std::vector<CWorkerSetting> settings = {
        {kProxyModule, quiet},
        {kSoftHsmModule, {}},
        {kProxyModule, quiet},
        {ModuleLink(), {{"XDG_RUNTIME_DIR", ""}}},
    };
    RunWorkersWith(settings, 250, invoice);
    ExpectRecords(invoice, settings.size() * 250);
}

// The device library's calls from one process that reaches the token by two paths at once: two
// copies of the device library, each with its own CRYP_API.conf (the link, the real path), so
// that they share neither their module table nor their process-wide login; the token's lock
// alone keeps them apart (and apart from a worker process beside them).
TEST_F(P11LoadTest, OneProcessReachingTheTokenByTwoPathsSignsWithoutAFailure) {
    const std::string bridge = std::string(VARNOTTE_BINARY_DIR) + "/p11device/libCRYP_API.so";
    const std::string paths[2] = {ModuleLink(), kSoftHsmModule};
    struct CCopy {
        decltype(&Crypt_OpenDevice) open = nullptr;
        decltype(&Crypt_CloseDevice) close = nullptr;
        decltype(&Crypt_Login) login = nullptr;
        decltype(&Crypt_Logout) logout = nullptr;
        decltype(&Crypt_SignData) sign = nullptr;
    } copies[2];
    UnsetEnv("VARNOTTE_PKCS11_MODULE"); // each copy's file names its path
    for (int i = 0; i < 2; ++i) {
        const std::string folder = hsm_.Folder() + "/bridge" + std::to_string(i);
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(bridge, folder + "/libCRYP_API.so");
        FILE* conf = std::fopen((folder + "/CRYP_API.conf").c_str(), "w");
        ASSERT_NE(conf, nullptr);
        std::fprintf(conf, "module=%s\ntoken=varnotte-load\n", paths[i].c_str());
        std::fclose(conf);
        void* library = dlopen((folder + "/libCRYP_API.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto bind = [&](const char* name, auto* f) {
            void* p = dlsym(library, name);
            ASSERT_NE(p, nullptr) << name;
            std::memcpy(f, &p, sizeof p);
        };
        bind("Crypt_OpenDevice", &copies[i].open);
        bind("Crypt_CloseDevice", &copies[i].close);
        bind("Crypt_Login", &copies[i].login);
        bind("Crypt_Logout", &copies[i].logout);
        bind("Crypt_SignData", &copies[i].sign);
    }
    const CInvoiceFile invoice = LoadExample("009");
    SetEnv("VARNOTTE_PKCS11_MODULE", kSoftHsmModule);
    const pid_t worker = Start(host_.Worker(), {"1", "60", invoice.path});
    UnsetEnv("VARNOTTE_PKCS11_MODULE");
    std::atomic<int> failures{0};
    std::atomic<int32_t> firstFailure{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const CCopy& c = copies[t % 2];
            for (int call = 0; call < 40; ++call) {
                CRYP_HANDLE h = 0;
                int32_t r = c.open(&h, "", "MIRVO CSP V1.0", 1, 0);
                if (r == 0) {
                    r = c.login(h, kUserPin);
                    if (r == 0) {
                        unsigned char signature[512];
                        int32_t size = sizeof signature;
                        const unsigned char text[] = "two paths";
                        r = c.sign(h, text, 9, 6, 0, 0, signature, &size);
                        c.logout(h);
                    }
                    c.close(h);
                }
                if (r != 0) {
                    int32_t none = 0;
                    firstFailure.compare_exchange_strong(none, r);
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0) << "the first failed with " << firstFailure.load();
    EXPECT_EQ(WaitExit(worker), 0) << "the worker beside them saw a failed call";
}

} // namespace
} // namespace varnotte::testing
