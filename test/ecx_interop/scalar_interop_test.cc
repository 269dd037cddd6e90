// The scalar arithmetic of both curves on random values (the seed is logged): modulo L against
// libsodium's scalar routines, modulo q against libgcrypt's big integers.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "internal/curve25519.h"
#include "internal/curve448.h"
#include "support/bytes.h"
#include "support/gcrypt_peer.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;

// Feeds the same random integers to the library's scalar code and to a peer, and compares the
// canonical little-endian results. For L the peer works on the same byte strings; for q the bytes
// are turned into libgcrypt integers by mpi_le and back to hex by mpi_hex56.
constexpr int kRounds = 200;

TEST(ScalarInterop, ModuloLAgainstLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    Bytes wide = random_data(rng, 64);
    // Every fourth value is below 2^256, so its quotient by L is at most 15.
    if (i % 4 == 0) std::fill(wide.begin() + 32, wide.end(), 0);  // values near L as well
    Bytes ours = wide, theirs(32);
    // Reduces in place: the result is the first 32 of the 64 bytes, so only those are compared.
    sc25519_reduce(ours.data());
    crypto_core_ed25519_scalar_reduce(theirs.data(), wide.data());
    EXPECT_EQ(to_hex(ours.data(), 32), to_hex(theirs));
    // a b + c with a and c below L and b a clamped 255-bit scalar, as signing uses them.
    Bytes a = random_data(rng, 64), b = random_data(rng, 32), c = random_data(rng, 64);
    b[0] &= 248;
    // Clears bit 255 and sets bit 254, so 0xff becomes 0x7f; b is then above L, and sc25519_muladd
    // gets it unreduced.
    b[31] = static_cast<unsigned char>((b[31] & 63) | 64);
    crypto_core_ed25519_scalar_reduce(a.data(), Bytes(a).data());
    crypto_core_ed25519_scalar_reduce(c.data(), Bytes(c).data());
    Bytes out(32), bred(32), prod(32), sum(32);
    sc25519_muladd(out.data(), a.data(), b.data(), c.data());
    Bytes bwide = b;
    // libsodium's reduction reads 64 bytes, so b is padded with zeros at its high end.
    bwide.resize(64, 0);
    crypto_core_ed25519_scalar_reduce(bred.data(), bwide.data());
    crypto_core_ed25519_scalar_mul(prod.data(), a.data(), bred.data());
    crypto_core_ed25519_scalar_add(sum.data(), prod.data(), c.data());
    EXPECT_EQ(to_hex(out), to_hex(sum));
  }
}

// A little-endian byte string as a libgcrypt integer.
gcry_mpi_t mpi_le(const unsigned char* p, size_t n) {
  // libgcrypt's unsigned format is big-endian, hence the reversal. The caller releases the
  // integer.
  Bytes be(p, p + n);
  std::reverse(be.begin(), be.end());
  gcry_mpi_t m = nullptr;
  EXPECT_EQ(gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr), 0u);
  return m;
}

std::string mpi_hex56(gcry_mpi_t m) {
  unsigned char be[56] = {};
  size_t n = 0;
  EXPECT_EQ(gcry_mpi_print(GCRYMPI_FMT_USG, be, sizeof be, &n, m), 0u);
  Bytes le(56, 0);
  // The printed number has no leading zeros, so n may be under 56: 0x0102 gives n = 2, le[0] = 2,
  // le[1] = 1 and zeros above.
  for (size_t i = 0; i < n; ++i) le[i] = be[n - 1 - i];
  return to_hex(le);
}

TEST(ScalarInterop, ModuloQAgainstLibgcrypt) {
  tsrl::test::gcrypt::init();
  const Bytes qb = tsrl::test::from_hex(
      "f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffffff"
      "ffffffffffffffffffff3f");
  gcry_mpi_t q = mpi_le(qb.data(), 56);
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < kRounds; ++i) {
    // Both inputs are longer than a 56-byte scalar, so decoding has to reduce them.
    const Bytes x = random_data(rng, 114), y = random_data(rng, 57);
    c448_scalar a, b, r;
    c448_scalar_decode_long(a, x.data(), x.size());
    c448_scalar_decode_long(b, y.data(), y.size());
    gcry_mpi_t ma = mpi_le(x.data(), x.size()), mb = mpi_le(y.data(), y.size());
    gcry_mpi_mod(ma, ma, q);
    gcry_mpi_mod(mb, mb, q);
    unsigned char enc[56];
    c448_scalar_encode(enc, a);
    EXPECT_EQ(to_hex(enc, 56), mpi_hex56(ma));
    gcry_mpi_t t = gcry_mpi_new(0);
    c448_scalar_mul(r, a, b);
    c448_scalar_encode(enc, r);
    gcry_mpi_mulm(t, ma, mb, q);
    EXPECT_EQ(to_hex(enc, 56), mpi_hex56(t));
    c448_scalar_add(r, a, b);
    c448_scalar_encode(enc, r);
    gcry_mpi_addm(t, ma, mb, q);
    EXPECT_EQ(to_hex(enc, 56), mpi_hex56(t));
    c448_scalar_sub(r, a, b);
    c448_scalar_encode(enc, r);
    gcry_mpi_subm(t, ma, mb, q);
    EXPECT_EQ(to_hex(enc, 56), mpi_hex56(t));
    // Halving: 2 * (a / 2) = a.
    c448_scalar_halve(r, a);
    c448_scalar_add(r, r, r);
    // Comparing the structures directly relies on both holding the same fully reduced
    // representation.
    EXPECT_EQ(std::memcmp(&r, &a, sizeof r), 0);
    for (gcry_mpi_t m : {ma, mb, t}) gcry_mpi_release(m);
  }
  gcry_mpi_release(q);
}

}  // namespace
