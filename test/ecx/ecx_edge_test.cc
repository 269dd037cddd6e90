// The primitives' edges: small-order peer values, the ignored top bit, the context rules of the
// variants, non-canonical s, and the Ed448 encodings that must be refused.
#include <gtest/gtest.h>

#include "internal/ecx.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// RFC 7748 section 5.2, first X25519 and X448 values; RFC 8032 section 7.1 TEST 2 and 7.4.
const char* const kK25519 = "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4";
const char* const kU25519 = "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c";
const char* const kOut25519 = "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552";
const char* const kEdSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const char* const kEd448Seed =
    "c4eab05d357007c632f3dbb48489924d552b08fe0c353a0d4a1f00acda2c463afbea67c5e8d2877c5e3bc397a659"
    "949ef8021e954e0a12274e";

class EcxEdges : public tsrl::test::OpenerTest {};

TEST_F(EcxEdges, X25519SmallOrderAndTopBit) {
  const Bytes k = from_hex(kK25519);
  for (int v : {0, 1}) {
    Bytes u(32, 0), out(32, 0xaa);
    u[0] = static_cast<unsigned char>(v);
    EXPECT_EQ(tsrl_x25519(out.data(), k.data(), u.data()), 0) << v;
    EXPECT_EQ(to_hex(out), to_hex(Bytes(32, 0))) << v;
  }
  Bytes u = from_hex(kU25519), out(32);
  u[31] |= 0x80;  // bit 255 is ignored: set or clear, the result is the same
  ASSERT_EQ(tsrl_x25519(out.data(), k.data(), u.data()), 1);
  EXPECT_EQ(to_hex(out), kOut25519);
  u[31] &= 0x7f;
  ASSERT_EQ(tsrl_x25519(out.data(), k.data(), u.data()), 1);
  EXPECT_EQ(to_hex(out), kOut25519);
}

TEST_F(EcxEdges, X448SmallOrder) {
  const Bytes k(56, 0x5a);
  for (int v : {0, 1}) {
    Bytes u(56, 0), out(56, 0xaa);
    u[0] = static_cast<unsigned char>(v);
    EXPECT_EQ(tsrl_x448(out.data(), k.data(), u.data()), 0) << v;
    EXPECT_EQ(to_hex(out), to_hex(Bytes(56, 0))) << v;
  }
}

struct Variant {
  const char* name;
  uint8_t dom2, ph, cs;
};
constexpr Variant kVariants[] = {{"pure", 0, 0, 0}, {"ctx", 1, 0, 1}, {"ph", 1, 1, 0}};

