// Differential runs against libsodium: ChaCha20 (its IETF form, and its 64-bit-counter form for
// the rule that the block counter wraps without carrying), Poly1305, SipHash-2-4 with 64- and
// 128-bit output, and the IETF ChaCha20-Poly1305 AEAD (RFC 8439 section 2.8) composed from our
// keystream and authenticator. Every capability choice is run.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "internal/chacha.h"
#include "internal/cpucap.h"
#include "internal/poly1305.h"
#include "internal/siphash.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void chacha(unsigned char* out, const unsigned char* in, size_t len, const Bytes& key,
            uint32_t counter, const unsigned char* nonce12) {
  uint32_t k[8], c[4] = {counter, le32(nonce12), le32(nonce12 + 4), le32(nonce12 + 8)};
  for (int i = 0; i < 8; ++i) k[i] = le32(key.data() + 4 * i);
  ChaCha20_ctr32(out, in, len, k, c);
}

// Parameter: the capability word's vector bit and floating-point bit.
class Sodium : public tsrl::test::OpenerTest,
               public ::testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    const auto [vector, fpu] = GetParam();
    if (vector && !tsrl::chacha::vector_core_available()) GTEST_SKIP() << "no vector core";
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = vector ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
    cap = fpu ? (cap | tsrl::kPpcCapFpu) : (cap & ~tsrl::kPpcCapFpu);
  }
};
INSTANTIATE_TEST_SUITE_P(Cap, Sodium, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Vector" : "Integer") +
                                  (std::get<1>(info.param) ? "Fpu" : "IntPoly");
                         });

TEST_P(Sodium, ChaCha20AtEveryLength) {
  auto rng = tsrl::test::seeded_rng();
  for (size_t len = 0; len <= 600; ++len) {
    const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
    const Bytes in = tsrl::test::random_data(rng, len);
    const uint32_t counter = static_cast<uint32_t>(rng());
    // One spare byte each, so that no buffer is null at length 0.
    Bytes src = in, ours(len + 1), theirs(len + 1);
    src.push_back(0);
    chacha(ours.data(), src.data(), len, key, counter, nonce.data());
    crypto_stream_chacha20_ietf_xor_ic(theirs.data(), src.data(), len, nonce.data(), counter,
                                       key.data());
    ASSERT_EQ(ours, theirs) << "length " << len;
  }
}

// libsodium's original ChaCha20 takes a 64-bit counter in state words 12 and 13: ours, with
// word 0 at 0xffffffff, gives its block 0xffffffff of counter high word n and then its block 0
// of the same high word, not block 2^32.
TEST_P(Sodium, CounterWrapsInsideItsWord) {
  auto rng = tsrl::test::seeded_rng();
  const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
  const uint64_t high = le32(nonce.data());
  const unsigned char* nonce64 = nonce.data() + 4;  // state words 14 and 15
  for (size_t len : {128u, 320u, 1024u}) {
    const Bytes zeros(len, 0);
    Bytes ours(len), first(64), rest(len - 64);
    chacha(ours.data(), zeros.data(), len, key, 0xffffffff, nonce.data());
    crypto_stream_chacha20_xor_ic(first.data(), zeros.data(), 64, nonce64, high << 32 | 0xffffffff,
                                  key.data());
    crypto_stream_chacha20_xor_ic(rest.data(), zeros.data(), len - 64, nonce64, high << 32,
                                  key.data());
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 64), first);
    EXPECT_EQ(Bytes(ours.begin() + 64, ours.end()), rest);
  }
}

