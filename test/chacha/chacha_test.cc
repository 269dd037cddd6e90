// ChaCha20 (RFC 8439 sections 2.3, 2.4 and appendix A.1/A.2) through both cores: the capability
// word's vector bit clear (integer core) and set (SSSE3 here, AltiVec on PowerPC); and ChaCha20
// with Poly1305 over the ciphertext against the two in separate passes.
#include "internal/chacha.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/byte_order.h"
#include "internal/cpucap.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

struct Key {
  uint32_t key[8];
  uint32_t counter[4];
};

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Key make_key(const Bytes& key, uint32_t counter, const Bytes& nonce) {
  Key k{};
  for (int i = 0; i < 8; ++i) k.key[i] = le32(key.data() + 4 * i);
  k.counter[0] = counter;
  for (int i = 0; i < 3; ++i) k.counter[i + 1] = le32(nonce.data() + 4 * i);
  return k;
}

Bytes run(const Key& k, const Bytes& in) {
  Bytes out(in.size());
  ChaCha20_ctr32(out.data(), in.data(), in.size(), k.key, k.counter);
  return out;
}

class ChaCha : public tsrl::test::OpenerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (GetParam() && !tsrl::chacha::vector_core_available())
      GTEST_SKIP() << "this build has no vector core";
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = GetParam() ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
  }
};
INSTANTIATE_TEST_SUITE_P(Cap, ChaCha, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Integer"; });

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

// RFC 8439 section 2.4.2.
TEST_P(ChaCha, Rfc8439Encryption) {
  const Key k =
      make_key(from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), 1,
               from_hex("000000000000004a00000000"));
  const Bytes pt = tsrl::test::bytes_of(kSunscreen);
  EXPECT_EQ(to_hex(run(k, pt)),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
            "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
            "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
            "5af90bbf74a35be6b40b8eedf2785e42874d");
}

