// The device's SM2 signing with an unlocked key, and its verification, side by side with
// libgcrypt's bare SM2 sign and verify, in one run. The device rows are the exports as the
// module calls them (Crypt_SignData on a logged-in handle, Crypt_VerifySignedData with the
// token's certificate); the bare rows are gcry_pk_sign / gcry_pk_verify on S-expressions built
// once, over a digest computed once. The PIN's key derivation is outside both: login happens
// before the timing. Prints a markdown table with each device row's share above its peer
// (target: at most 10 %), and the device's signing against OpenSSL's bare SM2 signature of the
// same text (EVP_DigestSign with the default identity, Z and e included, a key made once; the
// target), and against EVP_PKEY_sign over an e computed once (the curve work alone).
// It also times what SignDataEX asks of the device on a P-256 token of the default KDF cost
// (open, login, sign, logout, close) against its floor: our PBKDF2 at the token's iterations
// plus a bare OpenSSL ECDSA signature (target: at most 1.05x). This harness runs under Wine,
// where Google Benchmark's bench_device does not.
#include "bench/support/alternating_timer.h"
#include "device/cryp_api.h"
#include "devicecore/sm2_key.h"
#include "softdevice/pbkdf2_sha256.h"
#include "softdevice/provision.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gcrypt.h>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

using namespace varnotte::softdevice;
using namespace varnotte::devicecore;
using varnotte_bench::CAlternatingTimer;
using varnotte_bench::Keep;

const char kPin[] = "12345678";
const char kProvider[] = "MIRVO CSP V1.0";

