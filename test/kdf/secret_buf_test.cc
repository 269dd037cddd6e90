// The owning byte string of the KDF contexts: held versus empty, copies, each parameter reader's
// rule, wiping whenever a block is let go; and every KDF context with such strings copied with
// its allocations refused one by one (the copy fails cleanly, leaks nothing, or derives what the
// original does).
#include "internal/secret_buf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kdf_test_util.h"
#include "support/alloc_sweep.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using tsrl::SecretBuf;
using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

Bytes value_of(const SecretBuf& b) { return Bytes(b.data(), b.data() + b.size()); }

class SecretBufTest : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(SecretBufTest, HeldEmptyAndCopies) {
  SecretBuf a, b;
  EXPECT_FALSE(a.held());
  ASSERT_TRUE(a.assign(nullptr, 0));
  EXPECT_TRUE(a.held());  // the empty value is not "unset"
  EXPECT_EQ(a.size(), 0u);
  ASSERT_TRUE(b.copy_from(a));
  EXPECT_TRUE(b.held());
  EXPECT_EQ(b.size(), 0u);
  a.reset();
  ASSERT_TRUE(b.copy_from(a));
  EXPECT_FALSE(b.held());

  const Bytes v = bytes_of("secret value");
  ASSERT_TRUE(a.assign(v.data(), v.size()));
  ASSERT_TRUE(b.copy_from(a));
  EXPECT_NE(b.data(), a.data());  // a block of its own
  EXPECT_EQ(value_of(b), v);
  ASSERT_TRUE(b.copy_from(b));
  EXPECT_EQ(value_of(b), v);
  SecretBuf c;
  c.swap(b);
  EXPECT_FALSE(b.held());
  EXPECT_EQ(value_of(c), v);
  ASSERT_TRUE(c.allocate(3));
  EXPECT_EQ(value_of(c), Bytes(3, 0));
}

// Each reader over a value, a zero-size entry, an entry without data, and an entry of the wrong
// type: what is held afterwards ("-" for nothing) and the result.
TEST_F(SecretBufTest, ParameterReaders) {
  unsigned char data[] = {1, 2, 3};
  char text[] = "abc";
  const TSRL_PARAM value = TSRL_PARAM_construct_octet_string("k", data, 3);
  const TSRL_PARAM empty = TSRL_PARAM_construct_octet_string("k", data, 0);
  const TSRL_PARAM no_data = TSRL_PARAM_construct_octet_string("k", nullptr, 3);
  const TSRL_PARAM wrong = TSRL_PARAM_construct_utf8_string("k", text, 3);
  struct Row {
    const char* reader;
    bool (*read)(SecretBuf&, const TSRL_PARAM*);
    const TSRL_PARAM* p;
    bool ok;
    const char* held;  // hex, "" for the empty value, "-" for nothing
  };
  auto set_octets = [](SecretBuf& b, const TSRL_PARAM* p) { return b.set_octets(p); };
  auto or_empty = [](SecretBuf& b, const TSRL_PARAM* p) { return b.set_octets_or_empty(p); };
  auto or_none = [](SecretBuf& b, const TSRL_PARAM* p) { return b.set_octets_or_none(p); };
  auto replace = [](SecretBuf& b, const TSRL_PARAM* p) { return b.replace_octets(p); };
  const Row rows[] = {
      {"set_octets", set_octets, &value, true, "010203"},
      {"set_octets", set_octets, &wrong, false, "-"},
      {"set_octets_or_empty", or_empty, &value, true, "010203"},
      {"set_octets_or_empty", or_empty, &empty, true, ""},
      {"set_octets_or_empty", or_empty, &no_data, true, "-"},
      {"set_octets_or_empty", or_empty, &wrong, false, "-"},
      {"set_octets_or_none", or_none, &value, true, "010203"},
      {"set_octets_or_none", or_none, &empty, true, "-"},
      {"set_octets_or_none", or_none, &no_data, true, "-"},
      {"set_octets_or_none", or_none, &wrong, false, "-"},
      {"replace_octets", replace, &value, true, "010203"},
      // The earlier value stays when the entry cannot be read.
      {"replace_octets", replace, &wrong, false, "ffee"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.reader) + " " + r.held);
    SecretBuf b;
    const unsigned char old[] = {0xff, 0xee};
    ASSERT_TRUE(b.assign(old, sizeof(old)));
    EXPECT_EQ(r.read(b, r.p), r.ok);
    EXPECT_EQ(b.held() ? to_hex(value_of(b)) : std::string("-"), r.held);
    ERR_clear_error();
  }
}