// RFC 8439 appendix A.1, keystream vectors 1 and 2: all-zero key and nonce, counter 0 and 1.
TEST_P(ChaCha, Rfc8439Keystream) {
  const Bytes zero32(32, 0), zero12(12, 0);
  const Bytes zeros(128, 0);
  Bytes ks = run(make_key(zero32, 0, zero12), zeros);
  EXPECT_EQ(to_hex(ks.data(), 64),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  EXPECT_EQ(to_hex(ks.data() + 64, 64),
            "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
            "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f");
  const Bytes ks1 = run(make_key(zero32, 1, zero12), Bytes(64, 0));
  EXPECT_EQ(to_hex(ks1), to_hex(ks.data() + 64, 64));
}

// The vector core takes over at 256 bytes and hands the rest to the integer core: every length
// from 0 to 600 gives the integer core's output, with a counter that wraps inside the call.
TEST_P(ChaCha, EveryLengthMatchesIntegerCore) {
  auto rng = tsrl::test::seeded_rng();
  const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
  const Bytes in = tsrl::test::random_data(rng, 600);
  for (uint32_t counter : {0u, 0xfffffffau}) {
    const Key k = make_key(key, counter, nonce);
    for (size_t len = 0; len <= in.size(); ++len) {
      Bytes got(len + 1, 0xa5), want(len + 1, 0xa5);
      ChaCha20_ctr32(got.data(), in.data(), len, k.key, k.counter);
      tsrl::chacha::ctr32_int(want.data(), in.data(), len, k.key, k.counter);
      ASSERT_EQ(got, want) << "length " << len << ", counter " << counter;
    }
  }
}

// The cores build their input state (the key words among them) on the stack and wipe it, and
// whatever the compiler spilled of it, before they return. Searched for: the eight key words in
// a row (the integer core's block) and each key word over four lanes (the vector core's state),
// both in the build's byte order.
TEST_P(ChaCha, CoresLeaveNoKeyOnTheStack) {
  const Bytes key = {0x4b, 0x65, 0x79, 0x21, 0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c,
                     0x15, 0xf3, 0x9c, 0xc0, 0x60, 0x5c, 0xed, 0xc8, 0x34, 0x10, 0x82,
                     0x27, 0x6b, 0xf3, 0xa2, 0x72, 0x37, 0xe1, 0x35, 0x4a, 0xd9};
  const Key k = make_key(key, 1, Bytes(12, 0x09));
  const auto* words = reinterpret_cast<const unsigned char*>(k.key);
  std::vector<std::pair<std::string, Bytes>> forms = {
      {"the key words", Bytes(words, words + sizeof k.key)}};
  for (int i = 0; i < 8; ++i) {
    Bytes lanes;
    for (int lane = 0; lane < 4; ++lane)
      lanes.insert(lanes.end(), words + 4 * i, words + 4 * i + 4);
    forms.emplace_back("key word " + std::to_string(i) + " in four lanes", lanes);
  }
  const Bytes in(600, 0x33);
  Bytes out(in.size());
  struct Run {
    const char* core;
    std::function<void()> fn;
  };
  std::vector<Run> runs = {
      {"the selected core, 600 bytes",
       [&] { ChaCha20_ctr32(out.data(), in.data(), in.size(), k.key, k.counter); }},
      {"the integer core, 100 bytes",
       [&] { tsrl::chacha::ctr32_int(out.data(), in.data(), 100, k.key, k.counter); }}};
  if (GetParam())
    runs.push_back(
        {"the vector core, 448 bytes",
         [&] { (void)tsrl::chacha::ctr32_vector(out.data(), in.data(), 448, k.key, k.counter); }});
  // Poly1305's r (the clamped first half of its key, here the ChaCha20 key) as it sits in two
  // 64-bit limbs or four 32-bit words, both little-endian: the combined core's form of it.
  Bytes r(key.begin(), key.begin() + 16);
  for (int i : {3, 7, 11, 15}) r[i] &= 0x0f;
  for (int i : {4, 8, 12}) r[i] &= 0xfc;
  if (!tsrl::bytes::kBigEndianHost) forms.emplace_back("Poly1305's r", r);
  POLY1305 keyed, mac;
  Poly1305_Init(&keyed, key.data());
  runs.push_back({"Poly1305's key set-up", [&] { Poly1305_Init(&mac, key.data()); }});
  for (bool seal : {true, false})
    runs.push_back({seal ? "ChaCha20 with Poly1305 sealing, 600 bytes"
                         : "ChaCha20 with Poly1305 opening, 600 bytes",
                    [&, seal] {
                      mac = keyed;
                      tsrl::chacha::ctr32_poly1305(out.data(), in.data(), in.size(), k.key,
                                                   k.counter, &mac, seal);
                    }});
  for (const Run& run : runs)
    for (const auto& [what, bytes] : forms)
      EXPECT_TRUE(tsrl::test::stack_clean(tsrl::test::stack_after(run.fn, bytes)))
          << run.core << " left " << what;
}

// ChaCha20 with Poly1305 over its ciphertext equals the integer core and a separate Poly1305
// pass: both directions, both Poly1305 sets, in place and apart, with the MAC at a block
// boundary and inside a block (bytes already buffered), with the counter wrapping inside a run.
TEST_P(ChaCha, WithPoly1305MatchesSeparatePasses) {
  auto rng = tsrl::test::seeded_rng();
  const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
  const Bytes mac_key = tsrl::test::random_data(rng, 32), lead = tsrl::test::random_data(rng, 21);
  const Bytes in = tsrl::test::random_data(rng, 1600);
  using tsrl::poly1305::Set;
  for (Set set : {Set::kInteger, Set::kFloatingPoint})
    for (size_t lead_len : {0u, 16u, 5u})
      for (uint32_t counter : {1u, 0xfffffffau})
        for (size_t len : {0u, 64u, 255u, 256u, 257u, 512u, 575u, 1024u, 1600u})
          for (bool seal : {true, false})
            for (bool in_place : {false, true}) {
              SCOPED_TRACE(::testing::Message()
                           << "set " << static_cast<int>(set) << ", lead " << lead_len
                           << ", counter " << counter << ", length " << len << ", "
                           << (seal ? "seal" : "open") << (in_place ? ", in place" : ""));
              const Key k = make_key(key, counter, nonce);
              const auto keyed = [&](POLY1305* p) {
                Poly1305_Init(p, mac_key.data());
                tsrl::poly1305::init_set(p->opaque, mac_key.data(), &p->func, set);
                Poly1305_Update(p, lead.data(), lead_len);
              };
              Bytes want(len + 1, 0xa5);
              tsrl::chacha::ctr32_int(want.data(), in.data(), len, k.key, k.counter);
              POLY1305 ref;
              keyed(&ref);
              Poly1305_Update(&ref, seal ? want.data() : in.data(), len);
              unsigned char want_tag[16], got_tag[16];
              Poly1305_Final(&ref, want_tag);

              Bytes got(in.begin(), in.begin() + static_cast<long>(len));
              got.push_back(0xa5);
              Bytes src = got;
              POLY1305 mac;
              keyed(&mac);
              tsrl::chacha::ctr32_poly1305(got.data(), in_place ? got.data() : src.data(), len,
                                           k.key, k.counter, &mac, seal);
              Poly1305_Final(&mac, got_tag);
              ASSERT_EQ(got, want);
              ASSERT_EQ(to_hex(got_tag, 16), to_hex(want_tag, 16));
            }
}

// Word 0 wraps to 0 without carrying into word 1: block 0xffffffff then block 0.
TEST_P(ChaCha, CounterWrapsWithoutCarry) {
  auto rng = tsrl::test::seeded_rng();
  const Bytes key = tsrl::test::random_data(rng, 32), nonce = tsrl::test::random_data(rng, 12);
  for (size_t len : {128u, 512u}) {
    const Bytes all = run(make_key(key, 0xffffffff, nonce), Bytes(len, 0));
    const Bytes last = run(make_key(key, 0xffffffff, nonce), Bytes(64, 0));
    const Bytes first = run(make_key(key, 0, nonce), Bytes(len - 64, 0));
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 64), last);
    EXPECT_EQ(Bytes(all.begin() + 64, all.end()), first);
  }
}

