// The default provider's key exchanges on random keys (the seed is logged) against independent
// peers: X25519 against libsodium's crypto_scalarmult, ECDH on P-256, P-384 and P-521 against
// libgcrypt's point multiplication, DH on ffdhe2048 against libgcrypt's modular power.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "internal/ecx.h"
#include "internal/mem.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "support/bytes.h"
#include "support/gcrypt_peer.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/bn.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/dh.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;

// Runs our key exchanges and an independent library on the same random keys and demands the same
// secret. The fixture builds a provider context, and derive drives an exchange's dispatch table by
// hand: new context, init with the own key, set the peer, derive. The ECDH and DH tests turn the
// numbers of our keys into libgcrypt integers with mpi and bring its results back as fixed-width
// bytes with bytes_of, so that both sides can be compared as hex.
constexpr int kRounds = 8;

// Scans the table up to the entry with id 0 and gives null when the id is not there. The cast
// checks nothing: F has to be the exact signature of the function stored under that id.
template <typename F>
F fn(const TSRL_DISPATCH* table, int id) {
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

class ExchangePeers : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    tsrl::test::gcrypt::init();
    provctx_ = tsrl_prov_ctx_new();
    ASSERT_NE(provctx_, nullptr);
    tsrl_prov_ctx_set0_libctx(provctx_, ctx_);
  }
  void TearDown() override {
    // The provider context was given the library context ctx_, so it goes first, before the base
    // class tears down.
    tsrl_prov_ctx_free(provctx_);
    LibCtxTest::TearDown();
  }
  // The secret of own and peer through the exchange table, padded for DH.
  Bytes derive(const TSRL_DISPATCH* t, void* own, void* peer, const TSRL_PARAM* params) {
    void* ctx = fn<void* (*)(void*)>(t, TSRL_FUNC_KEYEXCH_NEWCTX)(provctx_);
    Bytes out;
    size_t n = 0;
    if (ctx != nullptr &&
        fn<int (*)(void*, void*, const TSRL_PARAM*)>(t, TSRL_FUNC_KEYEXCH_INIT)(ctx, own, params) &&
        fn<int (*)(void*, void*)>(t, TSRL_FUNC_KEYEXCH_SET_PEER)(ctx, peer)) {
      auto derive_fn =
          fn<int (*)(void*, unsigned char*, size_t*, size_t)>(t, TSRL_FUNC_KEYEXCH_DERIVE);
      // The first call passes no buffer and learns the length; the second fills the buffer and may
      // set n to a smaller length, to which the result is cut. A failure at any step returns empty
      // bytes, which cannot equal the peer's secret, so the caller's comparison reports it.
      if (derive_fn(ctx, nullptr, &n, 0) == 1) {
        out.resize(n);
        if (derive_fn(ctx, out.data(), &n, out.size()) == 1)
          out.resize(n);
        else
          out.clear();
      }
    }
    fn<void (*)(void*)>(t, TSRL_FUNC_KEYEXCH_FREECTX)(ctx);
    return out;
  }
  static gcry_mpi_t mpi(const BIGNUM* a) {
    char* hex = BN_bn2hex(a);
    gcry_mpi_t m = nullptr;
    // With the hex format libgcrypt takes a zero-terminated string and a length of 0. The scan
    // allocates the integer, and the caller must release it.
    EXPECT_EQ(gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, hex, 0, nullptr), 0u);
    TSRL_free(hex);
    return m;
  }
  static Bytes bytes_of(gcry_mpi_t m, size_t len) {
    Bytes out(len);
    size_t n = 0;
    EXPECT_EQ(gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &n, m), 0u);
    // Right-align to the field or modulus length.
    out.resize(n);
    // libgcrypt prints no leading zero bytes. A 31-byte value with len 32 gets 32 - 31 = 1 zero in
    // front; without it, a secret with a zero top byte would differ from ours now and then. The
    // value must fit in len bytes.
    out.insert(out.begin(), len - n, 0);
    return out;
  }

  PROV_CTX* provctx_ = nullptr;
};

TEST_F(ExchangePeers, X25519WithLibsodium) {
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    // These are raw random bytes, not clamped here. libsodium clamps the scalar inside its
    // multiplication, so the secrets agree only if our side does the same.
    const Bytes a = random_data(rng, 32), b = random_data(rng, 32);
    ECX_KEY* ka = tsrl_ecx_key_new(ctx_, ECX_KEY_TYPE_X25519, 0, nullptr);
    ECX_KEY* kb = tsrl_ecx_key_new(ctx_, ECX_KEY_TYPE_X25519, 0, nullptr);
    ASSERT_TRUE(ka && kb);
    TSRL_PARAM pa[] = {
        TSRL_PARAM_construct_octet_string("priv", const_cast<unsigned char*>(a.data()), 32),
        TSRL_PARAM_construct_end()};
    TSRL_PARAM pb[] = {
        TSRL_PARAM_construct_octet_string("priv", const_cast<unsigned char*>(b.data()), 32),
        TSRL_PARAM_construct_end()};
    ASSERT_EQ(tsrl_ecx_key_fromdata(ka, pa, 1), 1);
    ASSERT_EQ(tsrl_ecx_key_fromdata(kb, pb, 1), 1);
    unsigned char bpub[32], theirs[32];
    // The peer computes b's public key itself from the private bytes, so an error in our public
    // key for kb cannot enter both sides and cancel out.
    ASSERT_EQ(crypto_scalarmult_curve25519_base(bpub, b.data()), 0);
    ASSERT_EQ(crypto_scalarmult_curve25519(theirs, a.data(), bpub), 0);
    EXPECT_EQ(to_hex(derive(tsrl_x25519_keyexch_functions, ka, kb, nullptr)), to_hex(theirs, 32));
    tsrl_ecx_key_free(ka);
    tsrl_ecx_key_free(kb);
  }
}

