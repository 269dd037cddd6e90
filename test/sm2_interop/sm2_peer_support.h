// The two peers of the SM2 interop suite: libgcrypt's SM2 (keys and values as S-expressions)
// and botan's SM2 through its C interface, each over keys on sm2p256v1 given as numbers.
#pragma once

#include <botan/ffi.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <string>

#include "sm2/sm2_test_support.h"

namespace tsrl::test::sm2::peer {

// The key's private scalar and public point as 32-byte big-endian strings.
struct KeyBytes {
  // d stays empty when the source key has no private scalar, while x and y are cut to exactly 32
  // bytes each. point() adds no padding of its own, so it relies on those widths for its 1 + 32 +
  // 32 = 65 bytes.
  Bytes d, x, y;
  Bytes point() const {  // 04 || x || y
    Bytes out{0x04};
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
  }
};
inline KeyBytes bytes_of_key(const EC_KEY* key) {
  KeyBytes out;
  Num x(BN_new()), y(BN_new());
  EXPECT_EQ(EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                                            x.get(), y.get(), nullptr),
            1);
  if (EC_KEY_get0_private_key(key) != nullptr) out.d = num_bytes(EC_KEY_get0_private_key(key), 32);
  out.x = num_bytes(x.get(), 32);
  out.y = num_bytes(y.get(), 32);
  return out;
}
// Builds the key from d alone and never reads x and y. The peers are handed the stored point, so a
// point that does not belong to d shows up as a failed exchange.
inline Key key_of_bytes(const KeyBytes& k) {
  Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid("SM2")));
  Num d(BN_bin2bn(k.d.data(), static_cast<int>(k.d.size()), nullptr));
  return key_on(g.get(), d.get());
}

namespace gcrypt {

inline void init() {
  // The static initialiser runs the lambda once per process, so each test may call init() freely.
  // libgcrypt wants the version check first and INITIALIZATION_FINISHED last, with the
  // secure-memory choice made in between.
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// Owns one S-expression and releases it on destruction; copying is deleted because two owners
// would release it twice. get() only lends the handle.
class Sexp {
 public:
  Sexp() = default;
  explicit Sexp(gcry_sexp_t s) : s_(s) {}
  ~Sexp() { gcry_sexp_release(s_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t get() const { return s_; }
  // For calls that return a new expression through a pointer. It does not release a value already
  // held, so use it on a fresh object.
  gcry_sexp_t* put() { return &s_; }
  // The data of the first list named `token`'s first element.
  Bytes data(const char* token) const {
    // The search returns a new list, owned by l. p points into that list, so the bytes are copied
    // out before l goes. Element 0 is the token itself and element 1 its value; a missing token or
    // value gives empty bytes.
    Sexp l(gcry_sexp_find_token(s_, token, 0));
    if (l.get() == nullptr) return {};
    size_t n = 0;
    const char* p = gcry_sexp_nth_data(l.get(), 1, &n);
    return p != nullptr ? Bytes(p, p + n) : Bytes();
  }

 private:
  gcry_sexp_t s_ = nullptr;
};

inline void public_key(Sexp& out, const KeyBytes& k) {
  const Bytes q = k.point();
  // ASSERT_EQ needs a void function, hence the out parameter. A failure leaves this helper only,
  // and the calling test goes on.
  ASSERT_EQ(gcry_sexp_build(out.put(), nullptr, "(public-key (ecc (curve sm2p256v1) (q %b)))",
                            static_cast<int>(q.size()), q.data()),
            0u);
}
inline void private_key(Sexp& out, const KeyBytes& k) {
  const Bytes q = k.point();
  // Each %b takes an int length and then a pointer from the variable arguments, so the casts from
  // size_t are needed.
  ASSERT_EQ(gcry_sexp_build(
                out.put(), nullptr, "(private-key (ecc (curve sm2p256v1) (q %b) (d %b)))",
                static_cast<int>(q.size()), q.data(), static_cast<int>(k.d.size()), k.d.data()),
            0u);
}

}  // namespace gcrypt

namespace botan {

class Mp {
 public:
  explicit Mp(const Bytes& b) {
    botan_mp_init(&m_);
    botan_mp_from_bin(m_, b.data(), b.size());
  }
  ~Mp() { botan_mp_destroy(m_); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  botan_mp_t get() const { return m_; }

 private:
  botan_mp_t m_ = nullptr;
};

// Owning handles of the interface's objects.
template <typename T, int (*Destroy)(T)>
class Handle {
 public:
  // Starts empty and destroys only what a create call stored through put(), so a failed create
  // leaves nothing to free.
  Handle() = default;
  ~Handle() {
    if (h_ != nullptr) Destroy(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  T get() const { return h_; }
  T* put() { return &h_; }

 private:
  T h_ = nullptr;
};
using Rng = Handle<botan_rng_t, botan_rng_destroy>;
using Priv = Handle<botan_privkey_t, botan_privkey_destroy>;
using Pub = Handle<botan_pubkey_t, botan_pubkey_destroy>;
using Encrypt = Handle<botan_pk_op_encrypt_t, botan_pk_op_encrypt_destroy>;
using Decrypt = Handle<botan_pk_op_decrypt_t, botan_pk_op_decrypt_destroy>;
using Sign = Handle<botan_pk_op_sign_t, botan_pk_op_sign_destroy>;
using Verify = Handle<botan_pk_op_verify_t, botan_pk_op_verify_destroy>;

inline void rng(Rng& out) { ASSERT_EQ(botan_rng_init(out.put(), "system"), 0); }
inline void private_key(Priv& out, const KeyBytes& k) {
  Mp d(k.d);
  ASSERT_EQ(botan_privkey_load_sm2(out.put(), d.get(), "sm2p256v1"), 0);
}
inline void public_key(Pub& out, const KeyBytes& k) {
  Mp x(k.x), y(k.y);
  ASSERT_EQ(botan_pubkey_load_sm2(out.put(), x.get(), y.get(), "sm2p256v1"), 0);
}
// Reads one number of a botan key as 32 big-endian bytes, the width KeyBytes expects.
inline Bytes field(botan_privkey_t key, const char* name) {
  botan_mp_t m;
  botan_mp_init(&m);
  EXPECT_EQ(botan_privkey_get_field(m, key, name), 0);
  size_t n = 0;
  botan_mp_num_bytes(m, &n);
  Bytes raw(n);
  botan_mp_to_bin(m, raw.data());
  botan_mp_destroy(m);
  // botan writes the number without leading zero bytes, so they are put back here: a 31-byte value
  // gets 32 - 31 = 1 zero in front. The subtraction is unsigned and needs raw.size() <= 32, which
  // holds for scalars and coordinates of this 256-bit curve.
  Bytes out(32 - raw.size(), 0);
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}
// A key botan made, as bytes.
inline KeyBytes generated_key() {
  Rng r;
  rng(r);
  Priv k;
  EXPECT_EQ(botan_privkey_create(k.put(), "SM2", "sm2p256v1", r.get()), 0);
  // botan's field "x" is the private scalar and goes into d; the point's coordinates are the two
  // public fields.
  return {field(k.get(), "x"), field(k.get(), "public_x"), field(k.get(), "public_y")};
}

}  // namespace botan

}  // namespace tsrl::test::sm2::peer
