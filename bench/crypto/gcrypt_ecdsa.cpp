/*
 * Signs and verifies P-256 digests with libgcrypt, with small owner classes releasing the MPIs,
 * S-expressions and curve context on early returns too. Verification packs signature and digest
 * into S-expressions and leaves the rest to the library. Signing does the ECDSA arithmetic itself:
 * a random nonce k gives r, and a second random value b masks the products that involve the scalar
 * and the nonce. InitGcrypt must have succeeded first, because signing takes its secret numbers
 * from the secure pool it sets up. Calls share no other state.
 */
#include "bench/crypto/gcrypt_ecdsa.h"

#include <mutex>

namespace varnotte_bench {
namespace {

constexpr size_t kScalarSize = 32;

class CMpi {
  public:
    explicit CMpi(gcry_mpi_t m) : m_(m) {}
    ~CMpi() { gcry_mpi_release(m_); }
    CMpi(const CMpi&) = delete;
    CMpi& operator=(const CMpi&) = delete;
    gcry_mpi_t Get() const { return m_; }
    // Copying is deleted, so this return relies on C++17 building the object directly in the
    // caller's variable.
    static CMpi Secret() { return CMpi(gcry_mpi_snew(256)); }

  private:
    gcry_mpi_t m_;
};

class CSexp {
  public:
    ~CSexp() { gcry_sexp_release(s_); }
    gcry_sexp_t* Out() { return &s_; }
    gcry_sexp_t Get() const { return s_; }

  private:
    gcry_sexp_t s_ = nullptr;
};

bool PrintMinimal(gcry_mpi_t value, std::vector<uint8_t>* out) {
    // Rounds bits up to whole bytes: 249 bits give 32, 248 give 31. Zero gives an empty vector.
    size_t n = (gcry_mpi_get_nbits(value) + 7) / 8;
    out->assign(n, 0);
    size_t written = 0;
    return n == 0 ||
           (gcry_mpi_print(GCRYMPI_FMT_USG, out->data(), n, &written, value) == 0 && written == n);
}

// The curve's context, its order and its base point, for one call.
class CCurve {
  public:
    CCurve() {
        if (gcry_mpi_ec_new(&ctx_, nullptr, "NIST P-256") != 0) {
            ctx_ = nullptr;
            return;
        }
        // The last argument asks for copies, which the destructor must release.
        n_ = gcry_mpi_ec_get_mpi("n", ctx_, 1);
        g_ = gcry_mpi_ec_get_point("g", ctx_, 1);
    }
    ~CCurve() {
        gcry_mpi_point_release(g_);
        gcry_mpi_release(n_);
        gcry_ctx_release(ctx_);
    }
    CCurve(const CCurve&) = delete;
    CCurve& operator=(const CCurve&) = delete;

    bool IsValid() const { return ctx_ != nullptr && n_ != nullptr && g_ != nullptr; }

    // A secure value in [1, n - 2].
    gcry_mpi_t RandomSecret() const {
        CMpi limit(gcry_mpi_new(0));
        gcry_mpi_sub_ui(limit.Get(), n_, 1);
        // Draws outside the range are thrown away, not reduced modulo n, which would favour small
        // values. The order lies so close to 2^256 that a second draw is hardly ever needed; after
        // 64 the result is null, which the caller must check.
        for (int attempt = 0; attempt < 64; ++attempt) {
            gcry_mpi_t k = gcry_mpi_snew(256);
            gcry_mpi_randomize(k, 256, GCRY_STRONG_RANDOM);
            if (gcry_mpi_cmp_ui(k, 0) > 0 && gcry_mpi_cmp(k, limit.Get()) < 0) {
                return k;
            }
            gcry_mpi_release(k);
        }
        return nullptr;
    }

    // x of k G.
    bool BaseMultipleX(gcry_mpi_t k, gcry_mpi_t x) const {
        gcry_mpi_point_t point = gcry_mpi_point_new(0);
        gcry_mpi_ec_mul(point, k, g_, ctx_);
        // Fails for the point at infinity, which has no affine x. The x delivered is not yet
        // reduced modulo n.
        const bool ok = gcry_mpi_ec_get_affine(x, nullptr, point, ctx_) == 0;
        gcry_mpi_point_release(point);
        return ok;
    }

    // Still owned by the curve; do not release it.
    gcry_mpi_t Order() const { return n_; }

