// HMAC through HMAC_CTX, the one-shot HMAC and the provider's "HMAC" MAC: RFC 2202 and RFC 4231
// values, the Wycheproof HMAC files, the keying rules, copies, the per-task one-shot buffer,
// and the provider's TLS record mode with its constant-time record digest (checked under
// valgrind with the data length marked undefined).
#include "tessrel/hmac.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "internal/evp.h"
#include "internal/frame.h"
#include "internal/hmac.h"
#include "internal/hmac_prov.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/sanitizer.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// HMAC of msg under key with the named digest, through HMAC_CTX.
std::string ctx_mac_plain(const char* digest, const Bytes& key, const Bytes& msg) {
  EVP_MD* m = EVP_MD_fetch(nullptr, digest, nullptr);
  HMAC_CTX* c = HMAC_CTX_new();
  unsigned char out[64];
  unsigned int len = 0;
  const bool ok = m != nullptr &&
                  HMAC_Init_ex(c, key.data(), static_cast<int>(key.size()), m, nullptr) &&
                  HMAC_Update(c, msg.data(), msg.size()) && HMAC_Final(c, out, &len);
  HMAC_CTX_free(c);
  EVP_MD_free(m);
  return ok ? to_hex(out, len) : "failed";
}

class Hmac : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    for (EVP_MD* md : fetched_) EVP_MD_free(md);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  const EVP_MD* md(const char* name) {
    EVP_MD* m = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(m, nullptr) << name;
    fetched_.push_back(m);
    return m;
  }
  std::string ctx_mac(const EVP_MD* m, const Bytes& key, const Bytes& msg) {
    HMAC_CTX* c = HMAC_CTX_new();
    unsigned char out[64];
    unsigned int len = 0;
    const bool ok = HMAC_Init_ex(c, key.data(), static_cast<int>(key.size()), m, nullptr) &&
                    HMAC_Update(c, msg.data(), msg.size()) && HMAC_Final(c, out, &len);
    HMAC_CTX_free(c);
    return ok ? to_hex(out, len) : "failed";
  }
  std::string oneshot(const EVP_MD* m, const Bytes& key, const Bytes& msg) {
    unsigned char out[64];
    unsigned int len = 0;
    if (HMAC(m, key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out, &len) != out)
      return "failed";
    return to_hex(out, len);
  }
  std::vector<EVP_MD*> fetched_;
};

struct Case {
  const char* digest;
  const EVP_MD* (*record)();  // the static record of the same digest
  const char* key;
  const char* msg;  // hex
  const char* mac;
};

constexpr const char* kHiThere = "4869205468657265";
constexpr const char* kWhatDoYaWant = "7768617420646f2079612077616e7420666f72206e6f7468696e673f";
constexpr const char* kAa20 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kDd50 =
    "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
    "dddddddd";

// RFC 2202 test cases 1 and 2 (MD5, SHA-1) and RFC 4231 test cases 1 to 3 (SHA-2).
const Case kCases[] = {
    {"MD5", EVP_md5, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {"MD5", EVP_md5, "4a656665", kWhatDoYaWant, "750c783e6ab0b503eaa86e310a5db738"},
    {"SHA1", EVP_sha1, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"SHA1", EVP_sha1, "4a656665", kWhatDoYaWant, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"SHA224", EVP_sha224, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"SHA224", EVP_sha224, kAa20, kDd50,
     "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"SHA256", EVP_sha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"SHA256", EVP_sha256, "4a656665", kWhatDoYaWant,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"SHA256", EVP_sha256, kAa20, kDd50,
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"SHA384", EVP_sha384, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9"
     "cb6"},
    {"SHA384", EVP_sha384, kAa20, kDd50,
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a3"
     "4f27"},
    {"SHA512", EVP_sha512, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kHiThere,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"SHA512", EVP_sha512, kAa20, kDd50,
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
     "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
};

// Every row through the context interface and the one-shot form, each with the fetched digest
// and with the static record (which carries no name of its own), and through EVP_Q_mac.
TEST_F(Hmac, RfcValuesThroughEveryInterface) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.digest) + " " + c.msg);
    const Bytes key = from_hex(c.key), msg = from_hex(c.msg);
    for (const EVP_MD* m : {md(c.digest), c.record()}) {
      SCOPED_TRACE(EVP_MD_get0_provider(m) != nullptr ? "fetched" : "static record");
      EXPECT_EQ(ctx_mac(m, key, msg), c.mac);
      EXPECT_EQ(oneshot(m, key, msg), c.mac);
    }
    unsigned char out[64];
    size_t len = 0;
    ASSERT_EQ(EVP_Q_mac(nullptr, "HMAC", nullptr, c.digest, nullptr, key.data(), key.size(),
                        msg.data(), msg.size(), out, sizeof(out), &len),
              out);
    EXPECT_EQ(to_hex(out, len), c.mac);
  }
}

