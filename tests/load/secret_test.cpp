// The private scalar and the signing nonce outside secure memory: a child process signs through
// the module with a token of a known key, then stops; the parent reads every writable mapping
// of the child (/proc/PID/mem) and looks for the scalar and for the nonce of each signature in
// both byte orders (big-endian as stored, and reversed as a big-number library keeps its
// limbs). The expected values exist only masked, in the parent as in the child, so the scan
// can never find a copy of its own; the nonce is recovered from r, s, d and e by a process of
// its own, which hands it over masked.
#include "devicecore/base64.h"
#include "devicecore/certificate.h"
#include "devicecore/ec_key.h"
#include "devicecore/key_algorithm.h"
#include "devicecore/result_codes.h"
#include "devicecore/sm2_key.h"
#include "softdevice/key_wrap.h"
#include "softdevice/token.h"
#include "softdevice/token_install.h"
#include "temp_token.h"
#include "varnotte.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varnotte::testing {
namespace {

using softdevice::testing::CTempToken;
using softdevice::testing::kTestPin;

using CScalar = std::array<uint8_t, 32>;

// The test key d XOR kMask, and kMask.
const CScalar kMaskedScalar = {0x27, 0x73, 0x52, 0x8C, 0x20, 0x44, 0x62, 0x9E, 0x6E, 0xAC, 0xEB,
                               0x60, 0x8A, 0x4B, 0x0E, 0x66, 0x80, 0xA6, 0x7C, 0x1A, 0xB5, 0x80,
                               0x70, 0xAB, 0x85, 0x65, 0xA2, 0xD6, 0x4C, 0xBB, 0x1C, 0x70};
const CScalar kMask = {0x6C, 0x98, 0x12, 0x2D, 0x93, 0xAF, 0xC1, 0xFF, 0x76, 0xA1, 0x85,
                       0x24, 0x64, 0x10, 0x7C, 0x10, 0x74, 0x59, 0xB3, 0x3A, 0x59, 0x4E,
                       0x29, 0xFE, 0x31, 0xEA, 0xAA, 0x88, 0x39, 0x71, 0xE5, 0xA9};

using softdevice::CKeyAlgorithm;

// Builds the token of the test key on the algorithm's curve in folder; run in a process of its
// own, since building it handles the scalar outside the code under test.
int32_t ProvisionKnownKey(const std::string& folder, CKeyAlgorithm algorithm) {
    softdevice::CSecureBuffer d(32);
    if (!d.IsValid()) {
        return softdevice::kOutOfSecureMemory;
    }
    for (size_t i = 0; i < 32; ++i) {
        d.Data()[i] = kMaskedScalar[i] ^ kMask[i];
    }
    std::vector<uint8_t> q;
    const bool sm2 = algorithm == CKeyAlgorithm::kSm2;
    int32_t r =
        softdevice::PublicKeyOf(sm2 ? softdevice::kSm2Scheme : softdevice::kEcdsaP256Scheme, d, &q);
    softdevice::CCertificateRequest request;
    request.subjectUtf8 = "CN=Known Test Key";
    request.serial = {0x42, 0x01};
    request.notBefore = std::time(nullptr);
    request.notAfter = request.notBefore + 86400;
    softdevice::CTokenImage image;
    image.provider = "MIRVO CSP V1.0";
    image.algorithm = algorithm;
    if (r == 0) {
        r = softdevice::BuildCertificateFor(algorithm, request, d, q, &image.cert);
    }
    if (r == 0) {
        r = softdevice::WrapKey(d, kTestPin, softdevice::testing::kTestIterations,
                                softdevice::Sha256Of(image.cert), &image.key);
    }
    softdevice::CPinState state{5, 5};
    return r == 0 ? softdevice::InstallToken(folder, image, state, true, nullptr) : r;
}

// A secret as the test holds it: masked.
struct CSecret {
    std::string name;
    CScalar masked;
};

struct CHit {
    std::string secret;
    std::string mapping;
    bool reversed;
};

bool MatchesMasked(const uint8_t* p, const CScalar& masked, bool reversed) {
    for (size_t j = 0; j < 32; ++j) {
        uint8_t b = p[reversed ? 31 - j : j];
        if ((b ^ kMask[j]) != masked[j]) {
            return false;
        }
    }
    return true;
}

// Every place in the process's writable memory that holds one of the secrets. Read in pieces
// that overlap by 31 bytes into one buffer, wiped at the end: a later child forked from this
// process must not inherit what this one read.
std::vector<CHit> ScanWritableMemory(pid_t pid, const std::vector<CSecret>& secrets) {
    std::vector<CHit> hits;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    EXPECT_GE(mem, 0) << "cannot read the child's memory";
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> bytes(kPiece + 31);
    std::string line;
    while (mem >= 0 && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (perms.size() < 2 || perms[1] != 'w' || name == "[vvar]") {
            continue;
        }
        unsigned long from = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
        unsigned long to = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
        for (unsigned long at = from; at < to; at += kPiece) {
            size_t want = std::min<unsigned long>(kPiece + 31, to - at);
            ssize_t got = pread(mem, bytes.data(), want, static_cast<off_t>(at));
            for (size_t i = 0; got >= 32 && i + 32 <= static_cast<size_t>(got) && i < kPiece; ++i) {
                for (const CSecret& secret : secrets) {
                    // The unmasked first and last bytes are single bytes: no copy of a secret.
                    const uint8_t first = secret.masked[0] ^ kMask[0];
                    const uint8_t last = secret.masked[31] ^ kMask[31];
                    bool forward =
                        bytes[i] == first && MatchesMasked(&bytes[i], secret.masked, false);
                    if (forward ||
                        (bytes[i] == last && MatchesMasked(&bytes[i], secret.masked, true))) {
                        hits.push_back({secret.name, name.empty() ? range : name, !forward});
                    }
                }
            }
        }
    }
    volatile uint8_t* wipe = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) {
        wipe[i] = 0;
    }
    if (mem >= 0) {
        close(mem);
    }
    return hits;
}