TEST_P(Sodium, Poly1305) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 400; ++round) {
    Bytes key = tsrl::test::random_data(rng, 32);
    Bytes msg = tsrl::test::random_data(rng, rng() % 1100);
    // All-ones data and r drive the accumulator towards 2^130 - 5 and past it.
    if (round % 4 == 0) std::fill(msg.begin(), msg.end(), 0xff);
    if (round % 8 == 0) std::fill(key.begin(), key.begin() + 16, 0xff);
    POLY1305 ctx;
    Poly1305_Init(&ctx, key.data());
    tsrl::poly1305::init_set(ctx.opaque, key.data(), &ctx.func,
                             std::get<1>(GetParam()) ? tsrl::poly1305::Set::kFloatingPoint
                                                     : tsrl::poly1305::Set::kInteger);
    for (size_t off = 0; off < msg.size();) {
      const size_t n = std::min<size_t>(rng() % 70, msg.size() - off);
      Poly1305_Update(&ctx, msg.data() + off, n);
      off += n;
    }
    unsigned char ours[16], theirs[16];
    Poly1305_Final(&ctx, ours);
    crypto_onetimeauth_poly1305(theirs, msg.data(), msg.size(), key.data());
    ASSERT_EQ(to_hex(ours, 16), to_hex(theirs, 16)) << "round " << round;
  }
}

TEST_P(Sodium, SipHash24) {
  auto rng = tsrl::test::seeded_rng();
  for (size_t len = 0; len < 200; ++len) {
    const Bytes key = tsrl::test::random_data(rng, 16), msg = tsrl::test::random_data(rng, len);
    for (size_t size : {8u, 16u}) {
      SIPHASH ctx{};
      ASSERT_EQ(SipHash_set_hash_size(&ctx, size), 1);
      SipHash_Init(&ctx, key.data(), 0, 0);
      SipHash_Update(&ctx, msg.data(), len);
      unsigned char ours[16], theirs[16];
      ASSERT_EQ(SipHash_Final(&ctx, ours, size), 1);
      if (size == 8)
        crypto_shorthash_siphash24(theirs, msg.data(), len, key.data());
      else
        crypto_shorthash_siphashx24(theirs, msg.data(), len, key.data());
      ASSERT_EQ(to_hex(ours, size), to_hex(theirs, size)) << len << " bytes, size " << size;
    }
  }
}

// RFC 8439 section 2.8: the one-time Poly1305 key is block 0 of the keystream; the data runs
// from block 1; the tag covers aad, ciphertext, their paddings to 16 bytes and both lengths.
Bytes seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& pt) {
  unsigned char otk[64] = {};
  chacha(otk, otk, 64, key, 0, nonce.data());
  Bytes out(pt.size() + 16);
  chacha(out.data(), pt.data(), pt.size(), key, 1, nonce.data());
  POLY1305 p;
  Poly1305_Init(&p, otk);
  const unsigned char zeros[16] = {};
  Poly1305_Update(&p, aad.data(), aad.size());
  Poly1305_Update(&p, zeros, (16 - aad.size() % 16) % 16);
  Poly1305_Update(&p, out.data(), pt.size());
  Poly1305_Update(&p, zeros, (16 - pt.size() % 16) % 16);
  unsigned char lens[16];
  for (int i = 0; i < 8; ++i) {
    lens[i] = static_cast<unsigned char>(uint64_t{aad.size()} >> (8 * i));
    lens[8 + i] = static_cast<unsigned char>(uint64_t{pt.size()} >> (8 * i));
  }
  Poly1305_Update(&p, lens, 16);
  Poly1305_Final(&p, out.data() + pt.size());
  return out;
}

TEST_P(Sodium, IetfAead) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 200; ++round) {
    const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
    const Bytes aad = tsrl::test::random_data(rng, rng() % 40);
    const Bytes pt = tsrl::test::random_data(rng, rng() % 1200);
    Bytes theirs(pt.size() + 16);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(theirs.data(), &n, pt.data(), pt.size(), aad.data(),
                                              aad.size(), nullptr, nonce.data(), key.data());
    ASSERT_EQ(n, theirs.size());
    ASSERT_EQ(to_hex(seal(key, nonce, aad, pt)), to_hex(theirs)) << "round " << round;
  }
}

}  // namespace