TEST_F(Hmac, Wycheproof) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  struct File {
    const char* file;
    const char* digest;
  };
  const File files[] = {{"hmac_sha1_test.json", "SHA1"},
                        {"hmac_sha224_test.json", "SHA224"},
                        {"hmac_sha256_test.json", "SHA256"},
                        {"hmac_sha384_test.json", "SHA384"},
                        {"hmac_sha512_test.json", "SHA512"},
                        {"hmac_sha512_224_test.json", "SHA512-224"},
                        {"hmac_sha512_256_test.json", "SHA512-256"},
                        {"hmac_sha3_224_test.json", "SHA3-224"},
                        {"hmac_sha3_256_test.json", "SHA3-256"},
                        {"hmac_sha3_384_test.json", "SHA3-384"},
                        {"hmac_sha3_512_test.json", "SHA3-512"},
                        {"hmac_sm3_test.json", "SM3"}};
  for (const File& f : files) {
    std::string why;
    auto doc = tsrl::test::json::parse_file(dir + "/wycheproof/" + f.file, &why);
    ASSERT_TRUE(doc) << why;
    const EVP_MD* m = md(f.digest);
    if (m == nullptr) continue;
    size_t n = 0;
    for (const auto& g : doc->find("testGroups")->array()) {
      const size_t tag_hex = 2 * (static_cast<size_t>(g.integer("tagSize")) / 8);
      for (const auto& t : g.find("tests")->array()) {
        SCOPED_TRACE(std::string(f.file) + " tcId " + std::to_string(t.integer("tcId")));
        const Bytes key = from_hex(t.str("key")), msg = from_hex(t.str("msg"));
        const bool valid = t.str("result") == "valid";
        EXPECT_EQ(ctx_mac(m, key, msg).substr(0, tag_hex) == t.str("tag"), valid);
        if (n % 7 == 0) {
          EXPECT_EQ(oneshot(m, key, msg).substr(0, tag_hex) == t.str("tag"), valid);
        }
        ++n;
      }
    }
    EXPECT_GT(n, 0u) << f.file;
  }
}