// What a step signed: the message and the module's Base64 signature of each call.
using CSigned = std::vector<std::pair<std::string, std::string>>;

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The nonce k of a signature by the test key, masked. ECDSA P-256: k = s^-1 (e + r d), checked
// by r = x(k G); SM2: k = s + (r + s) d, checked by r = e + x(k G) (mod n). Run in a process
// of its own, so that the unmasked values never exist in this one (whose memory later children
// inherit). False when the signature is not one of the test key.
bool MaskedNonce(CKeyAlgorithm algorithm, const std::string& message, const std::string& base64,
                 CScalar* masked) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::vector<uint8_t> der;
        CScalar k{};
        bool ok = softdevice::Base64Decode(base64.data(), base64.size(), &der) == 0;
        const unsigned char* p = der.data();
        ECDSA_SIG* sig = ok ? d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())) : nullptr;
        const bool sm2 = algorithm == CKeyAlgorithm::kSm2;
        EC_GROUP* group = EC_GROUP_new_by_curve_name(sm2 ? NID_sm2 : NID_X9_62_prime256v1);
        BN_CTX* bn = BN_CTX_new();
        BIGNUM* d = BN_new();
        BIGNUM* e = BN_new();
        BIGNUM* t = BN_new();
        BIGNUM* x = BN_new();
        EC_POINT* point = group != nullptr ? EC_POINT_new(group) : nullptr;
        uint8_t bytes[32];
        for (size_t i = 0; i < 32; ++i) {
            bytes[i] = kMaskedScalar[i] ^ kMask[i];
        }
        uint8_t digest[32];
        if (sm2) {
            softdevice::CSecureBuffer scalar(32);
            std::vector<uint8_t> q;
            ok = ok && scalar.IsValid();
            if (ok) {
                std::copy(bytes, bytes + 32, scalar.Data());
                ok = softdevice::PublicKeyOf(softdevice::kSm2Scheme, scalar, &q) == 0 &&
                     softdevice::Sm2MessageDigest(q, softdevice::kSm2DefaultUserId,
                                                  reinterpret_cast<const uint8_t*>(message.data()),
                                                  message.size(), digest);
            }
        } else {
            SHA256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
        }
        ok = ok && sig != nullptr && point != nullptr && BN_bin2bn(bytes, 32, d) != nullptr &&
             BN_bin2bn(digest, 32, e) != nullptr;
        if (ok) {
            const BIGNUM* r = ECDSA_SIG_get0_r(sig);
            const BIGNUM* s = ECDSA_SIG_get0_s(sig);
            const BIGNUM* n = EC_GROUP_get0_order(group);
            if (sm2) {
                ok = BN_mod_add(t, r, s, n, bn) == 1 && BN_mod_mul(t, t, d, n, bn) == 1 &&
                     BN_mod_add(t, t, s, n, bn) == 1;
            } else {
                ok = BN_mod_mul(t, r, d, n, bn) == 1 && BN_mod_add(t, t, e, n, bn) == 1 &&
                     BN_mod_inverse(x, s, n, bn) != nullptr && BN_mod_mul(t, t, x, n, bn) == 1;
            }
            // The check: x(k G) is r (ECDSA) or r - e (SM2).
            BIGNUM* expected = BN_new();
            ok = ok && expected != nullptr &&
                 (sm2 ? BN_mod_sub(expected, r, e, n, bn) == 1 : BN_copy(expected, r) != nullptr) &&
                 EC_POINT_mul(group, point, t, nullptr, nullptr, bn) == 1 &&
                 BN_bn2binpad(t, k.data(), 32) == 32 &&
                 EC_POINT_get_affine_coordinates(group, point, x, nullptr, bn) == 1 &&
                 BN_nnmod(x, x, n, bn) == 1 && BN_cmp(x, expected) == 0;
            BN_free(expected);
        }
        for (size_t i = 0; i < 32; ++i) {
            k[i] ^= kMask[i];
        }
        std::string reply = ok ? std::string(k.begin(), k.end()) : std::string();
        (void)WriteAll(out[1], reply);
        _exit(0);
    }
    close(out[1]);
    std::string reply = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (reply.size() != 32) {
        return false;
    }
    std::copy(reply.begin(), reply.end(), masked->begin());
    return true;
}

