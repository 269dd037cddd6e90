// The provider digests' own contracts, through the digest front end or straight through their
// dispatch tables: output room, constants, the SSL 3.0 master secret, the NULL digest, the
// sponge's states and output lengths, BLAKE2's settable size, and the digest holder.
#include <string>
#include <vector>

#include "internal/evp.h"
#include "internal/prov_digests.h"
#include "internal/provider_digest.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"
#include "tessrel/sha.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two lower-case digits per byte, high half first, so 0x5a becomes "5a". Comparing text instead of
// raw bytes lets a failed check print both digests.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A code without a reason string gives "". That turns a missing error into an ordinary mismatch in
// EXPECT_EQ, as a std::string must not be built from a null pointer.
std::string reason_text(unsigned long code) {
  const char* s = ERR_reason_error_string(code);
  return s != nullptr ? s : "";
}

// Each test gets one context, and one digest slot that start() refills. Tests then go through the
// EVP front end, or call the function pointers in md with ctx->algctx to see the provider's own
// answers.
class ProvDigestTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // Loaded into the fixture's own library context, the one every fetch here names. It has to be
    // in place before the first start().
    ASSERT_NE(deflt_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    ctx = EVP_MD_CTX_new();
  }
  // Released in reverse order of use: the context first, then the digest, then the provider behind
  // both, and the library context last.
  void TearDown() override {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  // Drops the digest of the previous start(), or null on the first one, and leaves ctx initialised
  // for the new one. It can be called repeatedly within a test, and the new init also brings back
  // a context that was already finished. A failed ASSERT leaves only this helper, not the calling
  // test.
  void start(const char* name, const TSRL_PARAM* params = nullptr) {
    EVP_MD_free(md);
    md = EVP_MD_fetch(ctx_, name, nullptr);
    ASSERT_NE(md, nullptr) << name;
    ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, params), 1) << name;
  }
  // The provider's final with the given room.
  int final_with_room(unsigned char* out, size_t room, size_t* outl) {
    // Skips the front end, so the room reaches the provider exactly as given. It needs an earlier
    // start(), which sets up algctx. Note that the room comes last, after the length pointer.
    return md->dfinal(ctx->algctx, out, outl, room);
  }
  TSRL_PROVIDER* deflt_ = nullptr;
  EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;
};

// A final that is one byte short must fail without side effects: the length keeps its marker value
// and no error is queued. The second final on the same state still gives the digest of "abc",
// which shows that the refused call had not padded or consumed anything.
TEST_F(ProvDigestTest, FinalNeedsRoomForTheWholeDigestAndKeepsTheState) {
  struct Case {
    const char* name;
    size_t size;
    const char* abc;
  } cases[] = {
      {"MD5", 16, "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA2-384", 48,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "8"
       "25a7"},
      {"SHA3-256", 32, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.name);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
    unsigned char out[64];
    // A value no digest length can match, so any write by the refused call shows up.
    size_t outl = 12345;
    ERR_clear_error();
    // One byte short: 15 for MD5, 47 for SHA2-384, 31 for SHA3-256.
    EXPECT_EQ(final_with_room(out, c.size - 1, &outl), 0);
    EXPECT_EQ(outl, 12345u);
    EXPECT_EQ(ERR_peek_error(), 0u);
    ASSERT_EQ(final_with_room(out, c.size, &outl), 1);
    EXPECT_EQ(hex(out, outl), c.abc);
  }
}

