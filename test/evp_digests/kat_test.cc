// Every digest row of the default and legacy providers through the digest front end: every name
// of the row fetches the same answer, which is the standard's (FIPS 180-4, RFC 1319/1320/1321,
// RFC 7693, GB/T 32905 appendix A, the RIPEMD-160 and ISO/IEC 10118-3 Whirlpool sets), split
// updates around the block sizes agree, and the crypto++ TestVectors sets pass through EVP.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/evp.h"
#include "support/cryptopp_vectors.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/provider.h"
#include "tessrel/sha.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lower-case digits, high half of each byte first: 0xba gives index 11, then 10, so "ba". The
// expected strings are compared as text and must be lower case too.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

class EvpDigestTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    deflt_ = TSRL_PROVIDER_load(ctx_, "default");
    legacy_ = TSRL_PROVIDER_load(ctx_, "legacy");
    ASSERT_NE(deflt_, nullptr);
    ASSERT_NE(legacy_, nullptr);
  }
  void TearDown() override {
    // Both providers are released, last loaded first, before the base fixture's own teardown runs.
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(deflt_);
    LibCtxTest::TearDown();
  }
  // The digest of the pieces fed one update each; an extendable-output digest gives xof bytes.
  Bytes digest(EVP_MD* md, const Bytes& m, const std::vector<size_t>& cuts = {}, size_t xof = 0) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The buffer holds the largest fixed digest or the requested xof length, whichever is greater,
    // and is cut down to the reported length at the end.
    Bytes out(xof > EVP_MAX_MD_SIZE ? xof : EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // The parameter refers to the local xof by address, so xof has to stay alive and unchanged
    // until the init has read it.
    TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("xoflen", &xof), TSRL_PARAM_construct_end()};
    // With xof 0 no parameters are passed, so a digest of fixed size is never given an output
    // length.
    bool ok = EVP_DigestInit_ex2(ctx, md, xof != 0 ? params : nullptr) == 1;
    size_t at = 0;
    // Cuts are absolute offsets, not piece lengths, and must ascend without passing the end of m,
    // or the subtraction wraps. For 300 bytes, {63, 64, 127, 128} gives pieces of 63, 1, 63 and 1,
    // and the update after the loop takes the last 172.
    for (size_t c : cuts) {
      ok = ok && EVP_DigestUpdate(ctx, m.data() + at, c - at) == 1;
      at = c;
    }
    // The rest is fed even when it is empty, so an empty message still gets one update of 0 bytes.
    // Once a step has failed, the && chain skips the later ones, but the context is freed either
    // way.
    ok = ok && EVP_DigestUpdate(ctx, m.data() + at, m.size() - at) == 1 &&
         EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
    EVP_MD_CTX_free(ctx);
    // A failure also returns an empty result, which is the right answer for the NULL digest. This
    // check is what tells the two apart.
    EXPECT_TRUE(ok);
    out.resize(ok ? len : 0);
    return out;
  }
  TSRL_PROVIDER* deflt_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
};

// The terminating zero is left out, so "abc" gives 3 bytes and "" gives an empty message.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// One provider entry and its known answer. The names are separated by colons, the digest is
// lower-case hex, and block is compared with the fetched record's block size. A non-zero xof is
// passed as the output length and excludes the row from the checks that cannot set one.
struct Row {
  const char* names;  // as the provider's table lists them
  const char* propq;
  const char* message;
  const char* digest;
  int block;
  size_t xof = 0;  // the output length of an extendable-output digest
};

