// Poly1305 (RFC 8439 section 2.5 and appendix A.3) through both routine sets, each chosen at key
// set-up with the capability word's floating-point bit set and clear; and the set the word
// chooses on this build.
#include "internal/poly1305.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <iterator>
#include <string>

#include "internal/cpucap.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
using Set = tsrl::poly1305::Set;

class Poly : public tsrl::test::OpenerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = GetParam() ? (cap | tsrl::kPpcCapFpu) : (cap & ~tsrl::kPpcCapFpu);
    set_ = GetParam() ? Set::kFloatingPoint : Set::kInteger;
  }
  // A record keyed with the parameter's set.
  static void init(POLY1305* ctx, const unsigned char* key) {
    Poly1305_Init(ctx, key);
    tsrl::poly1305::init_set(ctx->opaque, key, &ctx->func, set_);
  }
  static inline Set set_ = Set::kInteger;
  // The tag of msg fed in pieces of the given sizes, cycling (0: in one call).
  static std::string tag(const Bytes& key, const Bytes& msg, std::vector<size_t> pieces = {}) {
    POLY1305 ctx;
    init(&ctx, key.data());
    size_t off = 0, i = 0;
    while (off < msg.size()) {
      size_t n = pieces.empty() ? msg.size() : pieces[i++ % pieces.size()];
      n = std::min(n, msg.size() - off);
      Poly1305_Update(&ctx, msg.data() + off, n);
      off += n;
    }
    unsigned char mac[16];
    Poly1305_Final(&ctx, mac);
    return to_hex(mac, 16);
  }
};
using PolyChoice = tsrl::test::OpenerTest;

INSTANTIATE_TEST_SUITE_P(Cap, Poly, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fpu" : "Integer"; });

struct Case {
  const char* name;
  const char* key;  // r then s
  const char* msg;
  const char* tag;
};

// RFC 8439 section 2.5.2 and appendix A.3 vectors 1 and 4 to 11; 5 to 11 are the ones whose
// accumulator reaches or passes 2^130 - 5 (the wrap-around cases).
constexpr Case kCases[] = {
    {"2.5.2", "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
     "43727970746f6772617068696320466f72756d2052657365617263682047726f7570",
     "a8061dc1305136c6c22b8baf0c0127a9"},
    {"A.3#1", "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000",
     "00000000000000000000000000000000"},
    {"A.3#4", "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
     "2754776173206272696c6c69672c20616e642074686520736c6974687920746f7665730a446964206779726520"
     "616e642067696d626c6520696e2074686520776162653a0a416c6c206d696d737920776572652074686520626f"
     "726f676f7665732c0a416e6420746865206d6f6d65207261746873206f757467726162652e",
     "4541669a7eaaee61e708dc7cbcc5eb62"},
    {"A.3#5", "0200000000000000000000000000000000000000000000000000000000000000",
     "ffffffffffffffffffffffffffffffff", "03000000000000000000000000000000"},
    {"A.3#6", "02000000000000000000000000000000ffffffffffffffffffffffffffffffff",
     "02000000000000000000000000000000", "03000000000000000000000000000000"},
    {"A.3#7", "0100000000000000000000000000000000000000000000000000000000000000",
     "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff11000000000000000000000000000"
     "000",
     "05000000000000000000000000000000"},
    {"A.3#8", "0100000000000000000000000000000000000000000000000000000000000000",
     "fffffffffffffffffffffffffffffffffbfefefefefefefefefefefefefefefe01010101010101010101010101010"
     "101",
     "00000000000000000000000000000000"},
    {"A.3#9", "0200000000000000000000000000000000000000000000000000000000000000",
     "fdffffffffffffffffffffffffffffff", "faffffffffffffffffffffffffffffff"},
    {"A.3#10", "0100000000000000040000000000000000000000000000000000000000000000",
     "e33594d7505e43b900000000000000003394d7505e4379cd01000000000000000000000000000000000000000000"
     "000001000000000000000000000000000000",
     "14000000000000005500000000000000"},
    {"A.3#11", "0100000000000000040000000000000000000000000000000000000000000000",
     "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000"
     "000000",
     "13000000000000000000000000000000"},
};

TEST_P(Poly, Rfc8439Vectors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes key = from_hex(c.key), msg = from_hex(c.msg);
    EXPECT_EQ(tag(key, msg), c.tag);
    // Pieces straddling the buffered partial block in every way.
    EXPECT_EQ(tag(key, msg, {1}), c.tag);
    EXPECT_EQ(tag(key, msg, {1, 15, 16, 2}), c.tag);
    EXPECT_EQ(tag(key, msg, {17, 3}), c.tag);
  }
}

// The double-precision set takes its carries by rounding and leaves the caller's rounding mode
// alone: in each of the four modes the vectors still give their tags (a long message of
// all-ones blocks among them, whose accumulator is largest, against the integer set's tag), and
// the mode is unchanged after.
TEST_P(Poly, TagsHoldInEveryRoundingMode) {
  const Bytes ones(1000, 0xff), key = from_hex(kCases[2].key);
  const Set chosen = set_;
  set_ = Set::kInteger;
  const std::string want_ones = tag(key, ones);
  set_ = chosen;
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(std::fesetround(mode), 0);
    std::string got[std::size(kCases)];
    for (size_t i = 0; i < std::size(kCases); ++i)
      got[i] = tag(from_hex(kCases[i].key), from_hex(kCases[i].msg), {1, 64, 15});
    const std::string got_ones = tag(key, ones, {100});
    const int after = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(after, mode);
    for (size_t i = 0; i < std::size(kCases); ++i)
      EXPECT_EQ(got[i], kCases[i].tag) << kCases[i].name;
    EXPECT_EQ(got_ones, want_ones);
  }
}