// For the sponges the block size is the rate, 200 bytes less twice the strength: SHA3-384 has 200
// - 2 * 48 = 104 and KECCAK-512 has 200 - 2 * 64 = 72. SHAKE-128 reports size 0 because it has no
// default output length, whereas KECCAK-KMAC-256 is extendable too but does report one, 64.
TEST_F(ProvDigestTest, ConstantsOfEachFamily) {
  struct Case {
    const char* name;
    size_t block, size;
    int xof, algid_absent;
  } cases[] = {
      {"MD5", 64, 16, 0, 0},
      {"SHA1", 64, 20, 0, 1},
      {"SHA2-512/224", 128, 28, 0, 1},
      {"SHA3-384", 104, 48, 0, 1},
      {"KECCAK-512", 72, 64, 0, 1},
      {"SHAKE-128", 168, 0, 1, 0},
      {"KECCAK-KMAC-256", 136, 64, 1, 0},
      {"BLAKE2B-512", 128, 64, 0, 0},
      {"NULL", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_MD* m = EVP_MD_fetch(ctx_, c.name, nullptr);
    ASSERT_NE(m, nullptr);
    // No row of the table expects 99, so a key the provider fails to fill in cannot pass by
    // chance.
    size_t block = 99, size = 99;
    int xof = 99, algid = 99;
    TSRL_PARAM all[] = {
        TSRL_PARAM_construct_size_t("blocksize", &block),
        TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_int("xof", &xof),
        TSRL_PARAM_construct_int("algid-absent", &algid), TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_MD_get_params(m, all), 1);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(xof, c.xof);
    EXPECT_EQ(algid, c.algid_absent);
    // Keys the list lacks are left alone; an entry of the wrong type fails the call.
    TSRL_PARAM none[] = {TSRL_PARAM_construct_size_t("other", &size), TSRL_PARAM_construct_end()};
    EXPECT_EQ(EVP_MD_get_params(m, none), 1);
    char text[8];
    // The key is known, but a number cannot be stored in a text entry, so the whole call fails.
    TSRL_PARAM wrong[] = {TSRL_PARAM_construct_utf8_string("size", text, sizeof text),
                          TSRL_PARAM_construct_end()};
    ERR_clear_error();
    EXPECT_EQ(EVP_MD_get_params(m, wrong), 0);
    EXPECT_EQ(reason_text(ERR_peek_last_error()), "failed to set parameter");
    EVP_MD_free(m);
  }
}

// The expected value is built by hand with the low-level SHA-1 calls, then compared with what the
// digest gives after the control call. The inner hash covers 3 + 48 + 40 = 91 bytes, the outer one
// 48 + 40 + 20 = 108.
TEST_F(ProvDigestTest, MasterSecretOfSsl3) {
  unsigned char ms[48];
  // Bytes 1 to 48 are all different, so a misplaced or shortened secret changes the result.
  for (int i = 0; i < 48; ++i) ms[i] = static_cast<unsigned char>(i + 1);
  // SHA-1(ms, pad2, SHA-1(data, ms, pad1)) with pad1 = 40 x 0x36, pad2 = 40 x 0x5c.
  unsigned char pad1[40], pad2[40], inner[20], want[20];
  std::fill(pad1, pad1 + 40, 0x36);
  std::fill(pad2, pad2 + 40, 0x5c);
  SHA_CTX s;
  SHA1_Init(&s);
  SHA1_Update(&s, "abc", 3);
  SHA1_Update(&s, ms, 48);
  SHA1_Update(&s, pad1, 40);
  SHA1_Final(inner, &s);
  SHA1_Init(&s);
  SHA1_Update(&s, ms, 48);
  SHA1_Update(&s, pad2, 40);
  SHA1_Update(&s, inner, 20);
  SHA1_Final(want, &s);

  start("SHA1");
  // The data has to be hashed before the control call, since it comes first in the inner hash.
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  // The refusal must also leave the running hash alone: the 48-byte call that follows works on the
  // same state and still has to reach the expected value.
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_CTRL_SSL3_MASTER_SECRET, 32, ms), 0);  // only 48 bytes
  ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_CTRL_SSL3_MASTER_SECRET, 48, ms), 1);
  unsigned char out[20];
  // After the control call an ordinary final gives the outer hash. The length pointer may be null.
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, nullptr), 1);
  EXPECT_EQ(hex(out, 20), hex(want, 20));

  // MD5-SHA1 takes it at init, and refuses 47 bytes.
  EVP_MD* m = EVP_MD_fetch(ctx_, "MD5-SHA1", nullptr);
  ASSERT_NE(m, nullptr);
  TSRL_PARAM p47[] = {TSRL_PARAM_construct_octet_string("ssl3-ms", ms, 47),
                      TSRL_PARAM_construct_end()};
  TSRL_PARAM p48[] = {TSRL_PARAM_construct_octet_string("ssl3-ms", ms, 48),
                      TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_DigestInit_ex2(ctx, m, p47), 0);
  EXPECT_EQ(EVP_DigestInit_ex2(ctx, m, p48), 1);
  // The key must also be listed as settable, so that callers can discover it.
  EXPECT_NE(TSRL_PARAM_locate_const(EVP_MD_settable_ctx_params(m), "ssl3-ms"), nullptr);
  EVP_MD_free(m);
}

// Room 0 is enough for a digest of size 0. The length goes from 7 to 0 and the output byte keeps
// its marker.
TEST_F(ProvDigestTest, NullDigestTakesAnythingAndGivesNothing) {
  start("NULL");
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  unsigned char out[1] = {0x5a};
  size_t outl = 7;
  EXPECT_EQ(final_with_room(out, 0, &outl), 1);
  EXPECT_EQ(outl, 0u);
  EXPECT_EQ(out[0], 0x5a);
}

