// The stateless-reset token manager: holders of one token in descending owner order, each
// owner's tokens by sequence number, duplicates refused, removal and culling, the recognition
// of a stateless reset in a datagram, and seeded random runs checked against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ssl/quic/quic_srtm.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

using Token = std::array<unsigned char, kQuicStatelessResetTokenLen>;

struct FreeSrtm {
  void operator()(QUIC_SRTM* s) const { tsrl_quic_srtm_free(s); }
};
using Srtm = std::unique_ptr<QUIC_SRTM, FreeSrtm>;

// Byte i is v * 31 + i, cut to eight bits: token_of(1) starts 31, 32, 33 and token_of(2) starts
// 62, 63, 64. As 31 is odd, the first byte differs for each v, so two values of v never give the
// same token.
Token token_of(unsigned char v) {
  Token t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(v * 31 + i);
  return t;
}

class SrtmTest : public tsrl::test::OpenerTest {
 protected:
  // The base fixture is set up before the manager is created, and TearDown goes the other way, so
  // the manager is freed while the base fixture is still in place.
  void SetUp() override {
    OpenerTest::SetUp();
    srtm_.reset(tsrl_quic_srtm_new(nullptr, nullptr));
    ASSERT_NE(srtm_, nullptr);
  }
  void TearDown() override {
    srtm_.reset();
    OpenerTest::TearDown();
  }
  int add(void* owner, uint64_t seq, const Token& t) {
    return tsrl_quic_srtm_add(srtm_.get(), owner, seq, t.data());
  }
  // Every holder of the token, in lookup order.
  std::vector<std::pair<void*, uint64_t>> holders(const Token& t) {
    // The number of holders found so far is the index asked for next, so the loop walks indices 0,
    // 1, 2 and on until a lookup does not return 1. A token without holders gives an empty vector.
    std::vector<std::pair<void*, uint64_t>> out;
    void* owner = nullptr;
    uint64_t seq = 0;
    while (tsrl_quic_srtm_lookup(srtm_.get(), t.data(), out.size(), &owner, &seq) == 1)
      out.emplace_back(owner, seq);
    return out;
  }
  Srtm srtm_;
  // Owners are only compared; the array orders their pointer values.
  std::array<int, 8> owners_{};
  // Addresses within one array rise with the index, so a higher i is a higher owner in the
  // manager's order. Valid for i below 8.
  void* owner(size_t i) { return &owners_[i]; }
};

TEST_F(SrtmTest, HoldersOfOneTokenComeInDescendingOwnerOrder) {
  const Token t = token_of(1);
  ASSERT_EQ(add(owner(0), 4, t), 1);
  ASSERT_EQ(add(owner(1), 9, t), 1);
  EXPECT_EQ(holders(t), (std::vector<std::pair<void*, uint64_t>>{{owner(1), 9}, {owner(0), 4}}));
  // An owner inserted between the two, and one below both.
  ASSERT_EQ(add(owner(5), 2, t), 1);
  ASSERT_EQ(add(owner(3), 1, t), 1);
  ASSERT_EQ(add(owner(7), 0, t), 1);
  const auto got = holders(t);
  ASSERT_EQ(got.size(), 5u);
  // The sequence numbers in this order are 0, 2, 1, 9, 4 and the owners were added as 0, 1, 5, 3,
  // 7, so neither sorting by sequence number nor keeping insertion order would pass.
  const size_t order[] = {7, 5, 3, 1, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].first, owner(order[i])) << i;
  EXPECT_TRUE(holders(token_of(2)).empty());
}

TEST_F(SrtmTest, OneTokenPerOwnerAndSequenceNumber) {
  ASSERT_EQ(add(owner(0), 3, token_of(3)), 1);
  // The token differs from the stored one, so the refusal rests on owner and sequence number
  // alone. The next check makes sure the refused token did not become findable.
  EXPECT_EQ(add(owner(0), 3, token_of(4)), 0);
  EXPECT_TRUE(holders(token_of(4)).empty());
  ASSERT_EQ(add(owner(1), 3, token_of(4)), 1);
}