// Runs step in a child, which then waits; returns what the parent finds in its memory: the
// scalar, and the nonce of every signature the step made.
template <typename F>
std::vector<CHit> HitsAfter(F step, CKeyAlgorithm algorithm = CKeyAlgorithm::kP256) {
    int ready[2];
    int release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        CSigned made;
        std::string report = step(&made) ? "y" : "n";
        for (const auto& [message, signature] : made) {
            report += message + "\t" + signature + "\n";
        }
        (void)WriteAll(ready[1], std::to_string(report.size()) + "\n" + report);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    // The report's length first: the child stays alive, so its end of the pipe stays open.
    std::string head;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        head += c;
    }
    std::string report;
    size_t want = head.empty() ? 0 : std::stoul(head);
    while (report.size() < want) {
        char buffer[4096];
        ssize_t n = read(ready[0], buffer, std::min(sizeof buffer, want - report.size()));
        if (n <= 0) {
            break;
        }
        report.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(report.substr(0, 1), "y") << "the child's step failed";
    std::vector<CSecret> secrets = {{"scalar", kMaskedScalar}};
    std::istringstream lines(report.size() > 1 ? report.substr(1) : std::string());
    for (std::string line; std::getline(lines, line);) {
        CSecret nonce{"nonce of signature " + std::to_string(secrets.size()), {}};
        size_t tab = line.find('\t');
        EXPECT_TRUE(tab != std::string::npos && MaskedNonce(algorithm, line.substr(0, tab),
                                                            line.substr(tab + 1), &nonce.masked))
            << "no nonce of the test key in " << line;
        secrets.push_back(nonce);
    }
    std::vector<CHit> hits = ScanWritableMemory(child, secrets);
    close(release[1]);
    close(ready[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return hits;
}

std::string Describe(const std::vector<CHit>& hits) {
    std::string text;
    for (const CHit& hit : hits) {
        text += hit.secret + " in " + hit.mapping +
                (hit.reversed ? " (reversed)" : " (big-endian)") + "; ";
    }
    return text;
}

class SecretMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Terabytes of shadow mappings, and a quarantine that keeps freed blocks by design:
        // not the memory of a shipped build.
        GTEST_SKIP() << "not under AddressSanitizer";
#endif
        pid_t child = fork();
        if (child == 0) {
            _exit(ProvisionKnownKey(token_.Folder(), Algorithm()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    virtual CKeyAlgorithm Algorithm() const { return CKeyAlgorithm::kP256; }

    CTempToken token_{false};
};

// The scan sees the heap, the stack and the secure pool, in both orders.
TEST_F(SecretMemoryTest, ScanFindsPlantedCopies) {
    std::vector<CHit> hits = HitsAfter([](CSigned*) {
        volatile uint8_t onStack[32];
        std::vector<uint8_t>* onHeap = new std::vector<uint8_t>(32);
        softdevice::CSecureBuffer* secure = new softdevice::CSecureBuffer(32);
        for (size_t i = 0; i < 32; ++i) {
            uint8_t b = kMaskedScalar[i] ^ kMask[i];
            onStack[31 - i] = b;
            (*onHeap)[i] = b;
            secure->Data()[i] = b;
        }
        return onStack[0] != 0 || onHeap->empty();
    });
    EXPECT_EQ(hits.size(), 3u) << Describe(hits);
    bool sawReversed = false;
    for (const CHit& hit : hits) {
        sawReversed = sawReversed || hit.reversed;
    }
    EXPECT_TRUE(sawReversed);
}

struct CSignStep {
    const char* name;
    bool (*run)(CSigned* made);
    CKeyAlgorithm algorithm = CKeyAlgorithm::kP256;
};

// Signs the message through the module and keeps what it signed.
bool SignThroughModule(const char* message, CSigned* made) {
    char signature[8192] = {};
    char text[257] = {};
    if (SignDataEX(kTestPin, message, signature, text) != 0) {
        return false;
    }
    made->emplace_back(message, signature);
    return true;
}

class SecretAfterCallTest : public SecretMemoryTest,
                            public ::testing::WithParamInterface<CSignStep> {
  protected:
    CKeyAlgorithm Algorithm() const override { return GetParam().algorithm; }
};

TEST_P(SecretAfterCallTest, NoCopyOfTheScalarOrNonceOutlivesTheCall) {
    std::vector<CHit> hits = HitsAfter(GetParam().run, GetParam().algorithm);
    EXPECT_TRUE(hits.empty()) << Describe(hits);
}

INSTANTIATE_TEST_SUITE_P(Calls, SecretAfterCallTest,
                         ::testing::Values(CSignStep{"SignDataEX",
                                                     [](CSigned* made) {
                                                         char message[257] = {};
                                                         return SignThroughModule("data", made) &&
                                                                VerifySignDataEX(
                                                                    made->back().second.c_str(),
                                                                    "data", message) == 0;
                                                     }},
                                           CSignStep{"SignDataEXTwice",
                                                     [](CSigned* made) {
                                                         return SignThroughModule("one", made) &&
                                                                SignThroughModule("two", made);
                                                     }},
                                           CSignStep{"VerifyPasswordEX",
                                                     [](CSigned*) {
                                                         char message[257] = {};
                                                         return VerifyPasswordEX(kTestPin,
                                                                                 message) == 0;
                                                     }},
                                           CSignStep{"Sm2SignDataEXTwice",
                                                     [](CSigned* made) {
                                                         return SignThroughModule("one", made) &&
                                                                SignThroughModule("two", made);
                                                     },
                                                     CKeyAlgorithm::kSm2}),
                         [](const auto& row) { return std::string(row.param.name); });

// The same scan against the 32-bit build under Wine. A Windows program there is a Linux
// process (Wine's preloader running it), so its memory reads as any other's: the host signs
// through Varnotte.dll and CRYP_API.dll, says what it signed, and waits while it is scanned.
// Needs the Windows build beside the native one (build/win32) and wine; skipped otherwise.
struct CWineRow {
    const char* name;
    CKeyAlgorithm algorithm;
    bool plants; // the host keeps a copy of the scalar: the scan must find it
};

class SecretUnderWineTest : public SecretMemoryTest,
                            public ::testing::WithParamInterface<CWineRow> {
  protected:
    CKeyAlgorithm Algorithm() const override { return GetParam().algorithm; }
    bool Plants() const { return GetParam().plants; }
};

// The processes whose command line holds the marker: Wine's launcher may run the host under
// another process id than the one it was started as.
std::vector<pid_t> HostProcesses(const std::string& marker) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(cmdline)), {});
        if (text.find(marker) != std::string::npos) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

TEST_P(SecretUnderWineTest, NoCopyOfTheScalarOrNonceOutlivesTheCall) {
    const std::string root = VARNOTTE_SOURCE_DIR;
    const std::string host = root + "/build/win32/tests/load/secret_host.exe";
    if (!std::filesystem::exists(host) || std::system("command -v wine >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no Windows build of the host (" << host << ") or no wine";
    }
    // The first message names this test's host among others that may run at the same time.
    const std::string first = "one-" + std::to_string(getpid()) + "-" + GetParam().name;
    int toHost[2];
    int fromHost[2];
    ASSERT_EQ(pipe(toHost), 0);
    ASSERT_EQ(pipe(fromHost), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(toHost[0], 0);
        dup2(fromHost[1], 1);
        close(toHost[1]);
        close(fromHost[0]);
        if (std::getenv("WINEPREFIX") == nullptr) {
            setenv("WINEPREFIX", (root + "/build/wineprefix").c_str(), 1);
        }
        setenv("WINEARCH", "win32", 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("VARNOTTE_PIN", kTestPin, 1);
        if (Plants()) {
            std::string masked;
            std::string mask;
            char hex[3];
            for (size_t i = 0; i < 32; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", kMaskedScalar[i]);
                masked += hex;
                std::snprintf(hex, sizeof hex, "%02x", kMask[i]);
                mask += hex;
            }
            execlp("wine", "wine", host.c_str(), "--plant", masked.c_str(), mask.c_str(),
                   first.c_str(), "two", static_cast<char*>(nullptr));
        }
        execlp("wine", "wine", host.c_str(), first.c_str(), "two", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toHost[0]);
    close(fromHost[1]);
    // Lines until "ready", within two minutes (a first Wine start makes its prefix).
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (output.find("ready\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fromHost[0], POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char buffer[4096];
            ssize_t n = read(fromHost[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // The Windows C runtime ends its text lines with CR LF.
                if (buffer[i] != '\r') {
                    output += buffer[i];
                }
            }
        }
    }
    std::vector<CSecret> secrets = {{"scalar", kMaskedScalar}};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line) && line != "ready";) {
        CSecret nonce{"nonce of signature " + std::to_string(secrets.size()), {}};
        size_t tab = line.find('\t');
        EXPECT_TRUE(tab != std::string::npos &&
                    MaskedNonce(GetParam().algorithm, line.substr(0, tab), line.substr(tab + 1),
                                &nonce.masked))
            << "no nonce of the test key in " << line;
        secrets.push_back(nonce);
    }
    std::vector<CHit> hits;
    std::vector<pid_t> processes;
    if (output.find("ready\n") != std::string::npos) {
        processes = HostProcesses(first);
        for (pid_t pid : processes) {
            std::vector<CHit> found = ScanWritableMemory(pid, secrets);
            hits.insert(hits.end(), found.begin(), found.end());
        }
    }
    close(toHost[1]);
    close(fromHost[0]);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        usleep(100 * 1000);
    }
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_NE(output.find("ready\n"), std::string::npos) << "the host said: " << output;
    EXPECT_EQ(secrets.size(), 3u) << output;
    EXPECT_FALSE(processes.empty());
    if (Plants()) {
        ASSERT_EQ(hits.size(), 1u) << Describe(hits);
        EXPECT_EQ(hits[0].secret, "scalar");
    } else {
        EXPECT_TRUE(hits.empty()) << Describe(hits);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, SecretUnderWineTest,
                         ::testing::Values(CWineRow{"PlantedCopyIsFound", CKeyAlgorithm::kP256,
                                                    true},
                                           CWineRow{"P256", CKeyAlgorithm::kP256, false},
                                           CWineRow{"Sm2", CKeyAlgorithm::kSm2, false}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace varnotte::testing