// A value of the size already held replaces it in the same block; any other read takes the
// general way (a wrong type still leaves nothing held).
TEST_F(SecretBufTest, SameSizeValuesAreCopiedOverTheHeldOne) {
  unsigned char data[] = {1, 2, 3}, other[] = {7, 8, 9};
  char text[] = "abc";
  const TSRL_PARAM value = TSRL_PARAM_construct_octet_string("k", data, 3);
  const TSRL_PARAM again = TSRL_PARAM_construct_octet_string("k", other, 3);
  const TSRL_PARAM wrong = TSRL_PARAM_construct_utf8_string("k", text, 3);
  SecretBuf b;
  ASSERT_TRUE(b.set_octets(&value));
  const unsigned char* block = b.data();
  ASSERT_TRUE(b.set_octets(&again));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(to_hex(value_of(b)), "070809");
  EXPECT_FALSE(b.set_octets(&wrong));
  EXPECT_FALSE(b.held());
  ERR_clear_error();
}

// Replacing, resetting and destroying each wipe the block they free (a value too long to be
// held inline).
TEST_F(SecretBufTest, WipesEveryBlockItLetsGo) {
  const Bytes v(SecretBuf::kInline + 16, 0x5c);
  tsrl::test::WipeCheck wipe;
  {
    SecretBuf a, b, c;
    ASSERT_TRUE(a.assign(v.data(), v.size()));
    ASSERT_TRUE(b.assign(v.data(), v.size()));
    ASSERT_TRUE(c.assign(v.data(), v.size()));
    ASSERT_TRUE(wipe.mark(a.data()));
    ASSERT_TRUE(wipe.mark(b.data()));
    ASSERT_TRUE(wipe.mark(c.data()));
    ASSERT_TRUE(a.assign(v.data(), 4));  // replaced
    b.reset();
  }  // c destroyed
  EXPECT_TRUE(wipe.verify());
}

// A short value is held in the object, taking nothing from the pool; letting it go wipes it
// there, and a swap with a value in a block moves both without leaving a copy behind.
TEST_F(SecretBufTest, ShortValuesLiveInTheObject) {
  const Bytes shortv = bytes_of("0123456789abcdef");
  const Bytes longv(SecretBuf::kInline + 1, 0xa7);
  auto inside = [](const SecretBuf& b) {
    const auto* at = reinterpret_cast<const unsigned char*>(&b);
    return b.data() >= at && b.data() < at + sizeof(b);
  };
  auto zero = [](const unsigned char* p, size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
  };
  SecretBuf a, b;
  ASSERT_TRUE(a.assign(shortv.data(), shortv.size()));
  EXPECT_TRUE(inside(a));
  EXPECT_FALSE(tsrl::test::pool_holds(shortv));
  const unsigned char* at = a.data();
  a.reset();
  EXPECT_TRUE(zero(at, shortv.size()));
  EXPECT_FALSE(a.held());

  ASSERT_TRUE(a.assign(shortv.data(), shortv.size()));
  ASSERT_TRUE(b.assign(longv.data(), longv.size()));
  EXPECT_FALSE(inside(b));
  a.swap(b);
  EXPECT_EQ(value_of(a), longv);
  EXPECT_FALSE(inside(a));
  EXPECT_EQ(value_of(b), shortv);
  EXPECT_TRUE(inside(b));
  EXPECT_TRUE(zero(at, SecretBuf::kInline));  // nothing of the short value stays in a
  b.swap(a);
  EXPECT_EQ(value_of(a), shortv);
  EXPECT_TRUE(inside(a));
  EXPECT_EQ(value_of(b), longv);

  SecretBuf c;
  ASSERT_TRUE(c.assign(longv.data(), 8));
  c.swap(a);  // both inline
  EXPECT_EQ(value_of(c), shortv);
  EXPECT_EQ(value_of(a), Bytes(longv.begin(), longv.begin() + 8));
  EXPECT_TRUE(inside(a) && inside(c));

  // A value longer than the inline room still reads in whole.
  const TSRL_PARAM p = TSRL_PARAM_construct_octet_string(
      "k", const_cast<unsigned char*>(longv.data()), longv.size());
  ASSERT_TRUE(a.set_octets(&p));
  EXPECT_EQ(value_of(a), longv);
  EXPECT_FALSE(inside(a));
}