TEST_F(Hmac, KeyingRules) {
  const EVP_MD* sha256 = md("SHA256");
  const EVP_MD* sha1 = md("SHA1");
  // A key of the block size is used as it is; one byte more is hashed first.
  Bytes key64(64, 0x61), key65(65, 0x61);
  const Bytes msg = bytes_of("message");
  unsigned char h[32];
  unsigned int hl = 0;
  ASSERT_EQ(EVP_Digest(key65.data(), key65.size(), h, &hl, sha256, nullptr), 1);
  EXPECT_EQ(ctx_mac(sha256, key65, msg), ctx_mac(sha256, Bytes(h, h + 32), msg));
  EXPECT_NE(ctx_mac(sha256, key64, msg),
            ctx_mac(sha256, Bytes(key64.begin(), key64.end() - 1), msg));

  HMAC_CTX* c = HMAC_CTX_new();
  EXPECT_EQ(HMAC_Update(c, msg.data(), msg.size()), 0);  // no digest yet
  EXPECT_EQ(HMAC_size(c), 0u);
  ASSERT_EQ(HMAC_Init_ex(c, key64.data(), 64, sha256, nullptr), 1);
  EXPECT_EQ(HMAC_size(c), 32u);
  EXPECT_EQ(HMAC_CTX_get_md(c), sha256);
  EXPECT_EQ(HMAC_Init_ex(c, nullptr, 0, sha1, nullptr), 0);  // new digest, no key
  EXPECT_EQ(HMAC_Init_ex(c, key64.data(), -1, sha1, nullptr), 0);
  EXPECT_EQ(HMAC_Init_ex(c, key64.data(), -1, sha256, nullptr), 0);  // the length check
  // The current digest and no key: the message restarts on the same key.
  ASSERT_EQ(HMAC_Init_ex(c, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(HMAC_Update(c, msg.data(), msg.size()), 1);
  unsigned char out[32];
  unsigned int len = 0;
  ASSERT_EQ(HMAC_Final(c, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), ctx_mac(sha256, key64, msg));
  HMAC_CTX_free(c);

  // An extendable-output digest is refused, and stays refused.
  const EVP_MD* shake = md("SHAKE128");
  HMAC_CTX* x = HMAC_CTX_new();
  EXPECT_EQ(HMAC_Init_ex(x, key64.data(), 16, shake, nullptr), 0);
  EXPECT_EQ(HMAC_Init_ex(x, nullptr, 0, nullptr, nullptr), 0);
  HMAC_CTX_free(x);
  // A negative key length in the one-shot is refused.
  EXPECT_EQ(HMAC(sha256, key64.data(), -1, msg.data(), msg.size(), out, &len), nullptr);
}

TEST_F(Hmac, CopyIsIndependent) {
  const EVP_MD* sha256 = md("SHA256");
  const Bytes key = bytes_of("key"), msg = bytes_of("the quick brown fox");
  HMAC_CTX* a = HMAC_CTX_new();
  HMAC_CTX* b = HMAC_CTX_new();
  ASSERT_EQ(HMAC_Init_ex(a, key.data(), 3, sha256, nullptr), 1);
  ASSERT_EQ(HMAC_Update(a, msg.data(), 4), 1);
  ASSERT_EQ(HMAC_CTX_copy(b, a), 1);
  ASSERT_EQ(HMAC_Update(b, msg.data() + 4, msg.size() - 4), 1);
  unsigned char out[32];
  unsigned int len;
  ASSERT_EQ(HMAC_Final(b, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), ctx_mac(sha256, key, msg));
  ASSERT_EQ(HMAC_Final(a, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), ctx_mac(sha256, key, Bytes(msg.begin(), msg.begin() + 4)));
  HMAC_CTX_free(a);
  HMAC_CTX_free(b);
}

// A fetched built-in digest keys plain state records; the static record goes through digest
// contexts. Both keep the same rules, and copies between contexts keyed either way carry the
// key and the message: RFC 4231 test case 1 in every pairing, no update or finish after the
// finish until the message restarts.
TEST_F(Hmac, PlainAndDigestContextPathsKeepTheSameRules) {
  const EVP_MD* fetched = md("SHA256");
  const Bytes key(20, 0x0b), msg = from_hex(kHiThere);
  const std::string want = "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7";
  const unsigned char other_key[] = "other";
  for (const EVP_MD* src_md : {fetched, EVP_sha256()}) {
    for (const EVP_MD* dst_md : {fetched, EVP_sha256()}) {
      SCOPED_TRACE(std::string(src_md == fetched ? "plain" : "contexts") + " into " +
                   (dst_md == fetched ? "plain" : "contexts"));
      HMAC_CTX* a = HMAC_CTX_new();
      HMAC_CTX* b = HMAC_CTX_new();
      ASSERT_EQ(HMAC_Init_ex(b, other_key, 5, dst_md, nullptr), 1);
      ASSERT_EQ(HMAC_Init_ex(a, key.data(), static_cast<int>(key.size()), src_md, nullptr), 1);
      ASSERT_EQ(HMAC_Update(a, msg.data(), 3), 1);
      ASSERT_EQ(HMAC_CTX_copy(b, a), 1);
      HMAC_CTX_free(a);
      ASSERT_EQ(HMAC_Update(b, msg.data() + 3, msg.size() - 3), 1);
      unsigned char out[32];
      unsigned int len = 0;
      ASSERT_EQ(HMAC_Final(b, out, &len), 1);
      EXPECT_EQ(to_hex(out, len), want);
      EXPECT_EQ(HMAC_Update(b, msg.data(), 1), 0);
      EXPECT_EQ(HMAC_Final(b, out, &len), 0);
      ERR_clear_error();
      ASSERT_EQ(HMAC_Init_ex(b, nullptr, 0, nullptr, nullptr), 1);
      ASSERT_EQ(HMAC_Update(b, msg.data(), msg.size()), 1);
      ASSERT_EQ(HMAC_Final(b, out, &len), 1);
      EXPECT_EQ(to_hex(out, len), want);
      HMAC_CTX_free(b);
    }
  }
}

// The library's HMAC object: the one-block MAC of a message of the digest's own length (what
// PBKDF2 iterates) equals the streamed MAC, whose values the RFC and Wycheproof tests pin, for
// every digest with that form, one on plain records without it (MD5) and one on HMAC_CTX
// (SHA3-256); a key longer than the block as well.
TEST_F(Hmac, OneBlockMacOfADigestSizedMessageMatchesTheStream) {
  for (const char* name : {"SHA1", "SHA224", "SHA256", "SHA256-192", "SHA384", "SHA512",
                           "SHA512-224", "SHA512-256", "MD5", "SHA3-256"}) {
    const EVP_MD* m = md(name);
    ASSERT_NE(m, nullptr);
    const size_t h = static_cast<size_t>(m->md_size);
    for (size_t klen : {size_t{16}, size_t{200}}) {
      SCOPED_TRACE(std::string(name) + " key " + std::to_string(klen));
      Bytes key(klen), msg(h);
      for (size_t i = 0; i < klen; ++i) key[i] = static_cast<unsigned char>(3 * i + 5);
      for (size_t i = 0; i < h; ++i) msg[i] = static_cast<unsigned char>(0xc0 ^ i);
      tsrl::hmac::Mac mac;
      ASSERT_TRUE(mac.init(m, key.data(), key.size()));
      ASSERT_EQ(mac.size(), h);
      Bytes out = msg;
      for (int round = 0; round < 3; ++round) {
        const std::string want = ctx_mac(m, key, out);
        ASSERT_TRUE(mac.mac_digest_sized(out.data(), out.data()));  // in place, as PBKDF2 runs
        EXPECT_EQ(to_hex(out), want) << round;
      }
      // A streamed message after it starts from the key again.
      Bytes streamed(h);
      ASSERT_TRUE(mac.start() && mac.update(msg.data(), msg.size()) && mac.finish(streamed.data()));
      EXPECT_EQ(to_hex(streamed), ctx_mac(m, key, msg));
    }
  }
}

// PBKDF2's chain (u = HMAC(u) again and again, each u xored into an accumulator) gives what the
// same steps through HMAC_CTX give: the word-level SHA-256 chain, the block-level chain of the
// other plain digests, and the step-by-step form of the rest; a whole and a cut accumulator.
TEST_F(Hmac, ChainedMacsMatchTheStepsThroughTheContext) {
  for (const char* name : {"SHA1", "SHA224", "SHA256", "SHA256-192", "SHA384", "SHA512",
                           "SHA512-256", "MD5", "SHA3-256"}) {
    const EVP_MD* m = md(name);
    ASSERT_NE(m, nullptr);
    const size_t h = static_cast<size_t>(m->md_size);
    Bytes key(40);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(5 * i + 1);
    for (const auto& [count, acclen] :
         {std::pair<uint64_t, size_t>{0, h}, {1, h}, {5, h}, {4, 7}}) {
      SCOPED_TRACE(std::string(name) + " count " + std::to_string(count) + " acc " +
                   std::to_string(acclen));
      Bytes u(h), acc(acclen);
      for (size_t i = 0; i < h; ++i) u[i] = static_cast<unsigned char>(0x3c ^ (i * 11));
      for (size_t i = 0; i < acclen; ++i) acc[i] = static_cast<unsigned char>(i);
      Bytes want_u = u, want_acc = acc;
      for (uint64_t j = 0; j < count; ++j) {
        want_u = from_hex(ctx_mac(m, key, want_u));
        for (size_t k = 0; k < acclen; ++k) want_acc[k] ^= want_u[k];
      }
      tsrl::hmac::Mac mac;
      ASSERT_TRUE(mac.init(m, key.data(), key.size()));
      ASSERT_TRUE(mac.mac_digest_chain(u.data(), acc.data(), acclen, count));
      EXPECT_EQ(to_hex(u), to_hex(want_u));
      EXPECT_EQ(to_hex(acc), to_hex(want_acc));
      // A streamed message after it starts from the key again.
      Bytes streamed(h);
      ASSERT_TRUE(mac.start() && mac.update(key.data(), 3) && mac.finish(streamed.data()));
      EXPECT_EQ(to_hex(streamed), ctx_mac(m, key, Bytes(key.begin(), key.begin() + 3)));
    }
    tsrl::hmac::Mac mac;
    ASSERT_TRUE(mac.init(m, key.data(), key.size()));
    Bytes u(h), acc(h + 1);
    EXPECT_FALSE(mac.mac_digest_chain(u.data(), acc.data(), h + 1, 1)) << "longer than the MAC";
  }
}

// Without an output buffer the one-shot writes into the calling task's own buffer: a second
// call replaces the first result, and another task's calls never touch it.
TEST_F(Hmac, OneShotBufferIsPerTask) {
  const EVP_MD* sha256 = md("SHA256");
  const Bytes key = bytes_of("Jefe"), m1 = bytes_of("one"), m2 = bytes_of("two");
  unsigned int len = 0;
  unsigned char* p = HMAC(sha256, key.data(), 4, m1.data(), m1.size(), nullptr, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(to_hex(p, len), ctx_mac(sha256, key, m1));
  std::string other;
  std::thread t([&] {
    tsrl::frame::DataBaseGuard g(opener().data());
    ASSERT_EQ(opener().register_task(), 0u);
    unsigned int l2 = 0;
    unsigned char* q = HMAC(sha256, key.data(), 4, m2.data(), m2.size(), nullptr, &l2);
    other = q == p ? "same buffer" : to_hex(q, l2);
    opener().release_task();
  });
  t.join();
  EXPECT_EQ(other, ctx_mac(sha256, key, m2));
  EXPECT_EQ(to_hex(p, len), ctx_mac(sha256, key, m1));  // untouched by the other task
  unsigned char* p2 = HMAC(sha256, key.data(), 4, m2.data(), m2.size(), nullptr, &len);
  EXPECT_EQ(p2, p);
  EXPECT_EQ(to_hex(p, len), ctx_mac(sha256, key, m2));
}

class HmacProv : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    mac = EVP_MAC_fetch(ctx_, "HMAC", nullptr);
    ASSERT_NE(mac, nullptr);
    ctx = EVP_MAC_CTX_new(mac);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    LibCtxTest::TearDown();
  }
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
};

TEST_F(HmacProv, DigestKeyAndRestart) {
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 0u);
  // A key with no digest held fails.
  Bytes key = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const TSRL_PARAM key_only[] = {TSRL_PARAM_construct_octet_string("key", key.data(), key.size()),
                                 TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_CTX_set_params(ctx, key_only), 0);
  char sha256[] = "SHA256";
  int one = 1;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", sha256, 0),
                               TSRL_PARAM_construct_int("digest-noinit", &one),
                               TSRL_PARAM_construct_octet_string("key", key.data(), key.size()),
                               TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MAC_init(ctx, nullptr, 0, params), 1);
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 64u);
  const Bytes msg = bytes_of("Hi There");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(EVP_MAC_update(ctx, msg.data(), msg.size()), 1);
    unsigned char out[32];
    size_t len = 0;
    ASSERT_EQ(EVP_MAC_final(ctx, out, &len, sizeof(out)), 1);
    EXPECT_EQ(to_hex(out, len), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    ASSERT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 1);  // restart on the same key
  }
  char sha512[] = "SHA512";
  const TSRL_PARAM d512[] = {TSRL_PARAM_construct_utf8_string("digest", sha512, 0),
                             TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), d512), 1);
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 128u);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 64u);
  // The provider's final holds the caller to the MAC size too.
  unsigned char small[63];
  size_t len = 0;
  EXPECT_EQ(mac->final(ctx->algctx, small, &len, sizeof(small)), 0);
}