// A type 004 sign text as the module builds it: codes, dates, GBK names, amounts, item lines.
std::string SignText() {
    std::string text = "004"
                       "1100202130"
                       "12345678"
                       "20261225"
                       "91110108MA01234567"
                       "\xB1\xB1\xBE\xA9\xCD\xDF\xC5\xB5\xCC\xD8\xBF\xC6\xBC\xBC\xD3\xD0\xCF\xDE"
                       "\xB9\xAB\xCB\xBE"
                       "91310115MA1K123456"
                       "\xC9\xCF\xBA\xA3\xCA\xBE\xC0\xFD\xC3\xB3\xD2\xD7\xD3\xD0\xCF\xDE\xB9\xAB"
                       "\xCB\xBE"
                       "11300.00"
                       "1469.00"
                       "12769.00"
                       "N";
    for (int i = 1; i <= 3; ++i) {
        text += std::to_string(i) + "\xBC\xBC\xCA\xF5\xB7\xFE\xCE\xF1\xB7\xD1"
                                    "1"
                                    "3766.67"
                                    "3766.67"
                                    "0.13"
                                    "489.67";
    }
    return text;
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

struct CBare {
    gcry_sexp_t key = nullptr;  // the whole key pair, as genkey gives it
    gcry_sexp_t data = nullptr; // (data (flags sm2) (hash sm3 E))
    gcry_sexp_t sig = nullptr;  // a signature of data
};

bool MakeBare(CBare* b) {
    gcry_sexp_t params = nullptr;
    uint8_t e[kSm3DigestSize];
    const std::string text = SignText();
    Sm3(reinterpret_cast<const uint8_t*>(text.data()), text.size(), e);
    bool ok = gcry_sexp_build(&params, nullptr, "(genkey(ecc(curve sm2p256v1)))") == 0 &&
              gcry_pk_genkey(&b->key, params) == 0 &&
              gcry_sexp_build(&b->data, nullptr, "(data(flags sm2)(hash sm3 %b))",
                              static_cast<int>(sizeof e), e) == 0 &&
              gcry_pk_sign(&b->sig, b->data, b->key) == 0 &&
              gcry_pk_verify(b->sig, b->data, b->key) == 0;
    gcry_sexp_release(params);
    return ok;
}

// OpenSSL's SM2 key, made once, and e.
struct COpenSslBare {
    EVP_PKEY* key = nullptr;
    uint8_t e[kSm3DigestSize] = {};
};

bool MakeOpenSslBare(COpenSslBare* b) {
    const std::string text = SignText();
    Sm3(reinterpret_cast<const uint8_t*>(text.data()), text.size(), b->e);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_group_name(ctx, "SM2") == 1 && EVP_PKEY_keygen(ctx, &b->key) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

struct CDevice {
    std::string folder;
    CRYP_HANDLE handle = 0;
    std::vector<unsigned char> cert;
    std::vector<unsigned char> sig;
};

bool MakeDevice(CDevice* d) {
    d->folder = (std::filesystem::temp_directory_path() /
                 ("vn-bench-sm2-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                    .string();
    SetEnv("VARNOTTE_SOFTDEVICE_DIR", d->folder);
    CProvisionOptions options;
    options.algorithm = CKeyAlgorithm::kSm2;
    options.kdfIterations = 1; // the KDF is outside the timing
    if (ProvisionToken(d->folder, kPin, options) != 0 ||
        Crypt_OpenDevice(&d->handle, "", kProvider, 1, 0) != 0 ||
        Crypt_Login(d->handle, kPin) != 0) {
        return false;
    }
    d->cert.resize(8192);
    int32_t certLen = 8192;
    d->sig.resize(8192);
    int32_t sigLen = 8192;
    const std::string text = SignText();
    if (Crypt_ReadCert(d->handle, 2, d->cert.data(), &certLen) != 0 ||
        Crypt_SignData(d->handle, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int32_t>(text.size()), 6, 0, 0, d->sig.data(), &sigLen) != 0) {
        return false;
    }
    d->cert.resize(static_cast<size_t>(certLen));
    d->sig.resize(static_cast<size_t>(sigLen));
    return true;
}

// A P-256 token of the default KDF cost, and its floor's pieces: the PIN's salt and count, and
// an OpenSSL key of another P-256 key pair (the floor's signature costs the same).
struct CP256 {
    std::string folder;
    uint32_t iterations = 0;
    EVP_PKEY* key = nullptr;
};

bool MakeP256(CP256* p) {
    p->folder = (std::filesystem::temp_directory_path() /
                 ("vn-bench-p256-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                    .string();
    CProvisionOptions options;
    if (ProvisionToken(p->folder, kPin, options) != 0) {
        return false;
    }
    CTokenStatus status;
    if (ReadTokenStatus(p->folder, &status) != 0) {
        return false;
    }
    p->iterations = status.kdfIterations;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_group_name(ctx, "prime256v1") == 1 &&
              EVP_PKEY_keygen(ctx, &p->key) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // A signature takes milliseconds on a shared machine: many rounds keep the medians steady.
    int rounds = 21;
    double sampleSeconds = 0.1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sample-seconds") == 0) {
            sampleSeconds = std::atof(argv[i + 1]);
        }
    }
    if (rounds < 1 || sampleSeconds <= 0) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--sample-seconds S]\n", argv[0]);
        return 2;
    }
    if (!InitCrypto()) {
        return 1;
    }
    CBare bare;
    COpenSslBare openssl;
    CDevice device;
    CP256 p256;
    if (!MakeBare(&bare) || !MakeOpenSslBare(&openssl) || !MakeP256(&p256) ||
        !MakeDevice(&device)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    const std::string text = SignText();
    const auto* textBytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto textLen = static_cast<int32_t>(text.size());

    CAlternatingTimer timer(rounds, sampleSeconds);
    timer.Add("sign", "libgcrypt", [&] {
        gcry_sexp_t sig = nullptr;
        Keep(gcry_pk_sign(&sig, bare.data, bare.key));
        gcry_sexp_release(sig);
    });
    timer.Add("sign", "openssl", [&] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(openssl.key, nullptr);
        unsigned char out[80];
        size_t size = sizeof out;
        Keep(static_cast<size_t>(EVP_PKEY_sign_init(ctx) == 1 &&
                                 EVP_PKEY_sign(ctx, out, &size, openssl.e, sizeof openssl.e) == 1));
        EVP_PKEY_CTX_free(ctx);
    });
    timer.Add("sign", "openssl-digestsign", [&] {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(openssl.key, nullptr);
        static const char kId[] = "1234567812345678";
        unsigned char out[80];
        size_t size = sizeof out;
        bool ok = EVP_PKEY_CTX_set1_id(ctx, kId, sizeof kId - 1) == 1;
        EVP_MD_CTX_set_pkey_ctx(md, ctx);
        ok = ok && EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, openssl.key) == 1 &&
             EVP_DigestSign(md, out, &size, textBytes, text.size()) == 1;
        Keep(static_cast<size_t>(ok));
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(ctx);
    });
    unsigned char sig[8192];
    timer.Add("sign", "device", [&] {
        int32_t len = sizeof sig;
        Keep(static_cast<size_t>(
            Crypt_SignData(device.handle, textBytes, textLen, 6, 0, 0, sig, &len)));
    });
    timer.Add("verify", "libgcrypt", [&] { Keep(gcry_pk_verify(bare.sig, bare.data, bare.key)); });
    timer.Add("verify", "device", [&] {
        Keep(static_cast<size_t>(Crypt_VerifySignedData(
            device.handle, device.sig.data(), static_cast<int32_t>(device.sig.size()), 0, textBytes,
            textLen, device.cert.data(), static_cast<int32_t>(device.cert.size()))));
    });

    timer.Add("p256", "floor", [&] {
        uint8_t salt[16] = {1};
        CSecureBuffer key(32);
        CSecureBuffer workspace(Pbkdf2WorkspaceSize());
        bool ok =
            Pbkdf2Sha256(reinterpret_cast<const uint8_t*>(kPin), sizeof kPin - 1, salt, sizeof salt,
                         p256.iterations, key.Data(), key.Size(), workspace.Data());
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char out[80];
        size_t size = sizeof out;
        ok = ok && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, p256.key) == 1 &&
             EVP_DigestSign(md, out, &size, textBytes, text.size()) == 1;
        EVP_MD_CTX_free(md);
        Keep(static_cast<size_t>(ok));
    });
    timer.Add("p256", "device-login-sign", [&] {
        // The device folder is named per call: the SM2 rows' token stays the process's.
        SetEnv("VARNOTTE_SOFTDEVICE_DIR", p256.folder);
        CRYP_HANDLE h = 0;
        int32_t len = sizeof sig;
        bool ok = Crypt_OpenDevice(&h, "", kProvider, 1, 0) == 0 && Crypt_Login(h, kPin) == 0 &&
                  Crypt_SignData(h, textBytes, textLen, 6, 0, 0, sig, &len) == 0;
        if (h != 0) {
            Crypt_Logout(h);
            Crypt_CloseDevice(h);
        }
        SetEnv("VARNOTTE_SOFTDEVICE_DIR", device.folder);
        Keep(static_cast<size_t>(ok));
    });

    std::FILE* rows = std::tmpfile();
    if (rows == nullptr) {
        return 1;
    }
    timer.Run(rows);
    std::rewind(rows);
    std::map<std::string, double> median; // "group/row" -> ns
    char group[64];
    char name[64];
    double ns = 0;
    double least = 0;
    double most = 0;
    while (std::fscanf(rows, "%63s %63s %lf %lf %lf", group, name, &ns, &least, &most) == 5) {
        median[std::string(group) + "/" + name] = ns;
    }
    std::fclose(rows);
    Crypt_Logout(device.handle);
    Crypt_CloseDevice(device.handle);
    std::error_code ignored;
    std::filesystem::remove_all(device.folder, ignored);
    std::filesystem::remove(device.folder + ".lock", ignored); // the token's lock lies beside it
    std::filesystem::remove_all(p256.folder, ignored);
    std::filesystem::remove(p256.folder + ".lock", ignored);

    std::printf("| SM2 (sm2p256v1, SM3) | libgcrypt bare | device | device above bare |\n");
    std::printf("|---|---:|---:|---:|\n");
    bool met = true;
    for (const char* g : {"sign", "verify"}) {
        const double peer = median[std::string(g) + "/libgcrypt"];
        const double ours = median[std::string(g) + "/device"];
        const double above = (ours - peer) / peer * 100.0;
        met = met && above <= 10.0;
        std::printf("| %s | %.1f us | %.1f us | %+.1f %% |\n", g, peer / 1e3, ours / 1e3, above);
    }
    const double deviceSign = median["sign/device"];
    const double bareSign = median["sign/openssl-digestsign"];
    const double aboveOpenSsl = (deviceSign - bareSign) / bareSign * 100.0;
    met = met && aboveOpenSsl <= 10.0;
    std::printf("| sign, against OpenSSL's EVP_DigestSign of the text | %.1f us | %.1f us | %+.1f "
                "%% |\n",
                bareSign / 1e3, deviceSign / 1e3, aboveOpenSsl);
    const double curveOnly = median["sign/openssl"];
    std::printf("| sign, against OpenSSL's EVP_PKEY_sign of e (curve work alone) | %.1f us | %.1f "
                "us | %+.1f %% |\n",
                curveOnly / 1e3, deviceSign / 1e3, (deviceSign - curveOnly) / curveOnly * 100.0);
    std::printf("\nmedians of %d alternating rounds; target: the device at most 10 %% above: %s\n",
                rounds, met ? "met" : "NOT met");
    const double floor = median["p256/floor"];
    const double loginSign = median["p256/device-login-sign"];
    std::printf("\n| P-256, %u PBKDF2 iterations | floor | device open+login+sign | ratio |\n"
                "|---|---:|---:|---:|\n| SignDataEX's device part | %.2f ms | %.2f ms | %.3fx "
                "(target 1.05x) |\n",
                p256.iterations, floor / 1e6, loginSign / 1e6, loginSign / floor);
    // Out before the libraries' own clean-up at exit: under Wine the buffered table was lost
    // now and then.
    std::fflush(stdout);
    return 0;
}