class KdfCopySweep : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
};

// A context of every KDF whose inputs are such strings, copied with its allocations refused in
// turn: a refused copy gives nothing and leaks nothing; a copy that succeeds derives what the
// original derives.
TEST_F(KdfCopySweep, EveryKdfContextCopies) {
  const Bytes k32(32, 0x0b), salt(16, 0x5a), info = bytes_of("info"), ses(8, 0x33);
  struct Row {
    const char* kdf;
    Params params;
    size_t outlen;
  };
  Row rows[] = {
      {"PBKDF2", Params().str("digest", "SHA256").oct("pass", k32).oct("salt", salt).u64("iter", 3),
       32},
      {"HKDF", Params().str("digest", "SHA256").oct("key", k32).oct("salt", salt).oct("info", info),
       42},
      {"TLS13-KDF",
       Params()
           .str("digest", "SHA256")
           .str("mode", "EXPAND_ONLY")
           .oct("key", k32)
           .oct("prefix", bytes_of("tls13 "))
           .oct("label", bytes_of("key"))
           .oct("data", salt),
       16},
      {"TLS1-PRF", Params().str("digest", "SHA256").oct("secret", k32).oct("seed", salt), 48},
      {"SSKDF", Params().str("digest", "SHA256").oct("key", k32).oct("info", info), 40},
      {"X963KDF", Params().str("digest", "SHA256").oct("key", k32).oct("info", info), 40},
      {"SSHKDF",
       Params()
           .str("digest", "SHA256")
           .oct("key", k32)
           .oct("xcghash", salt)
           .oct("session_id", ses)
           .str("type", "A"),
       24},
      {"KBKDF",
       Params()
           .str("mac", "HMAC")
           .str("digest", "SHA256")
           .oct("key", k32)
           .oct("salt", bytes_of("label"))
           .oct("info", info),
       32},
      {"KRB5KDF",
       Params().str("cipher", "AES-128-CBC").oct("key", Bytes(16, 7)).oct("constant", ses), 16},
      {"X942KDF-ASN1",
       Params().str("digest", "SHA256").oct("secret", k32).str("cekalg", "AES-128-WRAP"), 16},
      {"PKCS12KDF",
       Params()
           .str("digest", "SHA256")
           .oct("pass", k32)
           .oct("salt", salt)
           .u64("iter", 2)
           .i32("id", 1),
       24},
      {"SCRYPT", Params().oct("pass", k32).oct("salt", salt).u64("n", 16).u64("r", 1).u64("p", 1),
       32},
      {"HMAC-DRBG-KDF", Params().str("digest", "SHA256").oct("entropy", k32).oct("nonce", salt),
       32},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.kdf);
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, r.kdf, nullptr);
    ASSERT_NE(kdf, nullptr);
    EVP_KDF_CTX* orig = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    ASSERT_NE(orig, nullptr);
    ASSERT_EQ(EVP_KDF_CTX_set_params(orig, r.params.get()), 1);
    // The original derives from a copy of its own, so that a stream KDF starts afresh each time.
    std::string want;
    {
      EVP_KDF_CTX* c = EVP_KDF_CTX_dup(orig);
      ASSERT_NE(c, nullptr);
      Bytes out(r.outlen);
      ASSERT_EQ(EVP_KDF_derive(c, out.data(), out.size(), nullptr), 1);
      want = to_hex(out);
      EVP_KDF_CTX_free(c);
    }
    tsrl::test::SweepOptions o;
    o.check_errors = tsrl::test::errors_may_be_empty;
    tsrl::test::alloc_sweep(
        [&] {
          EVP_KDF_CTX* c = EVP_KDF_CTX_dup(orig);
          if (c == nullptr) return false;
          Bytes out(r.outlen);
          const bool ok = EVP_KDF_derive(c, out.data(), out.size(), nullptr) == 1;
          EVP_KDF_CTX_free(c);
          if (ok) {
            EXPECT_EQ(to_hex(out), want);
          }
          return ok;
        },
        o);
    EVP_KDF_CTX_free(orig);
  }
}

}  // namespace