// A copy taken mid-message, and a copy of that copy, finish on their own after the context
// they came from is gone, over the plain states (SHA-256, SHA-512: RFC 4231 test case 2) and
// over digest contexts (SHA3-256); a copy restarted without a key keeps the key.
TEST_F(HmacProv, CopiesOutliveTheirSource) {
  const Bytes key = bytes_of("Jefe"), msg = bytes_of("what do ya want for nothing?");
  struct Case {
    const char* digest;
    std::string want;
  };
  const Case cases[] = {
      {"SHA256", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"SHA512",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"SHA3-256", ctx_mac_plain("SHA3-256", key, msg)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    ASSERT_NE(c.want, "failed");
    EVP_MAC_CTX* first = EVP_MAC_CTX_new(mac);
    ASSERT_NE(first, nullptr);
    char* name = const_cast<char*>(c.digest);
    const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", name, 0),
                                 TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_MAC_init(first, key.data(), key.size(), params), 1);
    ASSERT_EQ(EVP_MAC_update(first, msg.data(), 10), 1);
    EVP_MAC_CTX* second = EVP_MAC_CTX_dup(first);
    EVP_MAC_CTX_free(first);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(EVP_MAC_update(second, msg.data() + 10, 5), 1);
    EVP_MAC_CTX* third = EVP_MAC_CTX_dup(second);
    ASSERT_NE(third, nullptr);
    unsigned char out[64];
    size_t len = 0;
    for (EVP_MAC_CTX* m : {second, third}) {
      ASSERT_EQ(EVP_MAC_update(m, msg.data() + 15, msg.size() - 15), 1);
      ASSERT_EQ(EVP_MAC_final(m, out, &len, sizeof(out)), 1);
      EXPECT_EQ(to_hex(out, len), c.want);
    }
    EVP_MAC_CTX_free(second);
    ASSERT_EQ(EVP_MAC_init(third, nullptr, 0, nullptr), 1);
    ASSERT_EQ(EVP_MAC_update(third, msg.data(), msg.size()), 1);
    ASSERT_EQ(EVP_MAC_final(third, out, &len, sizeof(out)), 1);
    EXPECT_EQ(to_hex(out, len), c.want);
    EVP_MAC_CTX_free(third);
  }
}