TEST_F(SrtmTest, RemovingTheHighestSequenceNumberKeepsTheRest) {
  // Added as 1, 5, 3, so the last one has to go between two existing sequence numbers, and
  // removing 5 takes away the highest.
  ASSERT_EQ(add(owner(0), 1, token_of(1)), 1);
  ASSERT_EQ(add(owner(0), 5, token_of(5)), 1);
  ASSERT_EQ(add(owner(0), 3, token_of(3)), 1);
  ASSERT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 5), 1);
  EXPECT_TRUE(holders(token_of(5)).empty());
  // 3 now heads the owner's chain: it and 1 are still found and removable.
  EXPECT_EQ(add(owner(0), 3, token_of(9)), 0);
  EXPECT_EQ(holders(token_of(3)), (std::vector<std::pair<void*, uint64_t>>{{owner(0), 3}}));
  ASSERT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 1), 1);
  EXPECT_EQ(holders(token_of(3)).size(), 1u);
  ASSERT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 3), 1);
  EXPECT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 3), 0);
  EXPECT_TRUE(holders(token_of(1)).empty());
}

TEST_F(SrtmTest, AbsentRemovalFailsAndCullingNothingSucceeds) {
  EXPECT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 0), 0);
  ASSERT_EQ(add(owner(0), 2, token_of(1)), 1);
  // A known owner with an absent sequence number, then an unknown owner with a sequence number
  // that another owner uses: both parts of the key must match.
  EXPECT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(0), 1), 0);
  EXPECT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(1), 2), 0);
  EXPECT_EQ(tsrl_quic_srtm_cull(srtm_.get(), owner(1)), 1);
  EXPECT_EQ(holders(token_of(1)).size(), 1u);
}

TEST_F(SrtmTest, CullRemovesEveryTokenOfOneOwner) {
  const Token shared = token_of(7);
  for (uint64_t s = 0; s < 6; ++s) ASSERT_EQ(add(owner(2), s, token_of(10 + s)), 1);
  // Owner 2 sits between owners 4 and 1 among the holders of the shared token, so culling it has
  // to take an entry out of the middle and leave both neighbours findable.
  ASSERT_EQ(add(owner(2), 6, shared), 1);
  ASSERT_EQ(add(owner(4), 0, shared), 1);
  ASSERT_EQ(add(owner(1), 0, shared), 1);
  ASSERT_EQ(tsrl_quic_srtm_cull(srtm_.get(), owner(2)), 1);
  for (uint64_t s = 0; s < 6; ++s) EXPECT_TRUE(holders(token_of(10 + s)).empty());
  EXPECT_EQ(holders(shared),
            (std::vector<std::pair<void*, uint64_t>>{{owner(4), 0}, {owner(1), 0}}));
  // The culled owner may store again.
  EXPECT_EQ(add(owner(2), 0, token_of(10)), 1);
}

