// The software device end to end against its cryptographic limit, in one run:
//   limit of SignEX       = PBKDF2-SHA256 at the token's iteration count + one ECDSA P-256 sign
//   floor of SignEX       = our PBKDF2 (softdevice/pbkdf2_sha256.h) at that count + one bare
//                           OpenSSL sign (EVP_DigestSign, SHA-256, a key built once)
//   limit of VerifySignEX = one ECDSA P-256 verification + one certificate parse
// Each end-to-end benchmark reports overhead_pct: the share of its time above that limit
// (token files, handles, XML, sign text, Base64, log). Target: at most 5.
//
// The token is provisioned in a temporary folder with the default KDF cost.
#include "device/cryp_api.h"
#include "devicecore/certificate.h"
#include "devicecore/ec_key.h"
#include "invoice/invoice_inspect.h"
#include "invoice_004.h"
#include "softdevice/key_wrap.h"
#include "softdevice/pbkdf2_sha256.h"
#include "softdevice/provision.h"
#include "varnotte.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gcrypt.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <string>
#include <vector>

namespace {

using namespace varnotte::softdevice;
using namespace varnotte::devicecore;
using Clock = std::chrono::steady_clock;

const char kPin[] = "12345678";

// The typical type 004 invoice shared by the benchmarks, with the given signature.
std::string Invoice004(const std::string& signature) {
    varnotte::testing::Invoice004Options options;
    options.qmz = signature;
    return varnotte::testing::Invoice004(options);
}

// Its sign text: the bytes SignEX signs, for the data exports and the limits.
// Made at first use: at static initialisation the invoice code's own tables may not be built.
const std::string& SignText() {
    static const std::string text = varnotte::InspectInvoice(Invoice004("").c_str()).signText;
    return text;
}

struct CFixture {
    std::string folder;
    std::string cheapFolder; // the same kind of token with a KDF of one iteration
    std::vector<uint8_t> cert;
    uint32_t iterations = 0;
    CSecureBuffer privateKey;
    std::vector<uint8_t> publicKey;
};

CFixture& Fixture() {
    static CFixture f;
    return f;
}

void Pbkdf2Once(uint32_t iterations) {
    uint8_t salt[16] = {1};
    uint8_t key[32];
    gcry_kdf_derive(kPin, sizeof kPin - 1, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt, sizeof salt,
                    iterations, sizeof key, key);
    benchmark::DoNotOptimize(key);
}

// As the device derives: into secure memory, which makes libgcrypt keep its HMAC state there
// too (measured about 20 % slower than the plain call).
void Pbkdf2SecureOnce(uint32_t iterations) {
    uint8_t salt[16] = {1};
    CSecureBuffer key(32);
    gcry_kdf_derive(kPin, sizeof kPin - 1, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt, sizeof salt,
                    iterations, key.Size(), key.Data());
    benchmark::DoNotOptimize(key.Data());
}

void SignOnce(const CFixture& f) {
    std::vector<uint8_t> sig;
    SignData(f.privateKey, f.publicKey, reinterpret_cast<const uint8_t*>(SignText().data()),
             SignText().size(), &sig);
    benchmark::DoNotOptimize(sig);
}

void VerifyOnce(const CFixture& f, const std::vector<uint8_t>& sig) {
    CPublicKey key;
    CertificatePublicKey(f.cert.data(), f.cert.size(), &key);
    int32_t r = key.Verify(sig.data(), sig.size(),
                           reinterpret_cast<const uint8_t*>(SignText().data()), SignText().size());
    benchmark::DoNotOptimize(r);
}

bool SetUpFixture() {
    CFixture& f = Fixture();
    // A folder of this run's own: two runs at once must not provision the same token.
    f.folder = (std::filesystem::temp_directory_path() /
                ("vn-bench-device-" + std::to_string(Clock::now().time_since_epoch().count())))
                   .string();
    std::filesystem::remove_all(f.folder);
#ifdef _WIN32
    _putenv_s("VARNOTTE_SOFTDEVICE_DIR", f.folder.c_str());
#else
    setenv("VARNOTTE_SOFTDEVICE_DIR", f.folder.c_str(), 1);
#endif
    CProvisionOptions options; // the default KDF cost
    if (ProvisionToken(f.folder, kPin, options, &f.cert) != 0) {
        return false;
    }
    CTokenStatus status;
    ReadTokenStatus(f.folder, &status);
    f.iterations = status.kdfIterations;
    if (GenerateKeyPair(&f.privateKey, &f.publicKey) != 0) {
        return false;
    }
    f.cheapFolder = f.folder + "-kdf1";
    std::filesystem::remove_all(f.cheapFolder);
    CProvisionOptions cheap;
    cheap.kdfIterations = 1;
    return ProvisionToken(f.cheapFolder, kPin, cheap) == 0;
}

void UseToken(const std::string& folder) {
#ifdef _WIN32
    _putenv_s("VARNOTTE_SOFTDEVICE_DIR", folder.c_str());
#else
    setenv("VARNOTTE_SOFTDEVICE_DIR", folder.c_str(), 1);
#endif
}

// Runs the call and its limit alternately, the limit with the benchmark's timer paused, so
// both see the same machine load; reports the limit and the share of the call above it.
template <typename Call, typename Limit>
void RunAgainstLimit(benchmark::State& state, Call&& call, Limit&& limit) {
    Clock::duration limitTime{};
    Clock::duration callTime{};
    for (auto _ : state) {
        state.PauseTiming();
        auto start = Clock::now();
        limit();
        limitTime += Clock::now() - start;
        state.ResumeTiming();
        start = Clock::now();
        if (!call()) {
            state.SkipWithError("the call failed");
            break;
        }
        callTime += Clock::now() - start;
    }
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    double limitSeconds = std::chrono::duration<double>(limitTime).count() / n;
    double callSeconds = std::chrono::duration<double>(callTime).count() / n;
    state.counters["limit_ms"] = limitSeconds * 1e3;
    state.counters["overhead_pct"] = (callSeconds - limitSeconds) / limitSeconds * 100.0;
}

void SignLimit() {
    Pbkdf2Once(Fixture().iterations);
    SignOnce(Fixture());
}

void SignSecureLimit() {
    Pbkdf2SecureOnce(Fixture().iterations);
    SignOnce(Fixture());
}

// Our PBKDF2 as the device runs it: the HMAC states in a secure workspace, the key secure.
void OurPbkdf2Once(uint32_t iterations) {
    uint8_t salt[16] = {1};
    CSecureBuffer key(32);
    CSecureBuffer workspace(Pbkdf2WorkspaceSize());
    Pbkdf2Sha256(reinterpret_cast<const uint8_t*>(kPin), sizeof kPin - 1, salt, sizeof salt,
                 iterations, key.Data(), key.Size(), workspace.Data());
    benchmark::DoNotOptimize(key.Data());
}

// The fixture's key as one OpenSSL key, built once: what is left of a signature when nothing
// is rebuilt per call.
EVP_PKEY* BareKey() {
    static EVP_PKEY* key = [] {
        const CFixture& f = Fixture();
        BIGNUM* d = BN_bin2bn(f.privateKey.Data(), static_cast<int>(f.privateKey.Size()), nullptr);
        OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, f.publicKey.data(),
                                         f.publicKey.size());
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* k = nullptr;
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(build);
        BN_clear_free(d);
        return k;
    }();
    return key;
}