  private:
    gcry_ctx_t ctx_ = nullptr;
    gcry_mpi_t n_ = nullptr;
    gcry_mpi_point_t g_ = nullptr;
};

} // namespace

bool InitGcrypt() {
    static std::once_flag once;
    static bool ok = false;
    // Runs once per process, and a failure is final: later calls return the same false.
    std::call_once(once, [] {
        // Has to be the first libgcrypt call; it gives null when the library is older than the
        // header.
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            return;
        }
        gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
        gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 32768u);
        gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        // The secure pool must be configured before this call ends the initialisation.
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ok = true;
    });
    return ok;
}

gcry_error_t GcryptVerifyDigest(gcry_sexp_t publicKey, const CEcdsaHalves& signature,
                                const uint8_t* digest) {
    CSexp sig;
    CSexp hashed;
    gcry_error_t e = gcry_sexp_build(sig.Out(), nullptr, "(sig-val(ecdsa(r %b)(s %b)))",
                                     static_cast<int>(signature.r.size()), signature.r.data(),
                                     static_cast<int>(signature.s.size()), signature.s.data());
    // The first error wins, and the later steps are skipped.
    if (e == 0) {
        e = gcry_sexp_build(hashed.Out(), nullptr, "(data(flags raw)(value %b))", 32, digest);
    }
    return e != 0 ? e : gcry_pk_verify(sig.Get(), hashed.Get(), publicKey);
}

bool GcryptSignDigest(const uint8_t* scalar, const uint8_t* digest, CEcdsaHalves* signature) {
    CCurve curve;
    gcry_mpi_t dRaw = nullptr;
    gcry_mpi_t eRaw = nullptr;
    if (!curve.IsValid() ||
        gcry_mpi_scan(&dRaw, GCRYMPI_FMT_USG, scalar, kScalarSize, nullptr) != 0) {
        return false;
    }
    gcry_mpi_set_flag(dRaw, GCRYMPI_FLAG_SECURE);
    CMpi d(dRaw);
    if (gcry_mpi_scan(&eRaw, GCRYMPI_FMT_USG, digest, kScalarSize, nullptr) != 0) {
        return false;
    }
    CMpi e(eRaw);
    CMpi x(gcry_mpi_new(0));
    CMpi r(gcry_mpi_new(0));
    CMpi s(gcry_mpi_new(0));
    gcry_mpi_t n = curve.Order();
    // A zero r or s is not a valid signature, so such a round starts again with a fresh k and b.
    for (int attempt = 0; attempt < 16; ++attempt) {
        CMpi k(curve.RandomSecret());
        CMpi b(curve.RandomSecret());
        if (k.Get() == nullptr || b.Get() == nullptr || !curve.BaseMultipleX(k.Get(), x.Get())) {
            return false;
        }
        gcry_mpi_mod(r.Get(), x.Get(), n);
        if (gcry_mpi_cmp_ui(r.Get(), 0) == 0) {
            continue;
        }
        // s = (b e + b d r) / (b k)
        CMpi t = CMpi::Secret();
        CMpi u = CMpi::Secret();
        CMpi v = CMpi::Secret();
        CMpi inverse = CMpi::Secret();
        // b is multiplied in first, so neither d r nor the inverse of k alone is ever computed,
        // and it cancels in the end. With n = 7, d = 3, e = 1, r = 4, k = 5, b = 2: t = 3, u = 2 +
        // 3 = 5, v = 3, its inverse is 5 and s = 25 mod 7 = 4, the same as (e + d r) / k.
        gcry_mpi_mulm(t.Get(), b.Get(), d.Get(), n);
        gcry_mpi_mulm(t.Get(), t.Get(), r.Get(), n);
        gcry_mpi_mulm(u.Get(), b.Get(), e.Get(), n);
        gcry_mpi_addm(u.Get(), u.Get(), t.Get(), n);
        gcry_mpi_mulm(v.Get(), b.Get(), k.Get(), n);
        if (!gcry_mpi_invm(inverse.Get(), v.Get(), n)) {
            continue;
        }
        gcry_mpi_mulm(s.Get(), u.Get(), inverse.Get(), n);
        if (gcry_mpi_cmp_ui(s.Get(), 0) == 0) {
            continue;
        }
        // On false the output may hold only one half, so the caller must not use it.
        return PrintMinimal(r.Get(), &signature->r) && PrintMinimal(s.Get(), &signature->s);
    }
    return false;
}

} // namespace varnotte_bench