// "abc" for every digest; the values are the standards' own examples.
constexpr Row kRows[] = {
    {"SHA1:SHA-1:SSL3-SHA1:1.3.14.3.2.26", "provider=default", "abc",
     "a9993e364706816aba3e25717850c26c9cd0d89d", 64},
    {"SHA2-224:SHA-224:SHA224:2.16.840.1.101.3.4.2.4", "provider=default", "abc",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7", 64},
    {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", "provider=default", "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 64},
    // NIST SP 800-208: the first 24 bytes of SHA-256.
    {"SHA2-256/192:SHA-256/192:SHA256-192", "provider=default", "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934c", 64},
    {"SHA2-384:SHA-384:SHA384:2.16.840.1.101.3.4.2.2", "provider=default", "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
     "825a7",
     128},
    {"SHA2-512:SHA-512:SHA512:2.16.840.1.101.3.4.2.3", "provider=default", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
     "eebbd454d4423643ce80e2a9ac94fa54ca49f",
     128},
    {"SHA2-512/224:SHA-512/224:SHA512-224:2.16.840.1.101.3.4.2.5", "provider=default", "abc",
     "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa", 128},
    {"SHA2-512/256:SHA-512/256:SHA512-256:2.16.840.1.101.3.4.2.6", "provider=default", "abc",
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23", 128},
    {"SHA3-224:2.16.840.1.101.3.4.2.7", "provider=default", "abc",
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf", 144},
    {"SHA3-256:2.16.840.1.101.3.4.2.8", "provider=default", "abc",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532", 136},
    {"SHA3-384:2.16.840.1.101.3.4.2.9", "provider=default", "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2283"
     "76d25",
     104},
    {"SHA3-512:2.16.840.1.101.3.4.2.10", "provider=default", "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e"
     "3934057340b4cf408d5a56592f8274eec53f0",
     72},
    // The Keccak team's values for the empty message (before FIPS 202 changed the padding).
    {"KECCAK-224", "provider=default", "",
     "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd", 144},
    {"KECCAK-256", "provider=default", "",
     "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470", 136},
    {"KECCAK-384", "provider=default", "",
     "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911"
     "957ff",
     104},
    {"KECCAK-512", "provider=default", "",
     "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06"
     "713b435f091ef2769fb160cdab33d3670680e",
     72},
    {"SHAKE-128:SHAKE128:2.16.840.1.101.3.4.2.11", "provider=default", "",
     "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26", 168, 32},
    {"SHAKE-256:SHAKE256:2.16.840.1.101.3.4.2.12", "provider=default", "",
     "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f", 136, 32},
    {"BLAKE2S-256:BLAKE2s256:1.3.6.1.4.1.1722.12.2.2.8", "provider=default", "abc",
     "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982", 64},
    {"BLAKE2B-512:BLAKE2b512:1.3.6.1.4.1.1722.12.2.1.16", "provider=default", "abc",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de453"
     "3cc9518d38aa8dbf1925ab92386edd4009923",
     128},
    {"SM3:1.2.156.10197.1.401", "provider=default", "abc",
     "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0", 64},
    {"MD5:SSL3-MD5:1.2.840.113549.2.5", "provider=default", "abc",
     "900150983cd24fb0d6963f7d28e17f72", 64},
    {"MD5-SHA1", "provider=default", "abc",
     "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d", 64},
    {"RIPEMD-160:RIPEMD160:RIPEMD:RMD160:1.3.36.3.2.1", "provider=default", "abc",
     "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 64},
    {"RIPEMD-160:RIPEMD160:RIPEMD:RMD160:1.3.36.3.2.1", "provider=legacy", "abc",
     "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 64},
    {"NULL", "provider=default", "abc", "", 0},
    {"MD2:1.2.840.113549.2.2", "provider=legacy", "abc", "da853b0d3f88d99b30283a69e6ded6bb", 16},
    {"MD4:1.2.840.113549.2.4", "provider=legacy", "abc", "a448017aaf21d8525fc10ae87aa6729d", 64},
    {"WHIRLPOOL:1.0.10118.3.0.55", "provider=legacy", "abc",
     "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e349571"
     "14cbd6c797fc9d95d8b582d225292076d4eef5",
     64},
};

// "MD5:SSL3-MD5:1.2.840.113549.2.5" gives three names. The last one has no colon after it and is
// added after the loop, so the result has at least one element and callers may take [0].
std::vector<std::string> split_names(const char* names) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = names; *p; ++p) {
    if (*p == ':') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

TEST_F(EvpDigestTest, EveryNameOfEveryRowGivesTheStandardAnswer) {
  for (const Row& r : kRows) {
    for (const std::string& name : split_names(r.names)) {
      SCOPED_TRACE(name + " " + r.propq);
      // The property query decides which provider answers. RIPEMD-160 has one row for default and
      // one for legacy, and without the query the two rows could test the same implementation.
      EVP_MD* md = EVP_MD_fetch(ctx_, name.c_str(), r.propq);
      ASSERT_NE(md, nullptr);
      EXPECT_EQ(md->block_size, r.block);
      EXPECT_EQ(hex(digest(md, text(r.message), {}, r.xof)), r.digest);
      EVP_MD_free(md);
      // EVP_Q_digest takes no parameters here, so it cannot be told the output length that these
      // rows' digests were made with.
      if (r.xof != 0) continue;
      // The quick form agrees.
      Bytes out(EVP_MAX_MD_SIZE);
      size_t len = 0;
      // This call gets the name and query rather than the record, so it does its own lookup after
      // md has been released.
      ASSERT_EQ(EVP_Q_digest(ctx_, name.c_str(), r.propq, r.message,
                             std::char_traits<char>::length(r.message), out.data(), &len),
                1);
      EXPECT_EQ(hex(out.data(), len), r.digest);
    }
  }
  // Success must also be quiet: no fetch or digest in the loops may leave an entry on the error
  // queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// FIPS 180-4 two-block examples and the million-'a' messages.
TEST_F(EvpDigestTest, LongerStandardMessages) {
  // 56 bytes, or 448 bits. SHA-1 and SHA-256 add a marker byte and an 8-byte length, 65 bytes in
  // all, so the padding spills into a second 64-byte block. The 112-byte message does the same for
  // SHA-512: 112 + 1 + 16 = 129, one more than its 128-byte block.
  const Bytes m448 = text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  const Bytes m896 = text(
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
      "opqrsmnopqrstnopqrstu");
  // 1000000 is exactly 15625 blocks of 64 bytes, so for the three digests it is used with, the
  // last block is padding only.
  const Bytes million(1000000, 'a');
  // Cases point at the messages instead of holding them, so the million bytes exist once; the
  // vectors above must outlive the table.
  struct Case {
    const char* name;
    const Bytes* m;
    const char* digest;
  } cases[] = {
      {"SHA1", &m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"SHA256", &m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA512", &m896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5433ac7d329eeb6dd26545e96e55b874be909"},
      {"SHA1", &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"SHA256", &million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"RIPEMD160", &million, "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_MD* md = EVP_MD_fetch(ctx_, c.name, nullptr);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(hex(digest(md, *c.m)), c.digest);
    EVP_MD_free(md);
  }
}

// Splits around the block sizes: every cut pattern gives the one-update digest, and a copy made
// at the cut finishes the same.
TEST_F(EvpDigestTest, SplitUpdatesAroundBlockSizes) {
  Bytes m(300);
  // The bytes start 7, 138, 13 and repeat only after 256, because 131 is odd. A block that is
  // dropped, doubled or taken from the wrong offset therefore changes the input.
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  // The single cuts fall just before, on and just after 64 and 128 bytes, and at 55/56 and
  // 111/112, where the padding of a 64-byte or 128-byte block stops fitting. The longer lists add
  // one-byte pieces, runs of whole 64-byte blocks and runs of 16-byte pieces.
  const std::vector<std::vector<size_t>> cuts = {
      {1},
      {55},
      {56},
      {63},
      {64},
      {65},
      {111},
      {112},
      {127},
      {128},
      {129},
      {1, 2, 3},
      {63, 64, 127, 128},
      {64, 128, 192, 256},
      {16, 32, 48, 64, 80, 96},
  };
  for (const Row& r : kRows) {
    const std::string name = split_names(r.names)[0];
    SCOPED_TRACE(name);
    EVP_MD* md = EVP_MD_fetch(ctx_, name.c_str(), r.propq);
    ASSERT_NE(md, nullptr);
    // The reference is the same digest in one update, so this test proves consistency only;
    // correct values are checked by the known-answer tests.
    const Bytes whole = digest(md, m, {}, r.xof);
    for (const auto& c : cuts) EXPECT_EQ(hex(digest(md, m, c, r.xof)), hex(whole));
    // The copy check below starts its contexts without an output length, so its result could not
    // be compared with the one made for r.xof bytes.
    if (r.xof != 0) {
      EVP_MD_free(md);
      continue;
    }
    // Unaligned input.
    Bytes shifted(m.size() + 1);
    // The message starts one byte into the buffer, so its address is not aligned for multi-byte
    // loads.
    std::copy(m.begin(), m.end(), shifted.begin() + 1);
    EVP_MD_CTX* a = EVP_MD_CTX_new();
    EVP_MD_CTX* b = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex2(a, md, nullptr), 1);
    // After 100 bytes a 64-byte-block digest is 36 bytes into its second block, and a
    // 128-byte-block one has not filled its first. The copy is thus taken in mid-block.
    ASSERT_EQ(EVP_DigestUpdate(a, shifted.data() + 1, 100), 1);
    ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
    // The copy is fed before the original. If the two shared state, the second update would add to
    // the first and both results would differ from the reference.
    ASSERT_EQ(EVP_DigestUpdate(b, shifted.data() + 101, 200), 1);
    ASSERT_EQ(EVP_DigestUpdate(a, shifted.data() + 101, 200), 1);
    Bytes oa(EVP_MAX_MD_SIZE), ob(EVP_MAX_MD_SIZE);
    unsigned int la = 0, lb = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(a, oa.data(), &la), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(b, ob.data(), &lb), 1);
    EXPECT_EQ(hex(oa.data(), la), hex(whole));
    EXPECT_EQ(hex(ob.data(), lb), hex(whole));
    EVP_MD_CTX_free(a);
    EVP_MD_CTX_free(b);
    EVP_MD_free(md);
  }
}

// The crypto++ sets, unkeyed records only.
TEST_F(EvpDigestTest, CryptoppVectorsThroughEvp) {
  // Maps the names used in the vector files to the names fetched here. A record with a name not
  // listed fails the test instead of being skipped, so a new algorithm in the files needs an
  // entry.
  const std::map<std::string, const char*> names = {
      {"SHA-1", "SHA1"},
      {"SHA-224", "SHA224"},
      {"SHA-256", "SHA256"},
      {"SHA-384", "SHA384"},
      {"SHA-512", "SHA512"},
      {"SM3", "SM3"},
      {"Whirlpool", "WHIRLPOOL"},
      {"BLAKE2b", "BLAKE2B-512"},
      {"BLAKE2s", "BLAKE2S-256"},
      {"SHA3-224", "SHA3-224"},
      {"SHA3-256", "SHA3-256"},
      {"SHA3-384", "SHA3-384"},
      {"SHA3-512", "SHA3-512"},
      {"Keccak-224", "KECCAK-224"},
      {"Keccak-256", "KECCAK-256"},
      {"Keccak-384", "KECCAK-384"},
      {"Keccak-512", "KECCAK-512"},
      {"SHAKE-128", "SHAKE-128"},
      {"SHAKE-256", "SHAKE-256"},
  };
  int checked = 0;
  for (const char* file :
       {"sha.txt", "sha1_fips_180.txt", "sha2_224_fips_180.txt", "sha2_256_fips_180.txt",
        "sha2_384_fips_180.txt", "sha2_512_fips_180.txt", "sm3.txt", "whrlpool.txt", "blake2b.txt",
        "blake2s.txt"}) {
    bool ok = false;
    const auto records = tsrl::test::cryptopp::load(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    for (const auto& r : records) {
      // Keyed records, and those that set their own digest size, describe outputs that a plain
      // fetch of these names would not give.
      if (r.text("Test") != "Verify" || r.has("Key") || r.has("DigestSize")) continue;
      auto it = names.find(r.text("Name"));
      ASSERT_NE(it, names.end()) << r.where() << " " << r.text("Name");
      EVP_MD* md = EVP_MD_fetch(ctx_, it->second, nullptr);
      ASSERT_NE(md, nullptr) << it->second;
      const Bytes want = r.bytes("Digest");
      // An extendable-output digest is asked for as many bytes as the record expects; the others
      // get 0, meaning their fixed size.
      const bool xof = (md->flags & EVP_MD_FLAG_XOF) != 0;
      EXPECT_EQ(hex(digest(md, r.bytes("Message"), {}, xof ? want.size() : 0)), hex(want))
          << r.where();
      EVP_MD_free(md);
      ++checked;
    }
  }
  // Records can be filtered out above without a failure, so this floor keeps the test from passing
  // on next to nothing.
  EXPECT_GT(checked, 200);
}

// Tasks fetch and use one shared record at once; its count comes back to what the store and
// the query cache hold.
TEST_F(EvpDigestTest, ConcurrentFetchesShareOneCountedRecord) {
  EVP_MD* md = EVP_MD_fetch(ctx_, "SHA256", nullptr);
  ASSERT_NE(md, nullptr);
  // The baseline is read after the first fetch, so it includes the reference held by md. Each
  // later fetch must be balanced by its own free to come back to this number.
  const int refs = md->refcnt;
  std::byte* data = opener().data();
  std::atomic<int> wrong{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&] {
      // Every thread builds its guard from the opener's data before its first library call and
      // keeps it until after TESSREL_thread_stop.
      tsrl::frame::DataBaseGuard guard(data);
      for (int i = 0; i < 200; ++i) {
        // The main thread fetched "SHA256"; this alias must still give the very same record, which
        // the pointer comparison below checks 800 times over four threads.
        EVP_MD* m = EVP_MD_fetch(ctx_, "SHA2-256", nullptr);
        unsigned char out[32];
        unsigned int len = 0;
        // The order matters: a null or different record stops the chain before it is used, and out
        // and len are read only after EVP_Digest has succeeded. Threads just count mismatches, and
        // the main thread checks the total.
        if (m != md || EVP_Digest("abc", 3, out, &len, m, nullptr) != 1 ||
            hex(out, len) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
          ++wrong;
        EVP_MD_free(m);
      }
      TESSREL_thread_stop();
    });
  }
  // All threads must have ended before the count is read; until then their fetches and frees are
  // still moving it.
  for (auto& t : tasks) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(md->refcnt, refs);
  EVP_MD_free(md);
}

// The one-shots: the standard answer, and without an output buffer one buffer per task.
TEST_F(EvpDigestTest, ShaOneShots) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  unsigned char out[64];
  EXPECT_EQ(hex(SHA1(abc, 3, out), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(SHA224(abc, 3, out), 28),
            "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  // With a null output the digest goes to a buffer the library keeps for the task, and the
  // returned pointer is the only way to reach it.
  EXPECT_EQ(hex(SHA256(abc, 3, nullptr), 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(
      hex(SHA384(abc, 3, out), 48),
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
      "34c825a7");
  unsigned char* mine = SHA512(abc, 3, nullptr);
  ASSERT_NE(mine, nullptr);
  // Any pointer kept from an earlier call with a null output now shows the new digest, so a caller
  // who needs the old value must copy it first.
  EXPECT_EQ(SHA512(abc, 2, nullptr), mine);  // the same task's buffer, overwritten
  EXPECT_EQ(hex(mine, 4), "2d408a07");       // SHA-512("ab")
  // Another task of the opener gets a buffer of its own and leaves this one alone.
  std::byte* data = opener().data();
  unsigned char* theirs = nullptr;
  std::thread other([&] {
    tsrl::frame::DataBaseGuard guard(data);
    // This hashes "abc" while the main thread's buffer holds the digest of "ab". If the buffer
    // were shared, mine would start with ddaf35a1 afterwards instead of 2d408a07.
    theirs = SHA512(abc, 3, nullptr);
    TESSREL_thread_stop();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  // The pointer is only compared, never read, because the thread that owned the buffer has already
  // stopped.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(hex(mine, 4), "2d408a07");
}

}  // namespace