TEST_F(HmacProv, TlsModeRules) {
  char sha1[] = "SHA1";
  size_t total = 100;
  const Bytes key(20, 0x11);
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", sha1, 0),
                               TSRL_PARAM_construct_size_t("tls-data-size", &total),
                               TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  const Bytes header(13, 0x17), data(101, 0x42);
  EXPECT_EQ(EVP_MAC_update(ctx, header.data(), 12), 0);
  ASSERT_EQ(EVP_MAC_update(ctx, header.data(), 13), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, data.data(), 101), 0);
  unsigned char out[20];
  size_t len = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out, &len, sizeof(out)), 0);  // no MAC computed yet
  ASSERT_EQ(EVP_MAC_update(ctx, data.data(), 60), 1);
  ASSERT_EQ(EVP_MAC_final(ctx, out, &len, sizeof(out)), 1);
  Bytes joined = header;
  joined.insert(joined.end(), data.begin(), data.begin() + 60);
  EXPECT_EQ(to_hex(out, len), ctx_mac_plain("SHA1", key, joined));
}

// A CBC reader passes the whole record, of public length: the MAC covers as many bytes as the
// header's length field says, never more than were passed.
TEST_F(HmacProv, TlsModeTakesTheDataLengthFromTheHeader) {
  char sha256[] = "SHA256";
  size_t total = 100;
  const Bytes key(32, 0x22), data(100, 0x5a);
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", sha256, 0),
                               TSRL_PARAM_construct_size_t("tls-data-size", &total),
                               TSRL_PARAM_construct_end()};
  for (const size_t covered : {size_t{0}, size_t{30}, size_t{68}, size_t{100}, size_t{300}}) {
    SCOPED_TRACE(covered);
    // A context of its own for each record: the header is taken once per context.
    EVP_MAC_CTX* c = EVP_MAC_CTX_dup(ctx);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(EVP_MAC_init(c, key.data(), key.size(), params), 1);
    Bytes header(13, 0x17);
    header[11] = static_cast<unsigned char>(covered >> 8);
    header[12] = static_cast<unsigned char>(covered);
    ASSERT_EQ(EVP_MAC_update(c, header.data(), header.size()), 1);
    const size_t passed = 68;
    ASSERT_EQ(EVP_MAC_update(c, data.data(), passed), 1);
    unsigned char out[32];
    size_t len = 0;
    ASSERT_EQ(EVP_MAC_final(c, out, &len, sizeof(out)), 1);
    Bytes joined = header;
    joined.insert(joined.end(), data.begin(),
                  data.begin() + static_cast<long>(std::min(covered, passed)));
    EXPECT_EQ(to_hex(out, len), ctx_mac_plain("SHA256", key, joined));
    EVP_MAC_CTX_free(c);
  }
}

