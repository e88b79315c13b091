// The public-key and key-derivation calls of the software device on libgcrypt, as
// the device makes them today, side by side with OpenSSL's libcrypto in one run: ECDSA P-256
// verify and sign, PBKDF2-HMAC-SHA256 at 100,000 iterations (libgcrypt, OpenSSL's
// PKCS5_PBKDF2_HMAC, and our loops on OpenSSL's SHA-256), and a certificate's parse with a
// signature verified under its key. OpenSSL runs as a guest library would: no configuration
// file, a private library context with the default provider. Both libraries use the same key.
// Prints a markdown table: each row's median, and its speed against the group's first row.
#include "bench/crypto/gcrypt_ecdsa.h"
#include "bench/support/alternating_timer.h"
#include "softdevice/pbkdf2_sha256.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace {

using varnotte_bench::CAlternatingTimer;
using varnotte_bench::CEcdsaHalves;
using varnotte_bench::Keep;

// Every PBKDF2 call here uses this one count, and the timer labels spell it out as x100000, so
// both have to change together.
constexpr uint32_t kIterations = 100000;
// sizeof counts the terminating zero, so the calls pass sizeof kPin - 1, which is 8 bytes.
const char kPin[] = "12345678";
const uint8_t kSalt[16] = {0x5a, 0x11, 0x7e, 0x02, 0x93, 0xc4, 0x3d, 0xe8,
                           0x61, 0x0f, 0xa7, 0x28, 0xbb, 0x46, 0x9c, 0x7d};

// Everything both libraries work on, made once: one key pair, a digest, a signature of it by
// each library, a self-signed certificate for the key.
struct CFixture {
    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_PKEY* pkey = nullptr;
    std::vector<uint8_t> certificate; // DER
    std::vector<uint8_t> derSignature;
    // r and s of derSignature as raw big-endian bytes, so both libraries verify the very same
    // signature.
    CEcdsaHalves halves; // the same signature, for libgcrypt
    uint8_t digest[32] = {};
    uint8_t* scalar = nullptr; // libgcrypt's secure memory
    gcry_sexp_t gcryptKey = nullptr;

    // The key goes before the provider that implements it, and the provider before the context it
    // was loaded into. Each release accepts null, so a fixture that failed half-way is released
    // the same way. The handles are owned: pass the struct by pointer or reference, since a copy
    // would release them twice.
    ~CFixture() {
        gcry_sexp_release(gcryptKey);
        gcry_free(scalar);
        EVP_PKEY_free(pkey);
        OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(libctx);
    }
};

bool OpenSslSign(const CFixture& f, std::vector<uint8_t>* der) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(f.libctx, f.pkey, nullptr);
    // A DER P-256 signature takes at most 72 bytes: a 2-byte header and two integers of 2 + 33
    // bytes each. The size goes in as the buffer's capacity and comes back as the length written,
    // to which the vector is then cut; on failure the vector ends up empty.
    size_t size = 80;
    der->resize(size);
    // No hash is set on the context, so the 32 bytes are signed as a finished digest and not
    // hashed again.
    const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                    EVP_PKEY_sign(ctx, der->data(), &size, f.digest, sizeof f.digest) == 1;
    EVP_PKEY_CTX_free(ctx);
    der->resize(ok ? size : 0);
    return ok;
}

// Gives 1 for a valid signature, 0 for one that does not match and a negative value for an error,
// so callers must compare with 1 and not test for non-zero.
int OpenSslVerify(OSSL_LIB_CTX* libctx, EVP_PKEY* pkey, const std::vector<uint8_t>& der,
                  const uint8_t* digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(libctx, pkey, nullptr);
    const int r = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1
                      ? EVP_PKEY_verify(ctx, der.data(), der.size(), digest, 32)
                      : -1;
    EVP_PKEY_CTX_free(ctx);
    return r;
}

// The certificate's parse and the signature's verification under its key, on OpenSSL.
int OpenSslCertVerify(const CFixture& f) {
    // Creating the object in the private context first makes the parse fill that object, so its
    // key is decoded with the same provider as the rest of the run.
    X509* cert = X509_new_ex(f.libctx, nullptr);
    // The parser advances the pointer it is given, hence a local copy.
    const unsigned char* p = f.certificate.data();
    int r = -1;
    if (cert != nullptr &&
        d2i_X509(&cert, &p, static_cast<long>(f.certificate.size())) != nullptr) {
        // Borrowed from the certificate, so it must not be freed here and is used before
        // X509_free. Only the fixture's signature is checked with it; the certificate's own
        // signature and dates are not.
        EVP_PKEY* key = X509_get0_pubkey(cert);
        r = key != nullptr ? OpenSslVerify(f.libctx, key, f.derSignature, f.digest) : -1;
    }
    X509_free(cert);
    return r;
}