TEST_F(ProvDigestTest, SpongeStatesAndOutputLengths) {
  // No output length: the provider's final reports it.
  start("SHAKE-128");
  // Large enough for the longest run of squeezes below, 1 + 7 + 168 + 200 = 376 bytes.
  unsigned char out[400];
  size_t outl = 0;
  ERR_clear_error();
  EXPECT_EQ(final_with_room(out, 32, &outl), 0);
  EXPECT_EQ(reason_text(ERR_peek_last_error()), "invalid digest length");
  ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 32, nullptr), 1);
  // Room 0 reports the length and leaves the context able to finish; less room than the
  // length is refused.
  EXPECT_EQ(final_with_room(out, 0, &outl), 1);
  EXPECT_EQ(outl, 32u);
  EXPECT_EQ(final_with_room(out, 31, &outl), 0);
  ASSERT_EQ(final_with_room(out, 32, &outl), 1);
  // Nothing was fed in, so this is SHAKE-128 of the empty message. The refused finals and the
  // length query before it have not disturbed the state.
  EXPECT_EQ(hex(out, 32), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  // Finished: no more input, final or squeeze.
  EXPECT_EQ(md->dupdate(ctx->algctx, out, 1), 0);
  EXPECT_EQ(final_with_room(out, 32, &outl), 0);
  EXPECT_EQ(md->dsqueeze(ctx->algctx, out, &outl, 8), 0);

  // Squeezes of 1, 7, 168 and 200 bytes continue one stream.
  unsigned char whole[376];
  start("SHAKE-256");
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  // The reference stream comes from one squeeze. SHAKE-256 has a rate of 136 bytes, so the 376
  // bytes span three blocks. In the split run the third piece covers bytes 8 to 175 and the fourth
  // 176 to 375, which makes them cross the block edges at 136 and 272.
  ASSERT_EQ(EVP_DigestSqueeze(ctx, whole, sizeof whole), 1);
  start("SHAKE-256");
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  size_t at = 0;
  for (size_t n : {1, 7, 168, 200}) {
    ASSERT_EQ(EVP_DigestSqueeze(ctx, out + at, n), 1);
    at += n;
  }
  EXPECT_EQ(hex(out, at), hex(whole, sizeof whole));
  // After a squeeze: no final, no input.
  EXPECT_EQ(md->dfinal(ctx->algctx, out, &outl, 32), 0);
  EXPECT_EQ(EVP_DigestUpdate(ctx, "x", 1), 0);

  // "xoflen" wins over "size".
  size_t xoflen = 20, size = 40;
  TSRL_PARAM both[] = {TSRL_PARAM_construct_size_t("size", &size),
                       TSRL_PARAM_construct_size_t("xoflen", &xoflen), TSRL_PARAM_construct_end()};
  start("SHAKE-128", both);
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
  EXPECT_EQ(len, 20u);

  // A length that cannot be read, and one that cannot be written back: both directions report
  // the same reason.
  char text[4] = "32";
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("xoflen", text, sizeof text),
                      TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_CTX_set_params(ctx, bad), 0);
  EXPECT_EQ(reason_text(ERR_peek_last_error()), "failed to get parameter");
  ERR_clear_error();
  // Here the same entry is the destination for the length rather than its source.
  EXPECT_EQ(EVP_MD_CTX_get_params(ctx, bad), 0);
  EXPECT_EQ(reason_text(ERR_peek_last_error()), "failed to get parameter");
}

TEST_F(ProvDigestTest, KeccakOfKmacIsTheCshakeCore) {
  // NIST SP 800-185 cSHAKE samples 1 and 3 (N empty, S "Email Signature", X 00010203): the KMAC
  // digest absorbs bytepad(encode_string(N) || encode_string(S), rate) before X.
  auto prefix = [](size_t rate) {
    // The '?' holds the place of the rate byte, which is filled in below. The literal is split
    // before "Email" because 'E' is a hex digit and would otherwise be read as part of the \x78
    // escape. 0x78 is 120, the bit length of the 15 characters that follow.
    const char s[] =
        "\x01?\x01\x00\x01\x78"
        "Email Signature";
    // Zero-filled to a whole rate block, which supplies the padding behind the 21 bytes of the
    // prefix.
    Bytes p(rate, 0);
    // sizeof less one drops the terminating NUL but keeps the zero byte inside the prefix, where
    // strlen would stop.
    std::copy(s, s + sizeof s - 1, p.begin());
    p[1] = static_cast<uint8_t>(rate);
    return p;
  };
  const uint8_t x[] = {0, 1, 2, 3};
  struct Case {
    const char* name;
    size_t rate;
    size_t len;
    const char* want;
  } cases[] = {
      {"KECCAK-KMAC-128", 168, 32,
       "c1c36925b6409a04f1b504fcbca9d82b4017277cb5ed2b2065fc1d3814d5aaf5"},
      {"KECCAK-KMAC-256", 136, 64,
       "d008828e2b80ac9d2218ffee1d070c48b8e4c87bff32c9699d5b6896eee0edd164020e2be0560858d9c00c037e"
       "34a96937c561a74c412bb4c746469527281c8c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.name);
    const Bytes p = prefix(c.rate);
    ASSERT_EQ(EVP_DigestUpdate(ctx, p.data(), p.size()), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, x, 4), 1);
    unsigned char out[64];
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);  // the default length
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(hex(out, len), c.want);
    // No squeezing for the KMAC core.
    start(c.name);
    // The context has just been initialised again, so the refusal comes from the algorithm and not
    // from the final above.
    EXPECT_EQ(EVP_DigestSqueeze(ctx, out, 8), 0);
  }
}