constexpr const char* kRecordDigests[] = {"MD5",      "SHA1",     "SHA2-224",
                                          "SHA2-256", "SHA2-384", "SHA2-512"};

// For a fixed total length, every secret data length gives HMAC over the header and that many
// data bytes, for each digest the record digest takes.
TEST_F(Hmac, RecordDigestEqualsHmacForEveryDataLength) {
  auto rng = tsrl::test::seeded_rng();
  for (const char* name : kRecordDigests) {
    SCOPED_TRACE(name);
    const EVP_MD* m = md(name);
    const size_t mds = static_cast<size_t>(m->md_size);
    const Bytes key = tsrl::test::random_data(rng, 32), header = tsrl::test::random_data(rng, 13);
    for (size_t total : {size_t{mds + 1}, size_t{300}}) {
      const Bytes data = tsrl::test::random_data(rng, total);
      for (size_t n = 0; n + mds <= total; ++n) {
        unsigned char out[64];
        size_t outl = 0;
        ASSERT_EQ(tsrl_cbc_record_digest(m, out, &outl, header.data(), data.data(), n, total,
                                         key.data(), key.size(), false),
                  1)
            << n;
        Bytes joined = header;
        joined.insert(joined.end(), data.begin(), data.begin() + static_cast<long>(n));
        ASSERT_EQ(to_hex(out, outl), ctx_mac_plain(name, key, joined)) << "length " << n;
      }
    }
  }
}