bool MakeCertificate(CFixture* f) {
    X509* cert = X509_new_ex(f->libctx, nullptr);
    X509_NAME* name = X509_NAME_new();
    // The chain stops at the first failure, and the releases at the end run either way. Subject
    // and issuer are the same name, which the certificate copies, so name is still ours to free.
    // X509_sign returns the signature's length, hence the test for more than 0.
    bool ok =
        cert != nullptr && name != nullptr && X509_set_version(cert, X509_VERSION_3) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234567) == 1 &&
        X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Varnotte bench"), -1, -1,
                                   0) == 1 &&
        X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365) != nullptr &&
        X509_set_pubkey(cert, f->pkey) == 1 && X509_sign(cert, f->pkey, EVP_sha256()) > 0;
    // A null pointer tells i2d_X509 to allocate the buffer itself; it is released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = ok ? i2d_X509(cert, &der) : -1;
    if (size > 0) {
        f->certificate.assign(der, der + size);
    }
    OPENSSL_free(der);
    X509_NAME_free(name);
    X509_free(cert);
    return size > 0;
}

// The key pair from OpenSSL, its scalar copied into libgcrypt's secure memory, its point into
// the S-expression the device builds.
bool MakeKeys(CFixture* f) {
    f->pkey = EVP_PKEY_Q_keygen(f->libctx, nullptr, "EC", "P-256");
    BIGNUM* priv = nullptr;
    // An uncompressed point is one format byte and two 32-byte coordinates, 65 bytes; the chain
    // below refuses any other length.
    uint8_t point[65];
    size_t pointSize = 0;
    // Needs InitGcrypt to have run, because that sets up the secure pool.
    f->scalar = static_cast<uint8_t*>(gcry_malloc_secure(32));
    // The scalar is padded to exactly 32 bytes: one whose top byte is zero would otherwise come
    // out as 31 bytes and shift in the fixed-size buffer that GcryptSignDigest reads.
    bool ok =
        f->pkey != nullptr && f->scalar != nullptr &&
        EVP_PKEY_get_bn_param(f->pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1 &&
        BN_bn2binpad(priv, f->scalar, 32) == 32 &&
        EVP_PKEY_get_octet_string_param(f->pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &pointSize) == 1 &&
        pointSize == sizeof point &&
        gcry_sexp_build(&f->gcryptKey, nullptr, "(public-key(ecc(curve \"NIST P-256\")(q %b)))",
                        static_cast<int>(pointSize), point) == 0;
    // priv is a copy made for the caller, so it is wiped as well as freed; null is accepted.
    BN_clear_free(priv);
    return ok;
}

bool MakeFixture(CFixture* f) {
    f->libctx = OSSL_LIB_CTX_new();
    f->provider = f->libctx != nullptr ? OSSL_PROVIDER_load(f->libctx, "default") : nullptr;
    const char text[] = "invoice 004 1100202130 12345678 12769.00";
    // The digest has to exist before OpenSslSign below reads it. The text's terminating zero is
    // left out.
    gcry_md_hash_buffer(GCRY_MD_SHA256, f->digest, text, sizeof text - 1);
    if (f->provider == nullptr || !MakeKeys(f) || !MakeCertificate(f) ||
        !OpenSslSign(*f, &f->derSignature)) {
        return false;
    }
    ECDSA_SIG* sig = nullptr;
    const unsigned char* p = f->derSignature.data();
    sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(f->derSignature.size()));
    if (sig == nullptr) {
        return false;
    }
    // Both numbers belong to sig, so their bytes are copied out before it is freed.
    const BIGNUM* r = ECDSA_SIG_get0_r(sig);
    const BIGNUM* s = ECDSA_SIG_get0_s(sig);
    // BN_num_bytes gives the shortest length, as CEcdsaHalves requires: a half whose top byte is
    // zero takes 31 bytes, not 32.
    f->halves.r.resize(static_cast<size_t>(BN_num_bytes(r)));
    f->halves.s.resize(static_cast<size_t>(BN_num_bytes(s)));
    BN_bn2bin(r, f->halves.r.data());
    BN_bn2bin(s, f->halves.s.data());
    ECDSA_SIG_free(sig);
    return true;
}

// The way back from two halves to DER, needed to show libgcrypt's signature to OpenSSL. On failure
// the result is empty, which does not verify.
std::vector<uint8_t> ToDer(const CEcdsaHalves& halves) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(halves.r.data(), static_cast<int>(halves.r.size()), nullptr);
    BIGNUM* s = BN_bin2bn(halves.s.data(), static_cast<int>(halves.s.size()), nullptr);
    std::vector<uint8_t> der;
    unsigned char* out = nullptr;
    int size = -1;
    if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
        // ECDSA_SIG_set0 has taken ownership of both numbers; without this the BN_free calls below
        // would free them a second time.
        r = s = nullptr;
        size = i2d_ECDSA_SIG(sig, &out);
    }
    if (size > 0) {
        der.assign(out, out + size);
    }
    OPENSSL_free(out);
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return der;
}

