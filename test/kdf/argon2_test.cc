// "ARGON2D", "ARGON2I" and "ARGON2ID" through the KDF front end: the RFC 9106 section 5 vectors,
// the geometry and version rules, the output-length handling, early clean, and every parameter's
// errors with their texts.
#include "internal/argon2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "internal/cpucap.h"
#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

struct ErrorSeen {
  int reason = 0;
  std::string func, data;
};

ErrorSeen last_error() {
  ErrorSeen e;
  const char *func = nullptr, *data = nullptr;
  int flags = 0;
  unsigned long code = 0, c;
  const char *f = nullptr, *d = nullptr;
  while ((c = ERR_get_error_all(nullptr, nullptr, &f, &d, &flags)) != 0) {
    code = c;
    func = f;
    data = (flags & ERR_TXT_STRING) != 0 ? d : nullptr;
  }
  e.reason = ERR_GET_REASON(code);
  if (func != nullptr) e.func = func;
  if (data != nullptr) e.data = data;
  return e;
}

// Chooses the vector compression (the capability word's vector bit) or the integer one.
void set_vector(bool on) {
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap = on ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
}

class Argon2 : public tsrl::test::LibCtxTest {
 protected:
  EVP_KDF_CTX* make(const char* name) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    EXPECT_NE(kdf, nullptr) << name;
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    return c;
  }
  static std::string derive(EVP_KDF_CTX* c, Params& p, size_t n) {
    Bytes out(n + 1);
    if (EVP_KDF_derive(c, out.data(), n, p.get()) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  // The inputs of the RFC 9106 section 5 vectors: t 3, m 32, 4 lanes, version 0x13.
  static Params rfc9106(uint32_t t = 3, uint32_t m = 32, uint32_t version = 0x13) {
    Params p;
    p.oct("pass", Bytes(32, 0x01))
        .oct("salt", Bytes(16, 0x02))
        .oct("secret", Bytes(8, 0x03))
        .oct("ad", Bytes(12, 0x04))
        .u32("iter", t)
        .u32("memcost", m)
        .u32("lanes", 4)
        .u32("version", version);
    return p;
  }
  std::string run(const char* name, Params& p, size_t n) {
    EVP_KDF_CTX* c = make(name);
    if (c == nullptr) return "no context";
    std::string r = derive(c, p, n);
    EVP_KDF_CTX_free(c);
    return r;
  }
};

// The vectors with each compression the capability word can choose.
class Argon2Cap : public Argon2, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Argon2::SetUp();
#if !TSRL_ARGON2_VECTOR_FILL
    if (GetParam()) GTEST_SKIP() << "this build has no vector compression";
#endif
    set_vector(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Cap, Argon2Cap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Integer"; });

TEST_P(Argon2Cap, Rfc9106Vectors) {
  struct Case {
    const char* name;
    const char* tag;
  };
  const Case cases[] = {
      {"ARGON2D", "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {"ARGON2I", "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
      {"ARGON2ID", "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = rfc9106();
    EXPECT_EQ(run(c.name, p, 32), c.tag);
    // The same with one thread named, and with the parameters set before the derivation.
    EVP_KDF_CTX* k = make(c.name);
    ASSERT_NE(k, nullptr);
    Params q = rfc9106();
    q.u32("threads", 1);
    ASSERT_EQ(EVP_KDF_CTX_set_params(k, q.get()), 1);
    Params none;
    EXPECT_EQ(derive(k, none, 32), c.tag);
    // A context is used again with its inputs held.
    EXPECT_EQ(derive(k, none, 32), c.tag);
    EVP_KDF_CTX_free(k);
  }
}

// Both compressions over random geometries, types and versions give the same tags.
TEST_F(Argon2, IntegerAndVectorAgree) {
#if !TSRL_ARGON2_VECTOR_FILL
  GTEST_SKIP() << "this build has no vector compression";
#endif
  set_vector(true);
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 12; ++round) {
    const char* name = round % 3 == 0 ? "ARGON2D" : round % 3 == 1 ? "ARGON2I" : "ARGON2ID";
    // Every fourth round one lane of more than 128 blocks per segment, so that a second address
    // block is made.
    const bool long_segment = round % 4 == 0;
    const uint32_t lanes = long_segment ? 1 : 1 + static_cast<uint32_t>(rng() % 4);
    const uint32_t m = long_segment ? 520 + static_cast<uint32_t>(rng() % 100)
                                    : 8 * lanes + static_cast<uint32_t>(rng() % 90);
    Params p;
    p.oct("pass", tsrl::test::random_data(rng, static_cast<size_t>(rng() % 20)))
        .oct("salt", tsrl::test::random_data(rng, 8 + static_cast<size_t>(rng() % 9)))
        .u32("iter", 1 + static_cast<uint32_t>(rng() % 3))
        .u32("memcost", m)
        .u32("lanes", lanes)
        .u32("version", rng() % 2 ? 0x10 : 0x13);
    const size_t n = 4 + static_cast<size_t>(rng() % 80);
    const std::string vec = run(name, p, n);
    set_vector(false);
    const std::string integer = run(name, p, n);
    set_vector(true);
    EXPECT_NE(vec, "failed");
    EXPECT_EQ(vec, integer) << name << " m " << m << " lanes " << lanes;
  }
}

TEST_F(Argon2, VersionsGeometryAndLengths) {
  // The version enters H0 and 0x10 overwrites blocks in later passes.
  Params v10 = rfc9106(3, 32, 0x10);
  Params v13 = rfc9106();
  const std::string t10 = run("ARGON2ID", v10, 32), t13 = run("ARGON2ID", v13, 32);
  EXPECT_NE(t10, "failed");
  EXPECT_NE(t10, t13);
  // A single pass: 0x10 and 0x13 fill alike, only H0 tells them apart.
  Params one10 = rfc9106(1, 32, 0x10), one13 = rfc9106(1);
  EXPECT_NE(run("ARGON2D", one10, 32), run("ARGON2D", one13, 32));

  // m 33 with 4 lanes is rounded down to 32 blocks, but H0 hashes the 33 asked for.
  Params m33 = rfc9106(3, 33);
  const std::string t33 = run("ARGON2ID", m33, 32);
  EXPECT_NE(t33, "failed");
  EXPECT_NE(t33, t13);
  Params m31 = rfc9106(3, 31);
  EXPECT_EQ(run("ARGON2ID", m31, 32), "failed");
  ErrorSeen e = last_error();
  EXPECT_EQ(e.reason, PROV_R_INVALID_MEMORY_SIZE);
  EXPECT_EQ(e.data, "m_cost must be greater or equal than 8 times the number of lanes");
  EXPECT_EQ(e.func, "kdf_argon2_derive");

  // A fresh context holds 64: a 32-byte derive takes 32; "size" 64 in the list with a 32-byte
  // buffer is refused.
  EVP_KDF_CTX* k = make("ARGON2I");
  ASSERT_NE(k, nullptr);
  Params p = rfc9106();
  EXPECT_EQ(derive(k, p, 32), "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8");
  Params same;
  same.u32("size", 32);
  EXPECT_NE(derive(k, same, 32), "failed");
  Params big;
  big.u32("size", 64);
  EXPECT_EQ(derive(k, big, 32), "failed");
  EXPECT_EQ(last_error().reason, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // Without "size" in the list the buffer's length is taken, down to 4 bytes.
  Params none;
  EXPECT_EQ(derive(k, none, 3), "failed");
  e = last_error();
  EXPECT_EQ(e.reason, PROV_R_INVALID_OUTPUT_LENGTH);
  EXPECT_EQ(e.data, "min: 4");
  EXPECT_EQ(e.func, "kdf_argon2_ctx_set_out_length");
  // The output length enters H0: a 4-byte tag is no prefix of the 32-byte one, and lengths
  // beyond 64 take the chained form of H'.
  const std::string t4 = derive(k, none, 4), t64 = derive(k, none, 64), t65 = derive(k, none, 65);
  EXPECT_NE(t4, "failed");
  EXPECT_NE(t65, "failed");
  EXPECT_NE(t64.substr(0, 8), t4);
  EXPECT_NE(t65.substr(0, 128), t64);
  EVP_KDF_CTX_free(k);
}

TEST_F(Argon2, EarlyClean) {
  EVP_KDF_CTX* k = make("ARGON2ID");
  ASSERT_NE(k, nullptr);
  Params p = rfc9106();
  p.u32("early_clean", 1);
  const std::string first = derive(k, p, 32);
  Params none;
  const std::string second = derive(k, none, 32);
  EVP_KDF_CTX_free(k);
  // Early clean does not enter H0: the first tag is the vector's.
  EXPECT_EQ(first, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  Params empty;
  empty.oct("pass", {})
      .oct("salt", Bytes(16, 0x02))
      .oct("secret", {})
      .oct("ad", Bytes(12, 0x04))
      .u32("iter", 3)
      .u32("memcost", 32)
      .u32("lanes", 4);
  EXPECT_EQ(second, run("ARGON2ID", empty, 32));
  EXPECT_NE(second, first);
  // Without early clean a second derivation repeats the first.
  Params plain = rfc9106();
  EXPECT_EQ(run("ARGON2ID", plain, 32), first);
}

// Early clean wipes the password and the secret as soon as H0 has taken them: after the
// derivation no block of the pool holds them, though the context lives on.
TEST_F(Argon2, EarlyCleanWipesThePasswordAndTheSecret) {
  const Bytes pass = {0x70, 0x61, 0x73, 0x73, 0xc4, 0x1e, 0x9b, 0x27, 0x55, 0xe0, 0x13, 0x8f};
  const Bytes secret = {0x73, 0x65, 0x63, 0x72, 0x65, 0x74, 0xd2, 0x6a, 0x0c, 0xb9};
  for (uint32_t early : {0u, 1u}) {
    SCOPED_TRACE(early ? "early clean" : "without early clean");
    EVP_KDF_CTX* k = make("ARGON2ID");
    ASSERT_NE(k, nullptr);
    Params p;
    p.oct("pass", pass)
        .oct("salt", Bytes(16, 0x02))
        .oct("secret", secret)
        .u32("iter", 1)
        .u32("memcost", 32)
        .u32("lanes", 4)
        .u32("early_clean", early);
    ASSERT_NE(derive(k, p, 32), "failed");
    EXPECT_EQ(tsrl::test::pool_holds(pass), early == 0);
    EXPECT_EQ(tsrl::test::pool_holds(secret), early == 0);
    EVP_KDF_CTX_free(k);
  }
}

TEST_F(Argon2, ParameterErrors) {
  struct Case {
    const char* key;
    uint32_t value;
    int reason;
    const char* data;
    const char* func;
  };
  const Case cases[] = {
      {"size", 3, PROV_R_INVALID_OUTPUT_LENGTH, "min: 4", "kdf_argon2_ctx_set_out_length"},
      {"iter", 0, PROV_R_INVALID_ITERATION_COUNT, "min: 1", "kdf_argon2_ctx_set_t_cost"},
      {"threads", 0, PROV_R_INVALID_THREAD_POOL_SIZE, "min threads: 1",
       "kdf_argon2_ctx_set_threads"},
      {"threads", 16777216, PROV_R_INVALID_THREAD_POOL_SIZE, "max threads: 16777215",
       "kdf_argon2_ctx_set_threads"},
      {"lanes", 0, PROV_R_FAILED_TO_SET_PARAMETER, "min lanes: 1", "kdf_argon2_ctx_set_lanes"},
      {"lanes", 16777216, PROV_R_FAILED_TO_SET_PARAMETER, "max lanes: 16777215",
       "kdf_argon2_ctx_set_lanes"},
      {"memcost", 7, PROV_R_INVALID_MEMORY_SIZE, "min: 8", "kdf_argon2_ctx_set_m_cost"},
      {"version", 17, PROV_R_INVALID_MODE, "invalid Argon2 version", "kdf_argon2_ctx_set_version"},
  };
  EVP_KDF_CTX* k = make("ARGON2D");
  ASSERT_NE(k, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    Params p;
    p.u32(c.key, c.value);
    EXPECT_EQ(EVP_KDF_CTX_set_params(k, p.get()), 0);
    const ErrorSeen e = last_error();
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_EQ(e.data, c.data);
    EXPECT_EQ(e.func, c.func);
  }
  // The bounds themselves are accepted; a refused value is not stored, so the context still
  // derives with its defaults (t 3, m 8, one lane).
  Params ok;
  ok.u32("threads", 16777215).u32("lanes", 1).u32("memcost", 8).u32("iter", 1).u32("size", 4);
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, ok.get()), 1);
  EVP_KDF_CTX_reset(k);

  // Salt: 7 bytes refused and not held; none at all fails at derivation.
  Params s7;
  s7.oct("salt", Bytes(7, 2));
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, s7.get()), 0);
  ErrorSeen e = last_error();
  EXPECT_EQ(e.reason, PROV_R_INVALID_SALT_LENGTH);
  EXPECT_EQ(e.data, "min: 8");
  EXPECT_EQ(e.func, "kdf_argon2_ctx_set_salt");
  Params pw;
  pw.oct("pass", Bytes(4, 1));
  EXPECT_EQ(derive(k, pw, 32), "failed");
  e = last_error();
  EXPECT_EQ(e.reason, PROV_R_MISSING_SALT);
  EXPECT_EQ(e.func, "kdf_argon2_derive");
  // An octet entry without data fails without an entry.
  Params nulls;
  nulls.raw(TSRL_PARAM_construct_octet_string("ad", nullptr, 4));
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, nulls.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A number that is not one, and "properties" that is not a string.
  Params bad;
  bad.str("iter", "3");
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, bad.get()), 0);
  Params badprop;
  badprop.oct("properties", Bytes(3, 'x'));
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, badprop.get()), 0);
  ERR_clear_error();

  // Two threads are accepted by the setter and refused by the derivation.
  Params two;
  two.oct("salt", Bytes(8, 2)).u32("threads", 2);
  EXPECT_EQ(EVP_KDF_CTX_set_params(k, two.get()), 1);
  Params none;
  EXPECT_EQ(derive(k, none, 32), "failed");
  e = last_error();
  EXPECT_EQ(e.reason, PROV_R_INVALID_THREAD_POOL_SIZE);
  EXPECT_EQ(e.data, "requested 2 threads, single-threaded mode supported only");
  EXPECT_EQ(e.func, "kdf_argon2_derive");
  // Reset restores one thread: a salt alone then derives.
  EVP_KDF_CTX_reset(k);
  Params salt;
  salt.oct("salt", Bytes(8, 2));
  EXPECT_NE(derive(k, salt, 32), "failed");

  // A property query no BLAKE2b answers: the MAC is fetched first.
  Params prop;
  prop.str("properties", "provider=nowhere");
  EXPECT_EQ(derive(k, prop, 32), "failed");
  e = last_error();
  EXPECT_EQ(e.reason, PROV_R_MISSING_MAC);
  EXPECT_EQ(e.data, "cannot fetch blake2bmac");
  Params back;
  back.str("properties", "provider=default");
  EXPECT_NE(derive(k, back, 32), "failed");

  // "size" is all ones; a list without it gives -2. The lists.
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(k), SIZE_MAX);
  TSRL_PARAM nothing[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_CTX_get_params(k, nothing), -2);
  std::string keys;
  for (const TSRL_PARAM* s = EVP_KDF_CTX_settable_params(k); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys,
            "pass,salt,secret,ad,size,iter,threads,lanes,memcost,early_clean,version,"
            "properties,");
  keys.clear();
  for (const TSRL_PARAM* s = EVP_KDF_CTX_gettable_params(k); s->key != nullptr; ++s)
    keys += std::string(s->key) + ",";
  EXPECT_EQ(keys, "size,");
  // No duplication.
  EXPECT_EQ(EVP_KDF_CTX_dup(k), nullptr);
  EVP_KDF_CTX_free(k);
  ERR_clear_error();
}

}  // namespace