void BareOpenSslSignOnce() {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    uint8_t sig[80];
    size_t size = sizeof sig;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, BareKey());
    EVP_DigestSign(md, sig, &size, reinterpret_cast<const uint8_t*>(SignText().data()),
                   SignText().size());
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(sig);
}

void SignFloor() {
    OurPbkdf2Once(Fixture().iterations);
    BareOpenSslSignOnce();
}

void BM_Floor_OurPbkdf2(benchmark::State& state) {
    for (auto _ : state) {
        OurPbkdf2Once(Fixture().iterations);
    }
}

void BM_Floor_BareOpenSslSign(benchmark::State& state) {
    for (auto _ : state) {
        BareOpenSslSignOnce();
    }
}

const std::vector<uint8_t>& TokenSignature() {
    static std::vector<uint8_t> sig = [] {
        char b64[8192] = {};
        char err[257] = {};
        SignDataEX(kPin, SignText().c_str(), b64, err);
        std::vector<uint8_t> raw(8192);
        int32_t len = 8192;
        Crypt_Base64StringToBinary(b64, static_cast<int32_t>(strlen(b64)), raw.data(), &len);
        raw.resize(static_cast<size_t>(len > 0 ? len : 0));
        return raw;
    }();
    return sig;
}

void VerifyLimit() { VerifyOnce(Fixture(), TokenSignature()); }