TEST_F(EcxEdges, Ed25519ContextRulesAndVariantSeparation) {
  const Bytes seed = from_hex(kEdSeed);
  unsigned char pub[32];
  ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, pub, seed.data(), nullptr), 1);
  const Bytes msg = from_hex("72"), ctx = from_hex("666f6f"), big(256, 1);
  unsigned char sig[64];
  // ctx with an empty context, pure with a context, a 256-byte context.
  EXPECT_EQ(tsrl_ed25519_sign(sig, msg.data(), 1, pub, seed.data(), 1, 0, 1, nullptr, 0, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(tsrl_ed25519_sign(sig, msg.data(), 1, pub, seed.data(), 0, 0, 0, ctx.data(), 3, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(tsrl_ed25519_sign(sig, msg.data(), 1, pub, seed.data(), 1, 0, 1, big.data(), 256,
                              nullptr, nullptr),
            0);
  for (const Variant& s : kVariants) {
    const size_t clen = s.dom2 != 0 ? ctx.size() : 0;
    ASSERT_EQ(tsrl_ed25519_sign(sig, msg.data(), 1, pub, seed.data(), s.dom2, s.ph, s.cs,
                                ctx.data(), clen, nullptr, nullptr),
              1)
        << s.name;
    for (const Variant& v : kVariants) {
      const size_t vlen = v.dom2 != 0 ? ctx.size() : 0;
      EXPECT_EQ(tsrl_ed25519_verify(msg.data(), 1, sig, pub, v.dom2, v.ph, v.cs, ctx.data(), vlen,
                                    nullptr, nullptr),
                &s == &v ? 1 : 0)
          << s.name << " verified as " << v.name;
    }
    EXPECT_EQ(
        tsrl_ed25519_verify(msg.data(), 1, sig, pub, 1, s.ph, 0, big.data(), 256, nullptr, nullptr),
        0);
  }
}

// s + L satisfies the verification equation as well as s; it must still be refused, and so must
// any s with a top byte above 0x10.
TEST_F(EcxEdges, Ed25519RefusesNonCanonicalS) {
  const Bytes seed = from_hex(kEdSeed);
  unsigned char pub[32], sig[64];
  ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, pub, seed.data(), nullptr), 1);
  const Bytes msg = from_hex("72");
  ASSERT_EQ(tsrl_ed25519_sign(sig, msg.data(), 1, pub, seed.data(), 0, 0, 0, nullptr, 0, nullptr,
                              nullptr),
            1);
  ASSERT_EQ(tsrl_ed25519_verify(msg.data(), 1, sig, pub, 0, 0, 0, nullptr, 0, nullptr, nullptr), 1);
  const Bytes L = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned char plus[64];
  std::copy(sig, sig + 64, plus);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned t = plus[32 + i] + L[i] + carry;
    plus[32 + i] = static_cast<unsigned char>(t);
    carry = t >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(tsrl_ed25519_verify(msg.data(), 1, plus, pub, 0, 0, 0, nullptr, 0, nullptr, nullptr),
            0);
  std::copy(L.begin(), L.end(), plus + 32);
  EXPECT_EQ(tsrl_ed25519_verify(msg.data(), 1, plus, pub, 0, 0, 0, nullptr, 0, nullptr, nullptr),
            0);
}

TEST_F(EcxEdges, Ed25519PublicKeyCheck) {
  const Bytes ok = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(tsrl_ed25519_pubkey_verify(ok.data(), 32), 1);
  EXPECT_EQ(tsrl_ed25519_pubkey_verify(ok.data(), 31), 0);
  Bytes two(32, 0);
  two[0] = 2;
  EXPECT_EQ(tsrl_ed25519_pubkey_verify(two.data(), 32), 0);
}

// Public keys at the edges of point decoding. The signature (R = B, s = 1) satisfies the
// equation under the neutral point for any message, so it verifies under every encoding that
// decodes to that point: the canonical one, y = p + 1 (taken modulo p) and x = 0 with the sign bit
// set. A y with no x on the curve (2, and p + 2 which is 2 modulo p) must be refused whatever the
// signature, and so must the RFC key's real signature under such a key.
struct EdPublicKey {
  const char* name;
  const char* hex;  // little-endian encoding
  int decodes;
};
constexpr EdPublicKey kEdPublicKeys[] = {
    {"neutral", "0100000000000000000000000000000000000000000000000000000000000000", 1},
    {"neutral, x sign set", "0100000000000000000000000000000000000000000000000000000000000080", 1},
    {"neutral as y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1},
    {"y = p + 1, x sign set", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     1},
    {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", 0},
    {"y = 2, x sign set", "0200000000000000000000000000000000000000000000000000000000000080", 0},
    {"y = p + 2", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0},
};

TEST_F(EcxEdges, Ed25519VerifiesOnlyUnderKeysThatDecode) {
  const Bytes base = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  Bytes neutral_sig(64, 0);
  std::copy(base.begin(), base.end(), neutral_sig.begin());
  neutral_sig[32] = 1;
  const Bytes seed = from_hex(kEdSeed), msg = from_hex("72");
  unsigned char pub[32], real_sig[64];
  ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, pub, seed.data(), nullptr), 1);
  ASSERT_EQ(tsrl_ed25519_sign(real_sig, msg.data(), 1, pub, seed.data(), 0, 0, 0, nullptr, 0,
                              nullptr, nullptr),
            1);
  for (const EdPublicKey& k : kEdPublicKeys) {
    const Bytes key = from_hex(k.hex);
    EXPECT_EQ(tsrl_ed25519_pubkey_verify(key.data(), 32), k.decodes) << k.name;
    for (const Variant& v : kVariants) {
      const Bytes ctx = from_hex("666f6f");
      const size_t clen = v.dom2 != 0 ? ctx.size() : 0;
      EXPECT_EQ(tsrl_ed25519_verify(msg.data(), 1, neutral_sig.data(), key.data(), v.dom2, v.ph,
                                    v.cs, ctx.data(), clen, nullptr, nullptr),
                k.decodes)
          << k.name << ", " << v.name;
    }
    if (k.decodes == 0) {
      EXPECT_EQ(tsrl_ed25519_verify(msg.data(), 1, real_sig, key.data(), 0, 0, 0, nullptr, 0,
                                    nullptr, nullptr),
                0)
          << k.name;
    }
  }
}

TEST_F(EcxEdges, Ed448RefusesBadSignaturesAndContexts) {
  const Bytes seed = from_hex(kEd448Seed);
  unsigned char pub[57], sig[114];
  ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, pub, seed.data(), nullptr), 1);
  const Bytes msg = from_hex("03"), ctx = from_hex("666f6f"), big(256, 1);
  EXPECT_EQ(
      tsrl_ed448_sign(nullptr, sig, msg.data(), 1, pub, seed.data(), big.data(), 256, 0, nullptr),
      0);
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, pub, big.data(), 256, 0, nullptr), 0);
  for (uint8_t ph : {0, 1}) {
    ASSERT_EQ(
        tsrl_ed448_sign(nullptr, sig, msg.data(), 1, pub, seed.data(), ctx.data(), 3, ph, nullptr),
        1);
    EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, pub, ctx.data(), 3, ph, nullptr), 1);
    EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, pub, ctx.data(), 3, ph ^ 1, nullptr),
              0);
    EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, pub, ctx.data(), 2, ph, nullptr), 0);
  }
  ASSERT_EQ(tsrl_ed448_sign(nullptr, sig, msg.data(), 1, pub, seed.data(), nullptr, 0, 0, nullptr),
            1);
  unsigned char bad[114];
  std::copy(sig, sig + 114, bad);
  bad[113] = 1;
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, bad, pub, nullptr, 0, 0, nullptr), 0);
  // s = q, and s + q (which satisfies the equation as well as s).
  const Bytes q = from_hex(
      "f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffff"
      "ffffffffffffffffffffff3f");
  std::copy(sig, sig + 114, bad);
  std::copy(q.begin(), q.end(), bad + 57);
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, bad, pub, nullptr, 0, 0, nullptr), 0);
  std::copy(sig, sig + 114, bad);
  unsigned carry = 0;
  for (size_t i = 0; i < 56; ++i) {
    const unsigned t = bad[57 + i] + q[i] + carry;
    bad[57 + i] = static_cast<unsigned char>(t);
    carry = t >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, bad, pub, nullptr, 0, 0, nullptr), 0);
  // R or the public key encoding (0, 1), or with a low bit of byte 56 set.
  Bytes one(57, 0);
  one[0] = 1;
  std::copy(sig, sig + 114, bad);
  std::copy(one.begin(), one.end(), bad);
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, bad, pub, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, one.data(), nullptr, 0, 0, nullptr), 0);
  unsigned char pub2[57];
  std::copy(pub, pub + 57, pub2);
  pub2[56] |= 1;
  EXPECT_EQ(tsrl_ed448_verify(nullptr, msg.data(), 1, sig, pub2, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(tsrl_ed448_pubkey_verify(pub, 57), 1);
  EXPECT_EQ(tsrl_ed448_pubkey_verify(pub2, 57), 0);
  EXPECT_EQ(tsrl_ed448_pubkey_verify(pub, 56), 0);
}

}  // namespace
