// Ownership of libgcrypt S-expressions, so that every path out of a function releases them.
#ifndef VARNOTTE_DEVICECORE_GCRY_SEXP_H
#define VARNOTTE_DEVICECORE_GCRY_SEXP_H

#include <gcrypt.h>

namespace varnotte::devicecore {

// Owns one gcry_sexp_t.
class CSexp {
  public:
    CSexp() = default;
    explicit CSexp(gcry_sexp_t s) : s_(s) {}
    ~CSexp() { gcry_sexp_release(s_); }
    CSexp(const CSexp&) = delete;
    CSexp& operator=(const CSexp&) = delete;
    gcry_sexp_t* Out() { return &s_; }
    gcry_sexp_t Get() const { return s_; }

  private:
    gcry_sexp_t s_ = nullptr;
};

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_GCRY_SEXP_H