void BM_Limit_Pbkdf2(benchmark::State& state) {
    for (auto _ : state) {
        Pbkdf2Once(Fixture().iterations);
    }
    state.counters["iterations"] = Fixture().iterations;
}

void BM_Limit_Pbkdf2SecureKey(benchmark::State& state) {
    for (auto _ : state) {
        Pbkdf2SecureOnce(Fixture().iterations);
    }
}

void BM_Limit_EcdsaSign(benchmark::State& state) {
    for (auto _ : state) {
        SignOnce(Fixture());
    }
}

// The peer of our signing: libgcrypt's gcry_pk_sign with the key in an S-expression, which
// leaves copies of the scalar in ordinary memory. Same digest, same key.
void BM_Peer_GcryPkSign(benchmark::State& state) {
    const CFixture& f = Fixture();
    uint8_t digest[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, SignText().data(), SignText().size());
    gcry_mpi_t d = nullptr;
    gcry_mpi_scan(&d, GCRYMPI_FMT_USG, f.privateKey.Data(), f.privateKey.Size(), nullptr);
    gcry_sexp_t key = nullptr;
    gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve \"NIST P-256\")(q %b)(d %m)))",
                    static_cast<int>(f.publicKey.size()), f.publicKey.data(), d);
    for (auto _ : state) {
        gcry_sexp_t data = nullptr;
        gcry_sexp_t sig = nullptr;
        gcry_sexp_build(&data, nullptr, "(data(flags raw)(value %b))", 32, digest);
        if (gcry_pk_sign(&sig, data, key) != 0) {
            state.SkipWithError("gcry_pk_sign failed");
            break;
        }
        gcry_sexp_release(sig);
        gcry_sexp_release(data);
    }
    gcry_sexp_release(key);
    gcry_mpi_release(d);
}

void BM_Limit_VerifyAndCertParse(benchmark::State& state) {
    TokenSignature(); // made by a SignDataEX at first use, which is no part of the limit
    for (auto _ : state) {
        VerifyLimit();
    }
}

void BM_SignDataEX(benchmark::State& state, void (*limit)()) {
    char sig[8192];
    char err[257];
    RunAgainstLimit(
        state, [&] { return SignDataEX(kPin, SignText().c_str(), sig, err) == 0; }, limit);
}

void BM_VerifySignDataEX(benchmark::State& state) {
    char sig[8192];
    char err[257];
    SignDataEX(kPin, SignText().c_str(), sig, err);
    RunAgainstLimit(
        state, [&] { return VerifySignDataEX(sig, SignText().c_str(), err) == 0; }, VerifyLimit);
}

void BM_SignEX(benchmark::State& state, void (*limit)()) {
    std::string xml = Invoice004("");
    char sig[8192];
    char err[257];
    if (SignEX(kPin, xml.c_str(), sig, err) != 0) {
        state.SkipWithError("SignEX is not available");
        return;
    }
    RunAgainstLimit(
        state, [&] { return SignEX(kPin, xml.c_str(), sig, err) == 0; }, limit);
}

