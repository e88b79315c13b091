/*
 * Makes 256-bit private scalars, derives their public points and signs 32-byte digests by the
 * ECDSA or the SM2 equation, working directly on libgcrypt MPIs. The constructor loads the curve
 * context, the order n and the base point, and the public methods check IsValid before they use
 * them. RandomSecret supplies new keys, nonces and blinding factors alike. Scalars enter and leave
 * as 32 big-endian bytes.
 */
#include "devicecore/secure_curve.h"

namespace varnotte::devicecore {
namespace {

constexpr size_t kScalarSize = 32;

// Owns one MPI; secure ones are wiped by libgcrypt when released.
class CMpi {
  public:
    // Takes ownership of m, which may be null: the results of RandomSecret and ScanSecret are
    // wrapped first and tested through Get() afterwards.
    explicit CMpi(gcry_mpi_t m) : m_(m) {}
    ~CMpi() { gcry_mpi_release(m_); }
    CMpi(const CMpi&) = delete;
    CMpi& operator=(const CMpi&) = delete;
    gcry_mpi_t Get() const { return m_; }
    // A new secure MPI.
    static CMpi Secret() { return CMpi(gcry_mpi_snew(256)); }

  private:
    gcry_mpi_t m_;
};

class CPoint {
  public:
    CPoint() : p_(gcry_mpi_point_new(0)) {}
    ~CPoint() { gcry_mpi_point_release(p_); }
    CPoint(const CPoint&) = delete;
    CPoint& operator=(const CPoint&) = delete;
    gcry_mpi_point_t Get() const { return p_; }