TEST_P(Poly, EmptyMessageGivesS) {
  const Bytes key = from_hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  EXPECT_EQ(tag(key, {}), "0103808afb0db2fd4abff6af4149f51b");
}

TEST_P(Poly, FinalWipesState) {
  POLY1305 ctx;
  const Bytes key(32, 0x77);
  init(&ctx, key.data());
  Poly1305_Update(&ctx, key.data(), 7);
  unsigned char mac[16];
  Poly1305_Final(&ctx, mac);
  const POLY1305 zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

// The block routine of either set ignores a length below 16 and the tail beyond whole blocks.
TEST_P(Poly, BlockRoutineTakesWholeBlocksOnly) {
  const Bytes key = from_hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  auto rng = tsrl::test::seeded_rng();
  const Bytes msg = tsrl::test::random_data(rng, 40);
  POLY1305 a{}, b{};
  init(&a, key.data());
  init(&b, key.data());
  const POLY1305 before = a;
  a.func.blocks(a.opaque, msg.data(), 15, 1);
  EXPECT_EQ(std::memcmp(&a, &before, sizeof(a)), 0);
  a.func.blocks(a.opaque, msg.data(), 40, 1);
  b.func.blocks(b.opaque, msg.data(), 32, 1);
  EXPECT_EQ(std::memcmp(a.opaque, b.opaque, sizeof(a.opaque)), 0);
}

// Random keys and lengths: both sets give the same tags, and r with every clamp bit set and
// messages of all-ones blocks drive the accumulator to its largest values. The blocks come in
// random runs of whole blocks, so that the double-precision set moves from block-by-block steps
// to four-block steps in the middle of a message, at any block.
TEST(PolySets, AgreeOnRandomAndExtremeInputs) {
  auto rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 300; ++round) {
    Bytes key = tsrl::test::random_data(rng, 32);
    Bytes msg = tsrl::test::random_data(rng, rng() % (round % 2 == 0 ? 300 : 1500));
    if (round % 3 == 0) std::fill(key.begin(), key.begin() + 16, 0xff);
    if (round % 2 == 0) std::fill(msg.begin(), msg.end(), 0xff);
    unsigned char ti[16], tf[16];
    alignas(8) unsigned char si[192] = {}, sf[192] = {};
    const uint32_t nonce[4] = {1, 2, 3, 4};
    poly1305_init_int(si, key.data());
    poly1305_init_fpu(sf, key.data());
    const size_t whole = msg.size() / 16 * 16;
    for (size_t off = 0; off < whole;) {
      const size_t blocks = 1 + static_cast<size_t>(rng() % (round % 4 < 2 ? 24 : 80));
      const size_t n = std::min(whole - off, 16 * blocks);
      poly1305_blocks(si, msg.data() + off, n, 1);
      poly1305_blocks_fpu(sf, msg.data() + off, n, 1);
      off += n;
    }
    poly1305_emit(si, ti, nonce);
    poly1305_emit_fpu(sf, tf, nonce);
    ASSERT_EQ(to_hex(ti, 16), to_hex(tf, 16)) << "round " << round;
  }
}

// The word's choice: the double-precision set only with the floating-point bit, and only where
// the integer set multiplies 32-bit words; a record keyed by Poly1305_Init runs the chosen set.
TEST_F(PolyChoice, FollowsTheFloatingPointBitAndTheIntegerSetsWidth) {
  using tsrl::poly1305::chosen_set;
  const bool wide = tsrl::poly1305::kWideIntegerSet;
  EXPECT_EQ(wide, sizeof(void*) == 8);
  EXPECT_EQ(chosen_set(0), Set::kInteger);
  EXPECT_EQ(chosen_set(tsrl::kPpcCapAltivec | tsrl::kPpcCapFpu64), Set::kInteger);
  const Set with_fpu = wide ? Set::kInteger : Set::kFloatingPoint;
  EXPECT_EQ(chosen_set(tsrl::kPpcCapFpu), with_fpu);
  EXPECT_EQ(chosen_set(0xb), with_fpu);
  const Bytes key(32, 0x42);
  for (uint32_t caps : {0u, 0xbu}) {
    *tsrl::TESSREL_ppccap_P = caps;
    POLY1305 ctx;
    Poly1305_Init(&ctx, key.data());
    const bool fpu = chosen_set(caps) == Set::kFloatingPoint;
    EXPECT_EQ(ctx.func.blocks, fpu ? poly1305_blocks_fpu : poly1305_blocks);
    EXPECT_EQ(ctx.func.emit, fpu ? poly1305_emit_fpu : poly1305_emit);
    unsigned char mac[16];
    Poly1305_Final(&ctx, mac);
  }
}

}  // namespace