// BLAKE2 mixes the output length into its starting state, so a 32-byte digest is not the first
// half of the 64-byte one.
TEST_F(ProvDigestTest, Blake2SizeIsPartOfTheParameters) {
  size_t size = 32;
  TSRL_PARAM p32[] = {TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_end()};
  start("BLAKE2B-512");
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  unsigned char full[64], short_[64];
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, full, nullptr), 1);
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, p32), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, "abc", 3), 1);
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, short_, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_NE(hex(short_, 32), hex(full, 32));
  // The size survives a further init.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  size_t got = 0;
  TSRL_PARAM q[] = {TSRL_PARAM_construct_size_t("size", &got), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MD_CTX_get_params(ctx, q), 1);
  EXPECT_EQ(got, 32u);
  for (size_t bad : {size_t{0}, size_t{65}}) {
    // p32 points at this variable, so assigning to it changes the parameter without rebuilding the
    // list. 0 and 65 lie just outside the accepted range of 1 to 64.
    size = bad;
    ERR_clear_error();
    EXPECT_EQ(EVP_MD_CTX_set_params(ctx, p32), 0);
    EXPECT_EQ(reason_text(ERR_peek_last_error()), "invalid digest size");
  }
  start("BLAKE2S-256");
  // One more than the 32 bytes BLAKE2S can give.
  size = 33;
  EXPECT_EQ(EVP_MD_CTX_set_params(ctx, p32), 0);
}

TEST_F(ProvDigestTest, DigestHolderLoadsCopiesAndResets) {
  // The holder must start zeroed, since loading, copying and resetting work on whatever it already
  // holds.
  PROV_DIGEST pd{};
  char name[] = "SHA2-256";
  char props[] = "provider=default";
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", name, 0),
                         TSRL_PARAM_construct_utf8_string("properties", props, 0),
                         TSRL_PARAM_construct_end()};
  ASSERT_EQ(tsrl_prov_digest_load_from_params(&pd, params, ctx_), 1);
  ASSERT_NE(tsrl_prov_digest_md(&pd), nullptr);
  EXPECT_EQ(tsrl_prov_digest_md(&pd)->md_size, 32);
  // The count is compared with this starting value because others may hold references to the
  // digest too. A copy adds exactly one, and resetting the copy gives it back.
  const int refs = pd.alloc_md->refcnt;
  PROV_DIGEST copy{};
  ASSERT_EQ(tsrl_prov_digest_copy(&copy, &pd), 1);
  EXPECT_EQ(pd.alloc_md->refcnt, refs + 1);
  tsrl_prov_digest_reset(&copy);
  EXPECT_EQ(tsrl_prov_digest_md(&copy), nullptr);
  EXPECT_EQ(pd.alloc_md->refcnt, refs);
  EXPECT_EQ(tsrl_prov_digest_load_from_params(&pd, nullptr, ctx_), 1);  // nothing named
  // An unknown digest fails and keeps the fetch's report.
  char unknown[] = "NO-SUCH";
  // Only the digest entry is replaced; the property query stays in the list.
  params[0] = TSRL_PARAM_construct_utf8_string("digest", unknown, 0);
  ERR_clear_error();
  EXPECT_EQ(tsrl_prov_digest_load_from_params(&pd, params, ctx_), 0);
  EXPECT_NE(ERR_peek_error(), 0u);
  // A name of the wrong type, and an engine that does not exist, fail.
  size_t n = 1;
  TSRL_PARAM typed[] = {TSRL_PARAM_construct_size_t("digest", &n), TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_digest_load_from_params(&pd, typed, ctx_), 0);
  char eng[] = "any";
  TSRL_PARAM engine[] = {TSRL_PARAM_construct_utf8_string("engine", eng, 0),
                         TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_prov_digest_load_from_params(&pd, engine, ctx_), 0);
  // Fetches by name, without a parameter list, into a holder already used by the loads above.
  EXPECT_EQ(tsrl_prov_digest_fetch(&pd, ctx_, "SM3", nullptr)->md_size, 32);
  tsrl_prov_digest_reset(&pd);
}

}  // namespace