// Each library accepts the other's signature and refuses a changed digest, and every PBKDF2
// gives the same key: the rows time real work.
bool CrossCheck(const CFixture& f) {
    CEcdsaHalves ours;
    if (!varnotte_bench::GcryptSignDigest(f.scalar, f.digest, &ours) ||
        OpenSslVerify(f.libctx, f.pkey, ToDer(ours), f.digest) != 1 ||
        varnotte_bench::GcryptVerifyDigest(f.gcryptKey, f.halves, f.digest) != 0 ||
        OpenSslCertVerify(f) != 1) {
        return false;
    }
    uint8_t other[32];
    std::memcpy(other, f.digest, sizeof other);
    // One flipped bit is enough to make it a different digest.
    other[0] ^= 1;
    // The two libraries report success differently: OpenSSL with 1, libgcrypt with 0.
    if (OpenSslVerify(f.libctx, f.pkey, f.derSignature, other) == 1 ||
        varnotte_bench::GcryptVerifyDigest(f.gcryptKey, f.halves, other) == 0) {
        return false;
    }
    uint8_t keys[4][32];
    const auto* pin = reinterpret_cast<const uint8_t*>(kPin);
    const size_t pinSize = sizeof kPin - 1;
    // The keys are compared only after all four derivations succeeded, so no uninitialised buffer
    // is read. libgcrypt's key is the reference for the other three.
    return gcry_kdf_derive(kPin, pinSize, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, kSalt, sizeof kSalt,
                           kIterations, 32, keys[0]) == 0 &&
           PKCS5_PBKDF2_HMAC(kPin, static_cast<int>(pinSize), kSalt, sizeof kSalt, kIterations,
                             EVP_sha256(), 32, keys[1]) == 1 &&
           varnotte::softdevice::Pbkdf2Sha256(pin, pinSize, kSalt, sizeof kSalt, kIterations,
                                              keys[2], 32) &&
           varnotte::softdevice::Pbkdf2Sha256Evp(pin, pinSize, kSalt, sizeof kSalt, kIterations,
                                                 keys[3], 32) &&
           std::memcmp(keys[0], keys[1], 32) == 0 && std::memcmp(keys[0], keys[2], 32) == 0 &&
           std::memcmp(keys[0], keys[3], 32) == 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    double sampleSeconds = 0.1;
    std::string only;
    // Options are read in pairs. A last option without a value is ignored, and an unknown one is
    // skipped with the argument after it: "--rounds 5 --rows" runs 5 rounds and selects nothing.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sample-seconds") == 0) {
            sampleSeconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rows") == 0) {
            only = argv[i + 1];
        }
    }
    // Also catches text that is not a number, which atoi and atof turn into 0.
    if (rounds < 1 || sampleSeconds <= 0) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--sample-seconds S] [--rows a,b]\n", argv[0]);
        return 2;
    }
    // This has to come before any other OpenSSL call, as an implicit initialisation could load the
    // configuration file.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1 ||
        !varnotte_bench::InitGcrypt()) {
        std::fprintf(stderr, "library set-up failed\n");
        return 1;
    }
    CFixture f;
    if (!MakeFixture(&f) || !CrossCheck(f)) {
        std::fprintf(stderr, "fixture or cross-check failed\n");
        return 1;
    }

    CAlternatingTimer timer(rounds, sampleSeconds);
    timer.Select(only);
    // The timed functions capture the fixture and the locals below by reference, so all of these
    // must stay alive until timer.Run returns.
    timer.Add("ECDSA P-256 verify", "libgcrypt",
              [&] { Keep(varnotte_bench::GcryptVerifyDigest(f.gcryptKey, f.halves, f.digest)); });
    timer.Add("ECDSA P-256 verify", "OpenSSL-EVP", [&] {
        Keep(static_cast<size_t>(OpenSslVerify(f.libctx, f.pkey, f.derSignature, f.digest)));
    });
    CEcdsaHalves halves;
    timer.Add("ECDSA P-256 sign", "libgcrypt-device-way",
              [&] { Keep(varnotte_bench::GcryptSignDigest(f.scalar, f.digest, &halves)); });
    // Key and data are built once, outside the timed function, so the libgcrypt-pk_sign row leaves
    // out that cost. The device-way row makes its curve context and reads the scalar on every
    // call.
    gcry_sexp_t secretKey = nullptr;
    gcry_sexp_t data = nullptr;
    {
        gcry_mpi_t d = nullptr;
        gcry_mpi_scan(&d, GCRYMPI_FMT_USG, f.scalar, 32, nullptr);
        gcry_mpi_set_flag(d, GCRYMPI_FLAG_SECURE);
        gcry_sexp_t pub = gcry_sexp_find_token(f.gcryptKey, "q", 0);
        size_t qSize = 0;
        // q points into pub, so pub is released only after the private key has been built from it.
        const char* q = gcry_sexp_nth_data(pub, 1, &qSize);
        gcry_sexp_build(&secretKey, nullptr, "(private-key(ecc(curve \"NIST P-256\")(q %b)(d %m)))",
                        static_cast<int>(qSize), q, d);
        gcry_sexp_build(&data, nullptr, "(data(flags raw)(value %b))", 32, f.digest);
        gcry_sexp_release(pub);
        gcry_mpi_release(d);
    }
    timer.Add("ECDSA P-256 sign", "libgcrypt-pk_sign", [&] {
        gcry_sexp_t sig = nullptr;
        Keep(gcry_pk_sign(&sig, data, secretKey));
        gcry_sexp_release(sig);
    });
    std::vector<uint8_t> der;
    timer.Add("ECDSA P-256 sign", "OpenSSL-EVP", [&] { Keep(OpenSslSign(f, &der)); });

    const auto* pin = reinterpret_cast<const uint8_t*>(kPin);
    const size_t pinSize = sizeof kPin - 1;
    // 32 bytes are exactly one SHA-256 output, so a derivation is one PBKDF2 block of 100,000
    // HMACs; a longer key would need a second block and double the work.
    uint8_t key[32];
    timer.Add("PBKDF2-SHA256 x100000", "libgcrypt", [&] {
        Keep(gcry_kdf_derive(kPin, pinSize, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, kSalt, sizeof kSalt,
                             kIterations, sizeof key, key));
    });
    timer.Add("PBKDF2-SHA256 x100000", "OpenSSL-PKCS5", [&] {
        Keep(static_cast<size_t>(PKCS5_PBKDF2_HMAC(kPin, static_cast<int>(pinSize), kSalt,
                                                   sizeof kSalt, kIterations, EVP_sha256(),
                                                   sizeof key, key)));
    });
    timer.Add("PBKDF2-SHA256 x100000", "loop-SHA256_Transform", [&] {
        Keep(varnotte::softdevice::Pbkdf2Sha256(pin, pinSize, kSalt, sizeof kSalt, kIterations, key,
                                                sizeof key));
    });
    timer.Add("PBKDF2-SHA256 x100000", "loop-EVP_MD_CTX_copy", [&] {
        Keep(varnotte::softdevice::Pbkdf2Sha256Evp(pin, pinSize, kSalt, sizeof kSalt, kIterations,
                                                   key, sizeof key));
    });
    timer.Add("certificate parse + verify", "OpenSSL-d2i_X509+EVP",
              [&] { Keep(static_cast<size_t>(OpenSslCertVerify(f))); });

    // The timer writes its rows here as tab-separated text, and they are read back to build the
    // table. The file disappears when it is closed.
    std::FILE* rows = std::tmpfile();
    if (rows == nullptr) {
        return 1;
    }
    timer.Run(rows);
    // Needed between writing and reading the same stream, and it brings the reading back to the
    // first row.
    std::rewind(rows);
    std::printf("| operation | implementation | median | speed against the first row |\n");
    std::printf("|---|---|---:|---:|\n");
    std::map<std::string, double> first;
    char line[512];
    while (std::fgets(line, sizeof line, rows) != nullptr) {
        // strtok cuts the line in place, so the three fields are valid only until the next fgets;
        // the map keeps its own copy of the group's name.
        char* group = std::strtok(line, "\t");
        char* name = std::strtok(nullptr, "\t");
        char* median = std::strtok(nullptr, "\t");
        if (group == nullptr || name == nullptr || median == nullptr) {
            continue;
        }
        const double ns = std::atof(median);
        // The first row read for a group becomes its baseline and prints 1.00x. The others print
        // baseline over own time: against 200 us, a row of 50 us prints 4.00x.
        if (first.count(group) == 0) {
            first[group] = ns;
        }
        // Medians are in nanoseconds: 2,500,000 prints as 2.50 ms, 45,300 as 45.3 us.
        if (ns >= 1e6) {
            std::printf("| %s | %s | %.2f ms | %.2fx |\n", group, name, ns / 1e6,
                        first[group] / ns);
        } else {
            std::printf("| %s | %s | %.1f us | %.2fx |\n", group, name, ns / 1e3,
                        first[group] / ns);
        }
    }
    std::fclose(rows);
    std::printf("\nmedians of %d alternating rounds; %s, libgcrypt %s\n", rounds,
                OpenSSL_version(OPENSSL_VERSION), gcry_check_version(nullptr));
    // Only now, since the pk_sign row used both during the run.
    gcry_sexp_release(secretKey);
    gcry_sexp_release(data);
    std::fflush(stdout);
    return 0;
}