// In place, and at odd addresses, gives the same as separate aligned buffers; nothing outside
// the output range is written, and length 0 writes nothing.
TEST_P(ChaCha, InPlaceAndMisaligned) {
  auto rng = tsrl::test::seeded_rng();
  const Key k = make_key(tsrl::test::random_data(rng, 32), 7, tsrl::test::random_data(rng, 12));
  for (size_t len : {0u, 1u, 63u, 64u, 65u, 255u, 256u, 257u, 1000u}) {
    const Bytes in = tsrl::test::random_data(rng, len);
    const Bytes want = run(k, in);
    Bytes buf(len + 3, 0x5a);
    if (len > 0) std::memcpy(buf.data() + 1, in.data(), len);
    ChaCha20_ctr32(buf.data() + 1, buf.data() + 1, len, k.key, k.counter);
    EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 1 + static_cast<long>(len)), want) << len;
    EXPECT_EQ(buf[0], 0x5a);
    EXPECT_EQ(buf[len + 1], 0x5a);
    Bytes src(len + 5), dst(len + 7, 0x11);
    if (len > 0) std::memcpy(src.data() + 3, in.data(), len);
    ChaCha20_ctr32(dst.data() + 5, src.data() + 3, len, k.key, k.counter);
    EXPECT_EQ(Bytes(dst.begin() + 5, dst.begin() + 5 + static_cast<long>(len)), want) << len;
    EXPECT_EQ(dst[4], 0x11);
    EXPECT_EQ(dst[len + 5], 0x11);
  }
}

}  // namespace