TEST_F(SrtmTest, RecognisesStatelessResetsByLengthFormBitAndToken) {
  const Token t = token_of(5);
  ASSERT_EQ(add(owner(3), 1, t), 1);
  ASSERT_EQ(add(owner(6), 2, t), 1);
  struct Seen {
    std::vector<void*> owners;
  } seen;
  // Captures nothing, so it can be passed as a plain function pointer; the list to fill arrives
  // through arg.
  auto cb = [](void* opaque, void* arg) { static_cast<Seen*>(arg)->owners.push_back(opaque); };

  // The token fills the end of the datagram and the filler lies between it and the first byte. len
  // must exceed the token's length, or the copy would overwrite that first byte.
  auto datagram = [&](size_t len, unsigned char first, const Token& tok) {
    std::vector<unsigned char> d(len, 0xEE);
    d[0] = first;
    std::copy(tok.begin(), tok.end(), d.end() - static_cast<long>(tok.size()));
    return d;
  };
  struct Case {
    size_t len;
    unsigned char first;
    bool other_token;
    bool is_reset;
  };
  // The first byte must have its top two bits equal to 01: 0x40 and 0x5F do, 0x3F has 00 and 0xBF
  // has 10. 21 bytes is the shortest length accepted; the 20-byte case differs from the first only
  // in length. The last case has a good form but a token nobody holds.
  const Case cases[] = {
      {21, 0x40, false, true},  {1200, 0x5F, false, true}, {20, 0x40, false, false},
      {21, 0x3F, false, false}, {21, 0xBF, false, false},  {40, 0x40, true, false},
  };
  for (const Case& c : cases) {
    seen.owners.clear();
    const auto d = datagram(c.len, c.first, c.other_token ? token_of(6) : t);
    EXPECT_EQ(tsrl_quic_srtm_check_stateless_reset(srtm_.get(), d.data(), d.size(), cb, &seen),
              c.is_reset ? 1 : 0)
        << c.len << " " << int{c.first};
    // One matching datagram reports each holder of the token, the higher owner first; a rejected
    // one must not reach the callback.
    if (c.is_reset)
      EXPECT_EQ(seen.owners, (std::vector<void*>{owner(6), owner(3)}));
    else
      EXPECT_TRUE(seen.owners.empty());
  }
}

// Random adds, removes and culls over few owners, sequence numbers and tokens, checked after
// every step against a map of (owner, sequence number) to token.
TEST_F(SrtmTest, RandomRunsMatchAModel) {
  auto rng = tsrl::test::seeded_rng();
  std::map<std::pair<size_t, uint64_t>, unsigned char> model;
  for (int step = 0; step < 3000; ++step) {
    // Four owners and six sequence numbers make only 24 keys, so duplicate adds and successful
    // removals come up often, and five tokens make shared ones common.
    const size_t o = rng() % 4;
    const uint64_t seq = rng() % 6;
    const unsigned char tok = static_cast<unsigned char>(rng() % 5);
    const auto key = std::make_pair(o, seq);
    // Of eight equally likely draws, one culls, three remove and four add.
    switch (rng() % 8) {
      case 0:
        ASSERT_EQ(tsrl_quic_srtm_cull(srtm_.get(), owner(o)), 1);
        std::erase_if(model, [&](const auto& e) { return e.first.first == o; });
        break;
      case 1:
      case 2:
      case 3:
        ASSERT_EQ(tsrl_quic_srtm_remove(srtm_.get(), owner(o), seq), model.count(key) ? 1 : 0);
        model.erase(key);
        break;
      default:
        ASSERT_EQ(add(owner(o), seq, token_of(tok)), model.count(key) ? 0 : 1);
        // emplace leaves an existing entry as it is, just as the manager refuses a duplicate;
        // assigning through the key would replace the token and make the model diverge.
        model.emplace(key, tok);
        break;
    }
    // Looks at all five tokens, not just the one drawn, so a step that disturbs another token's
    // holders is caught at once.
    for (unsigned char t = 0; t < 5; ++t) {
      // Holders in descending owner order; within one owner, descending sequence numbers are
      // not promised, so compare as sets per owner.
      std::vector<std::pair<void*, uint64_t>> want;
      // The map sorts by owner index first, so walking it backwards yields descending owners, the
      // order lookups should give.
      for (auto it = model.rbegin(); it != model.rend(); ++it)
        if (it->second == t) want.emplace_back(owner(it->first.first), it->first.second);
      auto got = holders(token_of(t));
      ASSERT_EQ(got.size(), want.size()) << "step " << step;
      // Owner order has to be compared before the sorts below, which destroy it; after them the
      // full pairs are compared.
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].first, want[i].first) << step;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << "step " << step;
    }
  }
}

}  // namespace
