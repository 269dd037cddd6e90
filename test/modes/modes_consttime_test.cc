// Constant time of the modes' key-dependent doublings under memcheck: with the vector AES and
// the key, tweak and data marked secret, the GHASH table set-ups, a GCM context's GHASH both
// ways, the XTS tweak updates and the OCB offset table must not branch on or index by them.
// GHASH's 4-bit multiplication indexes its table by bits of the hash state; run the same way it
// must be caught, which shows the check can fail.
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/byte_order.h"
#include "internal/modes.h"
#include "support/aes_support.h"
#include "support/memcheck.h"

namespace tsrl::test::aes {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_MODES_CT_CHILD";

class ModesConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    *tsrl::TESSREL_ppccap_P |= kPpcCapAltivec;
  }
};

// H of the GCM paper's test case 1 (McGrew and Viega 2004): AES-128 of the zero block under the
// zero key.
constexpr const char* kGhashKey = "66e94bd4ef8a2c3b884cfa59ca342b2e";

TEST_F(ModesConstTimeChild, GhashTableOfASecretKey) {
  const Bytes h = hex(kGhashKey);
  uint64_t hw[2] = {tsrl::bytes::load_be64(h.data()), tsrl::bytes::load_be64(h.data() + 8)};
  tsrl_u128 public_table[16];
  tsrl_gcm_init_4bit(public_table, hw);
  mc::secret(hw, sizeof hw);
  tsrl_u128 table[16];
  tsrl_gcm_init_4bit(table, hw);
  mc::reveal(table, sizeof table);
  EXPECT_EQ(std::memcmp(table, public_table, sizeof table), 0);
}

// A GCM context's byte table, built from the hash key of a secret AES key (the zero key, as
// above): the same table as from the key in the clear, with no branch or index on it.
TEST_F(ModesConstTimeChild, GcmByteTableOfASecretKey) {
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  const Bytes key(16, 0);
  AES_KEY public_key;
  ASSERT_EQ(f.set_encrypt_key(key.data(), 128, &public_key), 0);
  GCM128_CONTEXT expected;
  CRYPTO_gcm128_init(&expected, &public_key, f.encrypt);
  EXPECT_EQ(to_hex(expected.H.c, 16), kGhashKey);
  Bytes secret_key = key;
  mc::secret(secret_key.data(), secret_key.size());
  AES_KEY k;
  ASSERT_EQ(f.set_encrypt_key(secret_key.data(), 128, &k), 0);
  GCM128_CONTEXT ctx;
  CRYPTO_gcm128_init(&ctx, &k, f.encrypt);
  mc::reveal(ctx.Htable, sizeof ctx.Htable);
  EXPECT_EQ(std::memcmp(ctx.Htable, expected.Htable, sizeof ctx.Htable), 0);
}

// GHASH of a GCM context over a secret hash key and secret data, with the capability word's
// vector bit clear (integer products) and set (vector permutes): the same hash as in the clear.
TEST_F(ModesConstTimeChild, GcmGhashOfASecretKeyAndData) {
  const Bytes h = hex(kGhashKey);
  Bytes data(80);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  AES_KEY key;
  ASSERT_EQ(f.set_encrypt_key(Bytes(16, 0).data(), 128, &key), 0);
  for (const bool vector : {false, true}) {
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = vector ? (cap | kPpcCapAltivec) : (cap & ~kPpcCapAltivec);
    GCM128_CONTEXT ctx;
    CRYPTO_gcm128_init(&ctx, &key, f.encrypt);
    const uint64_t hw_public[2] = {tsrl::bytes::load_be64(h.data()),
                                   tsrl::bytes::load_be64(h.data() + 8)};
    uint64_t want[2] = {};
    ctx.funcs.ginit(ctx.Htable, hw_public);
    ctx.funcs.ghash(want, ctx.Htable, data.data(), data.size());
    ctx.funcs.gmult(want, ctx.Htable);
    uint64_t hw[2] = {hw_public[0], hw_public[1]};
    Bytes secret_data = data;
    mc::secret(hw, sizeof hw);
    mc::secret(secret_data.data(), secret_data.size());
    uint64_t xi[2] = {};
    ctx.funcs.ginit(ctx.Htable, hw);
    ctx.funcs.ghash(xi, ctx.Htable, secret_data.data(), secret_data.size());
    ctx.funcs.gmult(xi, ctx.Htable);
    mc::reveal(xi, sizeof xi);
    EXPECT_EQ(std::memcmp(xi, want, sizeof xi), 0) << vector;
  }
}