// "Everything else" without the KDF's noise: SignEX on a token whose KDF is one iteration,
// against one signature; others_ms is the rest of the call, others_pct its share of the full
// limit (PBKDF2 at the real token's count into secure memory, plus one signature).
void BM_SignEX_Kdf1(benchmark::State& state) {
    std::string xml = Invoice004("");
    char sig[8192];
    char err[257];
    UseToken(Fixture().cheapFolder);
    if (SignEX(kPin, xml.c_str(), sig, err) != 0) {
        UseToken(Fixture().folder);
        state.SkipWithError("SignEX is not available");
        return;
    }
    Clock::duration limitTime{};
    Clock::duration callTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        SignOnce(Fixture());
        limitTime += Clock::now() - start;
        start = Clock::now();
        SignEX(kPin, xml.c_str(), sig, err);
        callTime += Clock::now() - start;
    }
    UseToken(Fixture().folder);
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    double others = std::chrono::duration<double>(callTime - limitTime).count() / n;
    double fullLimit = 0;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        SignSecureLimit();
        fullLimit += std::chrono::duration<double>(Clock::now() - start).count() / 5;
    }
    state.counters["others_ms"] = others * 1e3;
    state.counters["others_pct"] = others / fullLimit * 100.0;
}

// The typical type 004 invoice signed by SignEX on the benchmark's token; empty (and the
// benchmark skipped) when SignEX fails.
std::string SignedInvoice004(benchmark::State& state) {
    char sig[8192];
    char err[257];
    if (SignEX(kPin, Invoice004("").c_str(), sig, err) != 0) {
        state.SkipWithError("SignEX is not available");
        return std::string();
    }
    return Invoice004(sig);
}

void BM_VerifySignEX(benchmark::State& state) {
    const std::string xml = SignedInvoice004(state);
    if (xml.empty()) {
        return;
    }
    char err[257];
    RunAgainstLimit(
        state, [&] { return VerifySignEX(xml.c_str(), err) == 0; }, VerifyLimit);
}

// The rest of VerifySignEX whatever the device keeps between calls: the call against one bare
// verification with an already parsed key, alternately; others_pct is that rest's share of the
// full limit (verification plus certificate parse).
void BM_VerifySignEX_Others(benchmark::State& state) {
    const std::string xml = SignedInvoice004(state);
    if (xml.empty()) {
        return;
    }
    char err[257];
    const CFixture& f = Fixture();
    CPublicKey key;
    CertificatePublicKey(f.cert.data(), f.cert.size(), &key);
    const std::vector<uint8_t>& raw = TokenSignature();
    Clock::duration bareTime{};
    Clock::duration limitTime{};
    Clock::duration callTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(key.Verify(raw.data(), raw.size(),
                                            reinterpret_cast<const uint8_t*>(SignText().data()),
                                            SignText().size()));
        bareTime += Clock::now() - start;
        start = Clock::now();
        VerifyLimit();
        limitTime += Clock::now() - start;
        start = Clock::now();
        if (VerifySignEX(xml.c_str(), err) != 0) {
            state.SkipWithError("the call failed");
            break;
        }
        callTime += Clock::now() - start;
    }
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    double others = std::chrono::duration<double>(callTime - bareTime).count() / n;
    double limit = std::chrono::duration<double>(limitTime).count() / n;
    state.counters["limit_ms"] = limit * 1e3;
    state.counters["others_us"] = others * 1e6;
    state.counters["others_pct"] = others / limit * 100.0;
}

BENCHMARK(BM_Limit_Pbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Limit_Pbkdf2SecureKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Limit_EcdsaSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_GcryPkSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limit_VerifyAndCertParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_OurPbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_BareOpenSslSign)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SignDataEX, openssl_floor, SignFloor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignEX, openssl_floor, SignFloor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignDataEX, plain_kdf_limit, SignLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignDataEX, secure_kdf_limit, SignSecureLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignEX, plain_kdf_limit, SignLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SignEX, secure_kdf_limit, SignSecureLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignEX_Kdf1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignDataEX)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifySignEX)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifySignEX_Others)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpFixture()) {
        std::fprintf(stderr, "cannot provision the benchmark token\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Fixture().folder);
    std::filesystem::remove_all(Fixture().cheapFolder);
    return 0;
}
