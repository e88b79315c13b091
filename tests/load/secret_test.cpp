// The private scalar outside secure memory: a child process signs through the module with a
// token of a known key, then stops; the parent reads every writable mapping of the child
// (/proc/PID/mem) and looks for the scalar in both byte orders (big-endian as stored, and
// reversed as libgcrypt keeps its limbs). The expected value exists only masked, in the parent
// as in the child, so the scan can never find a copy of its own.
#include "devicecore/certificate.h"
#include "devicecore/ec_key.h"
#include "devicecore/result_codes.h"
#include "softdevice/key_wrap.h"
#include "softdevice/token.h"
#include "softdevice/token_install.h"
#include "temp_token.h"
#include "varnotte.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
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

// Builds the token of the test key in folder; run in a process of its own, since building it
// handles the scalar outside the code under test.
int32_t ProvisionKnownKey(const std::string& folder) {
    softdevice::CSecureBuffer d(32);
    if (!d.IsValid()) {
        return softdevice::kOutOfSecureMemory;
    }
    for (size_t i = 0; i < 32; ++i) {
        d.Data()[i] = kMaskedScalar[i] ^ kMask[i];
    }
    std::vector<uint8_t> q;
    int32_t r = softdevice::PublicKeyOf(softdevice::kEcdsaP256Scheme, d, &q);
    softdevice::CCertificateRequest request;
    request.subjectUtf8 = "CN=Known Test Key";
    request.serial = {0x42, 0x01};
    request.notBefore = std::time(nullptr);
    request.notAfter = request.notBefore + 86400;
    softdevice::CTokenImage image;
    image.provider = "MIRVO CSP V1.0";
    if (r == 0) {
        r = softdevice::BuildSelfSignedCertificate(request, d, q, &image.cert);
    }
    if (r == 0) {
        r = softdevice::WrapKey(d, kTestPin, softdevice::testing::kTestIterations,
                                softdevice::Sha256Of(image.cert), &image.key);
    }
    softdevice::CPinState state{5, 5};
    return r == 0 ? softdevice::InstallToken(folder, image, state, true, nullptr) : r;
}

struct CHit {
    std::string mapping;
    bool reversed;
};

bool MatchesMasked(const uint8_t* p, bool reversed) {
    for (size_t j = 0; j < 32; ++j) {
        uint8_t b = p[reversed ? 31 - j : j];
        if ((b ^ kMask[j]) != kMaskedScalar[j]) {
            return false;
        }
    }
    return true;
}

// Every place in the process's writable memory that holds the scalar. Read in pieces that
// overlap by 31 bytes into one buffer, wiped at the end: a later child forked from this
// process must not inherit what this one read.
std::vector<CHit> ScanWritableMemory(pid_t pid) {
    std::vector<CHit> hits;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    EXPECT_GE(mem, 0) << "cannot read the child's memory";
    const uint8_t first = kMaskedScalar[0] ^ kMask[0];
    const uint8_t last = kMaskedScalar[31] ^ kMask[31];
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
                // The unmasked first and last bytes are single bytes: no copy of the key.
                if ((bytes[i] == first && MatchesMasked(&bytes[i], false)) ||
                    (bytes[i] == last && MatchesMasked(&bytes[i], true))) {
                    hits.push_back({name.empty() ? range : name, bytes[i] != first});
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

// Runs step in a child, which then waits; returns what the parent finds in its memory.
template <typename F> std::vector<CHit> HitsAfter(F step) {
    int ready[2];
    int release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        char status = step() ? 'y' : 'n';
        (void)!write(ready[1], &status, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char status = 'n';
    EXPECT_EQ(read(ready[0], &status, 1), 1);
    EXPECT_EQ(status, 'y') << "the child's step failed";
    std::vector<CHit> hits = ScanWritableMemory(child);
    close(release[1]);
    close(ready[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return hits;
}

std::string Describe(const std::vector<CHit>& hits) {
    std::string text;
    for (const CHit& hit : hits) {
        text += hit.mapping + (hit.reversed ? " (reversed)" : " (big-endian)") + "; ";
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
            _exit(ProvisionKnownKey(token_.Folder()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    CTempToken token_{false};
};

// The scan sees the heap, the stack and the secure pool, in both orders.
TEST_F(SecretMemoryTest, ScanFindsPlantedCopies) {
    std::vector<CHit> hits = HitsAfter([] {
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
    bool (*run)();
};

class SecretAfterCallTest : public SecretMemoryTest,
                            public ::testing::WithParamInterface<CSignStep> {};

TEST_P(SecretAfterCallTest, NoCopyOfTheScalarOutlivesTheCall) {
    std::vector<CHit> hits = HitsAfter(GetParam().run);
    EXPECT_TRUE(hits.empty()) << Describe(hits);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SecretAfterCallTest,
    ::testing::Values(CSignStep{"SignDataEX",
                                [] {
                                    char signature[8192] = {};
                                    char message[257] = {};
                                    return SignDataEX(kTestPin, "data", signature, message) == 0 &&
                                           VerifySignDataEX(signature, "data", message) == 0;
                                }},
                      CSignStep{"SignDataEXTwice",
                                [] {
                                    char signature[8192] = {};
                                    char message[257] = {};
                                    return SignDataEX(kTestPin, "one", signature, message) == 0 &&
                                           SignDataEX(kTestPin, "two", signature, message) == 0;
                                }},
                      CSignStep{"VerifyPasswordEX",
                                [] {
                                    char message[257] = {};
                                    return VerifyPasswordEX(kTestPin, message) == 0;
                                }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace varnotte::testing