// The SSLv3 form: H(secret || pad2 || H(secret || pad1 || seq || type || length || data)). An
// SSLv3 record's padding is shorter than one cipher block, so the data ends within 16 bytes of
// the MAC: those are the lengths its two variance blocks cover.
TEST_F(Hmac, RecordDigestSslv3Form) {
  for (const char* name : {"MD5", "SHA1"}) {
    SCOPED_TRACE(name);
    const EVP_MD* m = md(name);
    const size_t mds = static_cast<size_t>(m->md_size), padn = mds == 16 ? 48 : 40;
    const Bytes secret(mds, 0x5a), tail = from_hex("000000000000000717000a");
    Bytes header = secret;
    header.insert(header.end(), padn, 0x36);
    header.insert(header.end(), tail.begin(), tail.end());
    const Bytes data(200, 0x33);
    for (size_t n = 200 - mds - 16; n <= 200 - mds; ++n) {
      unsigned char out[64];
      size_t outl = 0;
      ASSERT_EQ(tsrl_cbc_record_digest(m, out, &outl, header.data(), data.data(), n, 200,
                                       secret.data(), secret.size(), true),
                1);
      EVP_MD_CTX* c = EVP_MD_CTX_new();
      unsigned char inner[64], want[64];
      unsigned int il = 0, wl = 0;
      ASSERT_EQ(EVP_DigestInit_ex(c, m, nullptr), 1);
      EVP_DigestUpdate(c, header.data(), header.size());
      EVP_DigestUpdate(c, data.data(), n);
      EVP_DigestFinal_ex(c, inner, &il);
      const Bytes pad2(padn, 0x5c);
      EVP_DigestInit_ex(c, m, nullptr);
      EVP_DigestUpdate(c, secret.data(), secret.size());
      EVP_DigestUpdate(c, pad2.data(), pad2.size());
      EVP_DigestUpdate(c, inner, il);
      EVP_DigestFinal_ex(c, want, &wl);
      EVP_MD_CTX_free(c);
      EXPECT_EQ(to_hex(out, outl), to_hex(want, wl)) << n;
    }
  }
}

TEST_F(Hmac, RecordDigestLimits) {
  const EVP_MD* sha1 = md("SHA1");
  const EVP_MD* sha3 = md("SHA3-256");
  const Bytes header(13, 1), key(129, 2);
  unsigned char out[64];
  size_t outl = 7;
  EXPECT_EQ(tsrl_cbc_record_digest(sha3, out, &outl, header.data(), header.data(), 0, 13,
                                   key.data(), 20, false),
            0);
  EXPECT_EQ(outl, 0u);
  EXPECT_EQ(tsrl_cbc_record_digest(sha1, out, &outl, header.data(), header.data(), 0, 13,
                                   key.data(), 129, false),
            0);
  const Bytes big(1048576, 0);
  EXPECT_EQ(tsrl_cbc_record_digest(sha1, out, &outl, header.data(), big.data(), 0, 1048576,
                                   key.data(), 20, false),
            0);
  EXPECT_EQ(tsrl_cbc_record_digest(sha1, out, &outl, header.data(), big.data(), 10, 1048575,
                                   key.data(), 20, false),
            1);
}

constexpr const char* kChildEnv = "TESSREL_HMAC_CT_CHILD";

TEST(HmacConstTime, UnderMemcheck) {
  if (const std::string why = tsrl::test::memcheck::unavailable(); !why.empty())
    GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const auto run =
      tsrl::test::memcheck::run_self(std::string(kChildEnv) + "=1", "HmacConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 3 tests"), std::string::npos) << run.log;
}

class HmacConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    OpenerTest::SetUp();
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) OpenerTest::TearDown();
  }
  bool opened_ = false;
};

