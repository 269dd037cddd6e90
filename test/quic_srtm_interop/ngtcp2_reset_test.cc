// Stateless resets written by ngtcp2 for seeded random tokens and random parts of random
// lengths: recognised when their token is stored, with every holder told; not recognised for
// another token, nor when cut to 20 bytes with the form bit and the token kept.
#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ssl/quic/quic_srtm.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

constexpr int kRounds = 200;

// As the deleter of the unique_ptr, this releases the token store even when a failed ASSERT
// returns from the test early.
struct FreeSrtm {
  void operator()(QUIC_SRTM* s) const { tsrl_quic_srtm_free(s); }
};

std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// ngtcp2's stateless reset for the token and random part.
std::vector<uint8_t> peer_reset(const std::vector<uint8_t>& token,
                                const std::vector<uint8_t>& rand) {
  // Eight spare bytes keep capacity and result apart: 5 random bytes and a 16-byte token give a
  // 29-byte buffer, of which 21 are written.
  std::vector<uint8_t> out(rand.size() + token.size() + 8);
  const ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(out.data(), out.size(), token.data(),
                                                          rand.data(), rand.size());
  // ASSERT cannot be used in a function that returns a value. A failed write gives an empty vector
  // instead, which the callers' size checks then catch.
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Collects the owners in the order of the callbacks, so a test can check the order as well as the
// set.
struct Told {
  std::vector<void*> owners;
};

void on_reset(void* opaque, void* arg) { static_cast<Told*>(arg)->owners.push_back(opaque); }

class Ngtcp2Reset : public tsrl::test::OpenerTest {};

TEST_F(Ngtcp2Reset, ResetsWithStoredTokensAreRecognised) {
  std::unique_ptr<QUIC_SRTM, FreeSrtm> srtm(tsrl_quic_srtm_new(nullptr, nullptr));
  ASSERT_NE(srtm, nullptr);
  auto rng = tsrl::test::seeded_rng();
  int owners[2] = {};
  for (int round = 0; round < kRounds; ++round) {
    const auto token = random_bytes(rng, NGTCP2_STATELESS_RESET_TOKENLEN);
    // A new sequence number each round keeps earlier entries stored, so later lookups run among
    // the tokens of all earlier rounds.
    const uint64_t seq = round;
    ASSERT_EQ(tsrl_quic_srtm_add(srtm.get(), &owners[0], seq, token.data()), 1);
    const bool shared = round % 4 == 0;
    if (shared) {
      ASSERT_EQ(tsrl_quic_srtm_add(srtm.get(), &owners[1], seq, token.data()), 1);
    }

    // The random part is 5 to 1184 bytes long, so whole datagrams run from 21 to 1200 bytes.
    const size_t randlen = NGTCP2_MIN_STATELESS_RESET_RANDLEN + rng() % 1180;
    const auto reset = peer_reset(token, random_bytes(rng, randlen));
    ASSERT_EQ(reset.size(), randlen + NGTCP2_STATELESS_RESET_TOKENLEN);
    Told told;
    EXPECT_EQ(tsrl_quic_srtm_check_stateless_reset(srtm.get(), reset.data(), reset.size(), on_reset,
                                                   &told),
              1)
        << "round " << round;
    // With a shared token one datagram gives two callbacks, and the holder added last is told
    // first.
    if (shared)
      EXPECT_EQ(told.owners, (std::vector<void*>{&owners[1], &owners[0]}));
    else
      EXPECT_EQ(told.owners, (std::vector<void*>{&owners[0]}));

    // Another token.
    auto other = token;
    // The XOR value lies between 1 and 255, never 0, so exactly one byte of the token is certain
    // to change.
    other[rng() % other.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    const auto foreign = peer_reset(other, random_bytes(rng, randlen));
    // on_reset appends, so owners left from the first check would hide whether this one called
    // back.
    told.owners.clear();
    EXPECT_EQ(tsrl_quic_srtm_check_stateless_reset(srtm.get(), foreign.data(), foreign.size(),
                                                   on_reset, &told),
              0);
    EXPECT_TRUE(told.owners.empty());
  }
}

TEST_F(Ngtcp2Reset, TwentyBytesAreNeverAReset) {
  std::unique_ptr<QUIC_SRTM, FreeSrtm> srtm(tsrl_quic_srtm_new(nullptr, nullptr));
  ASSERT_NE(srtm, nullptr);
  auto rng = tsrl::test::seeded_rng();
  int owner = 0;
  for (int round = 0; round < 20; ++round) {
    const auto token = random_bytes(rng, NGTCP2_STATELESS_RESET_TOKENLEN);
    ASSERT_EQ(tsrl_quic_srtm_add(srtm.get(), &owner, round, token.data()), 1);
    auto reset = peer_reset(token, random_bytes(rng, NGTCP2_MIN_STATELESS_RESET_RANDLEN));
    ASSERT_EQ(reset.size(), 21u);
    // Bit 0x40 is checked up front so that the refusal below cannot come from a clear bit.
    ASSERT_NE(reset[0] & 0x40, 0);
    Told told;
    // At 21 bytes the token is found, which leaves the length as the one thing that differs in the
    // second check.
    ASSERT_EQ(tsrl_quic_srtm_check_stateless_reset(srtm.get(), reset.data(), reset.size(), on_reset,
                                                   &told),
              1);
    // One random byte less: the form bit and the token stay, the length is short.
    reset.erase(reset.begin() + 1);
    told.owners.clear();
    // Now 4 random bytes and the 16-byte token remain, 20 in all.
    EXPECT_EQ(tsrl_quic_srtm_check_stateless_reset(srtm.get(), reset.data(), reset.size(), on_reset,
                                                   &told),
              0);
    EXPECT_TRUE(told.owners.empty());
  }
  // ngtcp2 itself writes no shorter reset.
  const std::vector<uint8_t> token(NGTCP2_STATELESS_RESET_TOKENLEN, 1);
  const std::vector<uint8_t> rand(NGTCP2_MIN_STATELESS_RESET_RANDLEN - 1, 2);
  // 64 bytes are ample for 4 + 16, so the error must come from the short random part and not from
  // lack of room.
  uint8_t out[64];
  EXPECT_LT(
      ngtcp2_pkt_write_stateless_reset(out, sizeof out, token.data(), rand.data(), rand.size()), 0);
}

}  // namespace