  private:
    gcry_mpi_point_t p_;
};

// Unsigned big-endian bytes, right-aligned in size bytes.
bool PrintFixed(gcry_mpi_t value, uint8_t* out, size_t size) {
    // Length without leading zero bytes: 256 has 9 bits, so n = 2 and 30 zeros go in front when
    // size is 32. A value of 0 gives n = 0 and a buffer of zeros.
    size_t n = (gcry_mpi_get_nbits(value) + 7) / 8;
    if (n > size) {
        return false;
    }
    for (size_t i = 0; i < size - n; ++i) {
        out[i] = 0;
    }
    size_t written = 0;
    return n == 0 || (gcry_mpi_print(GCRYMPI_FMT_USG, out + size - n, n, &written, value) == 0 &&
                      written == n);
}

// Unsigned bytes without leading zeros, so the length follows the value: 255 gives one byte, 256
// gives two, 0 gives an empty vector.
bool PrintMinimal(gcry_mpi_t value, std::vector<uint8_t>* out) {
    size_t n = (gcry_mpi_get_nbits(value) + 7) / 8;
    out->assign(n, 0);
    size_t written = 0;
    return n == 0 ||
           (gcry_mpi_print(GCRYMPI_FMT_USG, out->data(), n, &written, value) == 0 && written == n);
}

// The scalar as a secure MPI (scanned from secure memory, libgcrypt allocates it there).
gcry_mpi_t ScanSecret(const CSecureBuffer& scalar) {
    gcry_mpi_t d = nullptr;
    if (!scalar.IsValid() || scalar.Size() != kScalarSize ||
        gcry_mpi_scan(&d, GCRYMPI_FMT_USG, scalar.Data(), kScalarSize, nullptr) != 0) {
        return nullptr;
    }
    gcry_mpi_set_flag(d, GCRYMPI_FLAG_SECURE);
    return d;
}

} // namespace

CSecureCurve::CSecureCurve(const char* curveName) {
    if (!InitCrypto() || gcry_mpi_ec_new(&ctx_, nullptr, curveName) != 0) {
        ctx_ = nullptr;
        return;
    }
    // The 1 asks for copies, so n_ and g_ belong to this object and the destructor releases them
    // apart from the context.
    n_ = gcry_mpi_ec_get_mpi("n", ctx_, 1);
    g_ = gcry_mpi_ec_get_point("g", ctx_, 1);
}

CSecureCurve::~CSecureCurve() {
    gcry_mpi_point_release(g_);
    gcry_mpi_release(n_);
    gcry_ctx_release(ctx_);
}

// The caller owns the returned MPI. limit is n - 1 and the comparison is strict, so n - 2 is the
// largest value let through. Values out of range are dropped, since reducing them mod n would
// favour small results.
gcry_mpi_t CSecureCurve::RandomSecret() const {
    CMpi limit(gcry_mpi_new(0));
    gcry_mpi_sub_ui(limit.Get(), n_, 1);
    // Rejection: a value of 256 random bits falls outside [1, n - 2] once in 2^32 for these
    // curves.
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

bool CSecureCurve::BaseMultipleX(gcry_mpi_t k, gcry_mpi_t x) const {
    CPoint point;
    // k is in secure memory: libgcrypt then multiplies in constant time.
    gcry_mpi_ec_mul(point.Get(), k, g_, ctx_);
    return gcry_mpi_ec_get_affine(x, nullptr, point.Get(), ctx_) == 0;
}

// The target is replaced only after every step succeeded, and the move assignment wipes what it
// held before.
bool CSecureCurve::NewScalar(CSecureBuffer* scalar) const {
    if (!IsValid()) {
        return false;
    }
    CMpi d(RandomSecret());
    CSecureBuffer out(kScalarSize);
    if (d.Get() == nullptr || !out.IsValid() || !PrintFixed(d.Get(), out.Data(), kScalarSize)) {
        return false;
    }
    *scalar = std::move(out);
    return true;
}

bool CSecureCurve::PublicPoint(const CSecureBuffer& scalar, std::vector<uint8_t>* point) const {
    if (!IsValid()) {
        return false;
    }
    CMpi d(ScanSecret(scalar));
    if (d.Get() == nullptr) {
        return false;
    }
    CPoint q;
    gcry_mpi_ec_mul(q.Get(), d.Get(), g_, ctx_);
    CMpi x(gcry_mpi_new(0));
    CMpi y(gcry_mpi_new(0));
    std::vector<uint8_t> out(1 + 2 * kScalarSize);
    // 0x04 marks the uncompressed form; X fills bytes 1 to 32 and Y bytes 33 to 64, each padded to
    // full width by PrintFixed.
    out[0] = 0x04;
    if (gcry_mpi_ec_get_affine(x.Get(), y.Get(), q.Get(), ctx_) != 0 ||
        !PrintFixed(x.Get(), out.data() + 1, kScalarSize) ||
        !PrintFixed(y.Get(), out.data() + 1 + kScalarSize, kScalarSize)) {
        return false;
    }
    *point = std::move(out);
    return true;
}

bool CSecureCurve::Sign(CEcSignatureKind kind, const CSecureBuffer& scalar, const uint8_t* digest,
                        std::vector<uint8_t>* rOut, std::vector<uint8_t>* sOut) const {
    if (!IsValid()) {
        return false;
    }
    CMpi d(ScanSecret(scalar));
    gcry_mpi_t eRaw = nullptr;
    if (d.Get() == nullptr ||
        gcry_mpi_scan(&eRaw, GCRYMPI_FMT_USG, digest, kScalarSize, nullptr) != 0) {
        return false;
    }
    CMpi e(eRaw);
    CMpi x(gcry_mpi_new(0));
    CMpi r(gcry_mpi_new(0));
    CMpi s(gcry_mpi_new(0));
    // A zero r or s, or a denominator without an inverse, gives no usable signature, so the
    // attempt starts over with a new nonce and blind. That is so rare that 16 rounds are ample; a
    // failure of RandomSecret ends the call at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        CMpi k(RandomSecret());
        CMpi b(RandomSecret()); // blinds the products of the scalar
        if (k.Get() == nullptr || b.Get() == nullptr || !BaseMultipleX(k.Get(), x.Get())) {
            return false;
        }
        CMpi t = CMpi::Secret();
        CMpi u = CMpi::Secret();
        CMpi v = CMpi::Secret();
        CMpi inverse = CMpi::Secret();
        if (kind == CEcSignatureKind::kEcdsa) {
            // x is reduced modulo the field prime, not n, and can be n or more.
            gcry_mpi_mod(r.Get(), x.Get(), n_);
            if (gcry_mpi_cmp_ui(r.Get(), 0) == 0) {
                continue;
            }
            // s = (b e + b d r) / (b k)
            gcry_mpi_mulm(t.Get(), b.Get(), d.Get(), n_);
            gcry_mpi_mulm(t.Get(), t.Get(), r.Get(), n_);
            gcry_mpi_mulm(u.Get(), b.Get(), e.Get(), n_);
            gcry_mpi_addm(u.Get(), u.Get(), t.Get(), n_);
            // b stands in numerator and denominator and cancels in the quotient, which leaves k^-1
            // (e + r d).
            gcry_mpi_mulm(v.Get(), b.Get(), k.Get(), n_);
            if (!gcry_mpi_invm(inverse.Get(), v.Get(), n_)) {
                continue;
            }
            gcry_mpi_mulm(s.Get(), u.Get(), inverse.Get(), n_);
        } else {
            gcry_mpi_addm(r.Get(), e.Get(), x.Get(), n_);
            // t holds r + k only for the test below. If it were 0 mod n, s would come out as n -
            // r, and SM2 verification rejects r + s = 0 mod n.
            gcry_mpi_addm(t.Get(), r.Get(), k.Get(), n_);
            if (gcry_mpi_cmp_ui(r.Get(), 0) == 0 || gcry_mpi_cmp_ui(t.Get(), 0) == 0) {
                continue;
            }
            // s = b (k - r d) / (b (1 + d))
            gcry_mpi_mulm(t.Get(), r.Get(), d.Get(), n_);
            gcry_mpi_subm(u.Get(), k.Get(), t.Get(), n_);
            gcry_mpi_mulm(u.Get(), u.Get(), b.Get(), n_);
            // With d at most n - 2, 1 + d stays below n and therefore has an inverse.
            gcry_mpi_add_ui(v.Get(), d.Get(), 1);
            gcry_mpi_mulm(v.Get(), v.Get(), b.Get(), n_);
            if (!gcry_mpi_invm(inverse.Get(), v.Get(), n_)) {
                continue;
            }
            gcry_mpi_mulm(s.Get(), u.Get(), inverse.Get(), n_);
        }
        if (gcry_mpi_cmp_ui(s.Get(), 0) == 0) {
            continue;
        }
        return PrintMinimal(r.Get(), rOut) && PrintMinimal(s.Get(), sOut);
    }
    return false;
}

} // namespace varnotte::devicecore