// The data length is marked undefined: any branch or address that depends on it is reported.
TEST_F(HmacConstTimeChild, NoBranchOrIndexOnTheDataLength) {
#if TSRL_HAVE_MEMCHECK
  for (const char* name : kRecordDigests) {
    EVP_MD* m = EVP_MD_fetch(nullptr, name, nullptr);
    ASSERT_NE(m, nullptr);
    const size_t mds = static_cast<size_t>(m->md_size);
    const Bytes key(32, 0x0b), header(13, 0x17), data(256, 0x61);
    for (size_t len : {size_t{0}, size_t{77}, size_t{256 - mds}}) {
      unsigned char out[64];
      size_t outl = 0;
      size_t secret_len = len;
      VALGRIND_MAKE_MEM_UNDEFINED(&secret_len, sizeof(secret_len));
      const int ok = tsrl_cbc_record_digest(m, out, &outl, header.data(), data.data(), secret_len,
                                            256, key.data(), key.size(), false);
      VALGRIND_MAKE_MEM_DEFINED(out, sizeof(out));
      VALGRIND_MAKE_MEM_DEFINED(&outl, sizeof(outl));
      EXPECT_EQ(ok, 1);
      Bytes joined = header;
      joined.insert(joined.end(), data.begin(), data.begin() + static_cast<long>(len));
      EXPECT_EQ(to_hex(out, outl), ctx_mac_plain(name, key, joined)) << name << " " << len;
    }
    EVP_MD_free(m);
  }
#endif
}

// The key is marked undefined: keying the plain state records (a key within the block, and one
// hashed first) and a message under it may not branch or index on it.
TEST_F(HmacConstTimeChild, NoBranchOrIndexOnThePlainKey) {
#if TSRL_HAVE_MEMCHECK
  for (const char* name : {"SHA1", "SHA256", "SHA512"}) {
    EVP_MD* m = EVP_MD_fetch(nullptr, name, nullptr);
    ASSERT_NE(m, nullptr);
    for (size_t klen : {size_t{20}, size_t{200}}) {
      Bytes key(klen);
      for (size_t i = 0; i < klen; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
      const Bytes msg = bytes_of("message under a secret key");
      const std::string want = ctx_mac_plain(name, key, msg);
      Bytes secret_key = key;
      VALGRIND_MAKE_MEM_UNDEFINED(secret_key.data(), secret_key.size());
      HMAC_CTX* c = HMAC_CTX_new();
      unsigned char out[64];
      unsigned int len = 0;
      ASSERT_EQ(HMAC_Init_ex(c, secret_key.data(), static_cast<int>(klen), m, nullptr), 1);
      ASSERT_EQ(HMAC_Update(c, msg.data(), msg.size()), 1);
      ASSERT_EQ(HMAC_Final(c, out, &len), 1);
      HMAC_CTX_free(c);
      VALGRIND_MAKE_MEM_DEFINED(out, sizeof(out));
      EXPECT_EQ(to_hex(out, len), want) << name << " " << klen;
    }
    EVP_MD_free(m);
  }
#endif
}

// The key and the first U are marked undefined: PBKDF2's chain may not branch or index on them.
TEST_F(HmacConstTimeChild, NoBranchOrIndexOnThePbkdf2Chain) {
#if TSRL_HAVE_MEMCHECK
  for (const char* name : {"SHA1", "SHA256", "SHA512"}) {
    EVP_MD* m = EVP_MD_fetch(nullptr, name, nullptr);
    ASSERT_NE(m, nullptr);
    const size_t h = static_cast<size_t>(m->md_size);
    Bytes key(24), u(h), acc(h, 0);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 9 + 2);
    for (size_t i = 0; i < h; ++i) u[i] = static_cast<unsigned char>(i * 3 + 4);
    Bytes want_u = u, want_acc = acc;
    for (int j = 0; j < 3; ++j) {
      want_u = from_hex(ctx_mac_plain(name, key, want_u));
      for (size_t k = 0; k < h; ++k) want_acc[k] ^= want_u[k];
    }
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(u.data(), u.size());
    tsrl::hmac::Mac mac;
    ASSERT_TRUE(mac.init(m, key.data(), key.size()));
    ASSERT_TRUE(mac.mac_digest_chain(u.data(), acc.data(), h, 3));
    VALGRIND_MAKE_MEM_DEFINED(u.data(), u.size());
    VALGRIND_MAKE_MEM_DEFINED(acc.data(), acc.size());
    EXPECT_EQ(to_hex(u), to_hex(want_u)) << name;
    EXPECT_EQ(to_hex(acc), to_hex(want_acc)) << name;
    EVP_MD_free(m);
  }
#endif
}

}  // namespace