// Fails under memcheck by design: the 4-bit multiplication looks its table up by the state.
TEST_F(ModesConstTimeChild, GhashMultiplicationIndexesByTheState) {
  const Bytes h = hex(kGhashKey);
  const uint64_t hw[2] = {tsrl::bytes::load_be64(h.data()), tsrl::bytes::load_be64(h.data() + 8)};
  tsrl_u128 table[16];
  tsrl_gcm_init_4bit(table, hw);
  uint64_t xi[2] = {0x0388dace60b6a392u, 0xf328c2b971b2fe78u};
  mc::secret(xi, sizeof xi);
  tsrl_gcm_gmult_4bit(xi, table);
  mc::reveal(xi, sizeof xi);
}

// IEEE 1619 annex B vector 2: keys 11.. and 22.., data unit 0x3333333333, 32 bytes of 44; and
// the same unit shortened to 17 bytes, which takes ciphertext stealing and a second doubling.
TEST_F(ModesConstTimeChild, XtsTweakOfASecretKey) {
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  Bytes key1 = hex("11111111111111111111111111111111");
  Bytes key2 = hex("22222222222222222222222222222222");
  Bytes iv = hex("33333333330000000000000000000000");
  Bytes plain(32, 0x44);
  mc::secret(key1.data(), key1.size());
  mc::secret(key2.data(), key2.size());
  mc::secret(iv.data(), iv.size());
  mc::secret(plain.data(), plain.size());
  AES_KEY k1, k2;
  ASSERT_EQ(f.set_encrypt_key(key1.data(), 128, &k1), 0);
  ASSERT_EQ(f.set_encrypt_key(key2.data(), 128, &k2), 0);
  const XTS128_CONTEXT ctx = {&k1, &k2, f.encrypt, f.encrypt};
  Bytes out(32), part(17);
  ASSERT_EQ(CRYPTO_xts128_encrypt(&ctx, iv.data(), plain.data(), out.data(), out.size(), 1), 0);
  ASSERT_EQ(CRYPTO_xts128_encrypt(&ctx, iv.data(), plain.data(), part.data(), part.size(), 1), 0);
  mc::reveal(out.data(), out.size());
  mc::reveal(part.data(), part.size());
  EXPECT_EQ(to_hex(out), "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0");
  // Stealing moves the first block's full encryption to the end, cut to the one byte left.
  EXPECT_EQ(to_hex(part).substr(32), "c4");
}

// RFC 7253 appendix A, the first sample: an empty message under key 000102..0f.
TEST_F(ModesConstTimeChild, OcbOffsetsOfASecretKey) {
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  mc::secret(key.data(), key.size());
  AES_KEY enc, dec;
  ASSERT_EQ(f.set_encrypt_key(key.data(), 128, &enc), 0);
  ASSERT_EQ(f.set_decrypt_key(key.data(), 128, &dec), 0);
  OCB128_CONTEXT ocb;
  ASSERT_EQ(CRYPTO_ocb128_init(&ocb, &enc, &dec, f.encrypt, f.decrypt, nullptr), 1);
  const Bytes nonce = hex("bbaa99887766554433221100");
  ASSERT_EQ(CRYPTO_ocb128_setiv(&ocb, nonce.data(), nonce.size(), 16), 1);
  unsigned char tag[16];
  ASSERT_EQ(CRYPTO_ocb128_tag(&ocb, tag, sizeof tag), 1);
  mc::reveal(tag, sizeof tag);
  EXPECT_EQ(to_hex(tag, sizeof tag), "785407bfffc8ad9edcc5520ac9111ee6");
  CRYPTO_ocb128_cleanup(&ocb);
}

TEST(ModesConstTime, KeyDependentDoublingsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  if (!have_vector_unit()) GTEST_SKIP() << "the processor has no vector permute unit";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run clean = mc::run_self(child, "ModesConstTimeChild.*-*IndexesByTheState");
  EXPECT_EQ(clean.status, 0) << "memcheck saw a mode depend on a secret\n" << clean.log;
  EXPECT_NE(clean.log.find("[  PASSED  ] 5 tests"), std::string::npos) << clean.log;
  const mc::Run table = mc::run_self(child, "ModesConstTimeChild.*IndexesByTheState");
  EXPECT_EQ(table.status, 99) << "memcheck did not catch the table lookups\n" << table.log;
}

}  // namespace
}  // namespace tsrl::test::aes