TEST_F(ExchangePeers, EcdhWithLibgcrypt) {
  struct Curve {
    int nid;
    const char* gcrypt_name;
    size_t len;
  };
  // The length is that of a field element in whole bytes: P-521 needs (521 + 7) / 8 = 66, with the
  // top byte holding a single bit.
  for (const Curve& c :
       {Curve{415, "NIST P-256", 32}, Curve{715, "NIST P-384", 48}, Curve{716, "NIST P-521", 66}}) {
    SCOPED_TRACE(c.gcrypt_name);
    gcry_ctx_t ec = nullptr;
    ASSERT_EQ(gcry_mpi_ec_new(&ec, nullptr, c.gcrypt_name), 0u);
    for (int i = 0; i < kRounds; ++i) {
      EC_KEY* a = EC_KEY_new_by_curve_name(c.nid);
      EC_KEY* b = EC_KEY_new_by_curve_name(c.nid);
      ASSERT_TRUE(a && b);
      ASSERT_EQ(EC_KEY_generate_key(a), 1);
      ASSERT_EQ(EC_KEY_generate_key(b), 1);
      const Bytes ours = derive(tsrl_ecdh_keyexch_functions, a, b, nullptr);
      // libgcrypt: x(d_a * Q_b).
      const EC_GROUP* g = EC_KEY_get0_group(a);
      BIGNUM* x = BN_new();
      BIGNUM* y = BN_new();
      ASSERT_EQ(EC_POINT_get_affine_coordinates(g, EC_KEY_get0_public_key(b), x, y, nullptr), 1);
      gcry_mpi_t gx = mpi(x), gy = mpi(y), d = mpi(EC_KEY_get0_private_key(a));
      // The point takes copies of the coordinates, so gx and gy are still ours to release below. A
      // Z of one makes the affine x and y valid projective coordinates as they stand.
      gcry_mpi_point_t q = gcry_mpi_point_set(nullptr, gx, gy, GCRYMPI_CONST_ONE);
      gcry_mpi_point_t r = gcry_mpi_point_new(0);
      gcry_mpi_ec_mul(r, d, q, ec);
      gcry_mpi_t rx = gcry_mpi_new(0);
      // The product is in projective form and has to be converted before x can be read. ECDH uses
      // x alone, hence the null for y; a nonzero return would mean the point at infinity, which
      // has no affine form.
      ASSERT_EQ(gcry_mpi_ec_get_affine(rx, nullptr, r, ec), 0);
      EXPECT_EQ(to_hex(ours), to_hex(bytes_of(rx, c.len)));
      gcry_mpi_release(rx);
      gcry_mpi_point_release(r);
      gcry_mpi_point_release(q);
      gcry_mpi_release(gx);
      gcry_mpi_release(gy);
      gcry_mpi_release(d);
      BN_free(x);
      BN_free(y);
      EC_KEY_free(a);
      EC_KEY_free(b);
    }
    // One curve context serves all rounds of a curve, so it is released after the loop, not with
    // the points.
    gcry_ctx_release(ec);
  }
}

TEST_F(ExchangePeers, DhWithLibgcrypt) {
  constexpr int kFfdhe2048 = 1126;
  unsigned int one = 1;
  // Padding keeps the secret as long as the modulus. Unpadded, a secret with a zero top byte would
  // come out as 255 bytes and not match the 256 compared below.
  TSRL_PARAM pad[] = {TSRL_PARAM_construct_uint("pad", &one), TSRL_PARAM_construct_end()};
  for (int i = 0; i < kRounds; ++i) {
    DH* a = DH_new_by_nid(kFfdhe2048);
    DH* b = DH_new_by_nid(kFfdhe2048);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(DH_generate_key(a), 1);
    ASSERT_EQ(DH_generate_key(b), 1);
    const Bytes ours = derive(tsrl_dh_keyexch_functions, a, b, pad);
    gcry_mpi_t p = mpi(DH_get0_p(a)), yb = mpi(DH_get0_pub_key(b)), xa = mpi(DH_get0_priv_key(a));
    gcry_mpi_t z = gcry_mpi_new(0);
    // Computes yb^xa mod p, the peer's public value raised to our private one. The p of a serves
    // for both keys, since they are made on the same group.
    gcry_mpi_powm(z, yb, xa, p);
    EXPECT_EQ(to_hex(ours), to_hex(bytes_of(z, 256)));
    for (gcry_mpi_t m : {p, yb, xa, z}) gcry_mpi_release(m);
    DH_free(a);
    DH_free(b);
  }
}

}  // namespace
