// The "TLS-GROUP" capability of the default provider, checked against the IANA TLS Supported
// Groups registry, and the provider utilities.
#include <cstring>
#include <string>
#include <vector>

#include "internal/provider.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

// One group as the callback saw it. The strings are copied, so the tests can examine them after
// the capability walk has returned.
struct Group {
  std::string name, internal, alg;
  uint32_t id = 0, secbits = 0;
  int32_t mintls = 0, maxtls = 0, mindtls = 0, maxdtls = 0;
  size_t name_size = 0;
  // Stays true while each parameter's return_size still holds the "unmodified" mark.
  bool unmodified = true;
};

struct Collect {
  std::vector<Group> groups;
  // The group count at which collect asks the walk to stop. The default is too large to be
  // reached.
  size_t stop_after = SIZE_MAX;
};

// Reads one group from the parameter list and appends it to the Collect behind arg. A missing or
// unreadable parameter returns 0 before anything is appended, so a malformed group makes the whole
// capability call fail.
int collect(const TSRL_PARAM params[], void* arg) {
  auto* c = static_cast<Collect*>(arg);
  Group g;
  const char* s = nullptr;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tls-group-name");
  // The null check is explicit here because data_size is read from p afterwards.
  if (p == nullptr || !TSRL_PARAM_get_utf8_string_ptr(p, &s)) return 0;
  g.name = s;
  g.name_size = p->data_size;
  if (!TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate_const(params, "tls-group-name-internal"),
                                      &s))
    return 0;
  g.internal = s;
  if (!TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate_const(params, "tls-group-alg"), &s))
    return 0;
  g.alg = s;
  if (!TSRL_PARAM_get_uint32(TSRL_PARAM_locate_const(params, "tls-group-id"), &g.id) ||
      !TSRL_PARAM_get_uint32(TSRL_PARAM_locate_const(params, "tls-group-sec-bits"), &g.secbits) ||
      !TSRL_PARAM_get_int32(TSRL_PARAM_locate_const(params, "tls-min-tls"), &g.mintls) ||
      !TSRL_PARAM_get_int32(TSRL_PARAM_locate_const(params, "tls-max-tls"), &g.maxtls) ||
      !TSRL_PARAM_get_int32(TSRL_PARAM_locate_const(params, "tls-min-dtls"), &g.mindtls) ||
      !TSRL_PARAM_get_int32(TSRL_PARAM_locate_const(params, "tls-max-dtls"), &g.maxdtls))
    return 0;
  int n = 0;
  for (const TSRL_PARAM* q = params; q->key != nullptr; ++q, ++n)
    g.unmodified = g.unmodified && q->return_size == TSRL_PARAM_UNMODIFIED;
  // Three strings, the id, the security bits and four version bounds make 3 + 2 + 4 = 9. An
  // additional parameter therefore fails the walk too.
  if (n != 9) return 0;
  c->groups.push_back(g);
  // With stop_after = 3 the first two calls return 1. The third finds 3 < 3 false and returns 0,
  // so the third group is kept although the walk stops there.
  return c->groups.size() < c->stop_after ? 1 : 0;
}

class CapabilityTest : public tsrl::test::LibCtxTest {
 protected:
  // The base class goes first, because the provider is loaded into its ctx_.
  void SetUp() override {
    LibCtxTest::SetUp();
    prov_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(prov_, nullptr);
  }
  void TearDown() override {
    // Runs even when SetUp stopped at its assertion, hence the null check. The provider is
    // unloaded before the base class tears down its context.
    if (prov_ != nullptr) TSRL_PROVIDER_unload(prov_);
    LibCtxTest::TearDown();
  }
  TSRL_PROVIDER* prov_ = nullptr;
};

// NamedGroup code points from the IANA registry: RFC 8422 section 5.1.1 (1-30, the deprecated
// binary and 160/192-bit curves included), RFC 7027/8734 (brainpool 26-28 and 31-33), RFC 7919
// section 2 (ffdhe 256-260). Several TLS names alias one group.
struct Iana {
  const char* name;
  uint32_t id;
};
// Compared with the provider's groups index by index, so the order matters. An alias is a row of
// its own that repeats the id, as K-163 does after sect163k1.
constexpr Iana kRegistry[] = {
    {"sect163k1", 1},
    {"K-163", 1},
    {"sect163r1", 2},
    {"sect163r2", 3},
    {"B-163", 3},
    {"sect193r1", 4},
    {"sect193r2", 5},
    {"sect233k1", 6},
    {"K-233", 6},
    {"sect233r1", 7},
    {"B-233", 7},
    {"sect239k1", 8},
    {"sect283k1", 9},
    {"K-283", 9},
    {"sect283r1", 10},
    {"B-283", 10},
    {"sect409k1", 11},
    {"K-409", 11},
    {"sect409r1", 12},
    {"B-409", 12},
    {"sect571k1", 13},
    {"K-571", 13},
    {"sect571r1", 14},
    {"B-571", 14},
    {"secp160k1", 15},
    {"secp160r1", 16},
    {"secp160r2", 17},
    {"secp192k1", 18},
    {"secp192r1", 19},
    {"P-192", 19},
    {"secp224k1", 20},
    {"secp224r1", 21},
    {"P-224", 21},
    {"secp256k1", 22},
    {"secp256r1", 23},
    {"P-256", 23},
    {"secp384r1", 24},
    {"P-384", 24},
    {"secp521r1", 25},
    {"P-521", 25},
    {"brainpoolP256r1", 26},
    {"brainpoolP384r1", 27},
    {"brainpoolP512r1", 28},
    {"x25519", 29},
    {"x448", 30},
    {"brainpoolP256r1tls13", 31},
    {"brainpoolP384r1tls13", 32},
    {"brainpoolP512r1tls13", 33},
    {"ffdhe2048", 256},
    {"ffdhe3072", 257},
    {"ffdhe4096", 258},
    {"ffdhe6144", 259},
    {"ffdhe8192", 260},
};

TEST_F(CapabilityTest, GroupTableMatchesTheRegistryInOrder) {
  Collect c;
  ASSERT_EQ(TSRL_PROVIDER_get_capabilities(prov_, "TLS-GROUP", collect, &c), 1);
  // Has to be an assertion, since the loop indexes kRegistry by the number of groups collected.
  ASSERT_EQ(c.groups.size(), std::size(kRegistry));
  for (size_t i = 0; i < c.groups.size(); ++i) {
    const Group& g = c.groups[i];
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.name, kRegistry[i].name);
    EXPECT_EQ(g.id, kRegistry[i].id);
    // For "x25519" this means 6 characters and a size of 7.
    EXPECT_EQ(g.name_size, g.name.size() + 1) << "sizes count the terminating zero";
    EXPECT_TRUE(g.unmodified);
    // RFC 8446 section 4.2.7: only the ffdhe and the tls13 brainpool groups are TLS 1.3 only.
    bool tls13_only = g.id >= 256 || (g.id >= 31 && g.id <= 33);
    // The wire values are 0x0304 for TLS 1.3 and 0x0301 for TLS 1.0. For DTLS, 0xFEFF is version
    // 1.0, and the TLS 1.3 groups carry -1 there instead of a version.
    EXPECT_EQ(g.mintls, tls13_only ? 0x0304 : 0x0301);
    EXPECT_EQ(g.mindtls, tls13_only ? -1 : 0xFEFF);
    // Ids from 256 up are finite-field groups. Ids 29 and 30 name their own algorithms, and the
    // rest, including the brainpool ids 31 to 33, use "EC".
    EXPECT_EQ(g.alg, g.id >= 256 ? "DH" : g.id == 29 ? "X25519" : g.id == 30 ? "X448" : "EC");
  }
}

TEST_F(CapabilityTest, AliasesAndTheGroupsThatMatter) {
  Collect c;
  // The lower-case spelling is deliberate: the capability name has to match regardless of case.
  ASSERT_EQ(TSRL_PROVIDER_get_capabilities(prov_, "tls-group", collect, &c), 1);
  // Returns a reference into c.groups, so that vector must not change while the results are in
  // use. An unknown name records a failure and falls back to the first group, since a reference
  // has to be returned.
  auto find = [&](const std::string& n) -> const Group& {
    for (const Group& g : c.groups)
      if (g.name == n) return g;
    ADD_FAILURE() << n;
    return c.groups[0];
  };
  const Group& k163 = find("K-163");
  EXPECT_EQ(k163.internal, "sect163k1");
  EXPECT_EQ(k163.id, find("sect163k1").id);
  EXPECT_EQ(find("sect163k1").name_size, 10u);
  // The internal name may differ from both TLS spellings of the curve, not just from the alias.
  EXPECT_EQ(find("P-256").internal, "prime256v1");
  const Group& x = find("x25519");
  EXPECT_EQ(x.internal, "X25519");
  EXPECT_EQ(x.alg, "X25519");
  EXPECT_EQ(x.id, 29u);
  EXPECT_EQ(x.secbits, 128u);
  EXPECT_EQ(x.mintls, 0x0301);
  EXPECT_EQ(x.maxtls, 0);
  EXPECT_EQ(x.mindtls, 0xFEFF);
  EXPECT_EQ(x.maxdtls, 0);
  EXPECT_EQ(find("x448").secbits, 224u);
  const Group& f = find("ffdhe2048");
  EXPECT_EQ(f.secbits, 112u);
  EXPECT_EQ(f.mintls, 0x0304);
  EXPECT_EQ(f.maxtls, 0);
  EXPECT_EQ(f.mindtls, -1);
  EXPECT_EQ(f.maxdtls, -1);
  // These curves end at TLS 1.2 (0x0303) and DTLS 1.2 (0xFEFD), whereas x25519 above has 0 as its
  // maximum.
  EXPECT_EQ(find("sect571r1").maxtls, 0x0303);
  EXPECT_EQ(find("sect571r1").maxdtls, 0xFEFD);
}

TEST_F(CapabilityTest, OtherNamesAndAStoppingCallback) {
  Collect c;
  EXPECT_EQ(TSRL_PROVIDER_get_capabilities(prov_, "TLS-SIGALG", collect, &c), 0);
  EXPECT_TRUE(c.groups.empty()) << "the callback is not called";
  c.stop_after = 3;
  // The 0 returned by the callback becomes the result of the whole call.
  EXPECT_EQ(TSRL_PROVIDER_get_capabilities(prov_, "TLS-GROUP", collect, &c), 0);
  EXPECT_EQ(c.groups.size(), 3u);
  TSRL_PROVIDER* base = TSRL_PROVIDER_load(ctx_, "base");
  ASSERT_NE(base, nullptr);
  // Drops the three groups collected above, so the emptiness check speaks for "base" alone.
  c.groups.clear();
  (void)TSRL_PROVIDER_get_capabilities(base, "TLS-GROUP", collect, &c);
  EXPECT_TRUE(c.groups.empty()) << "only the default provider has the capability";
  EXPECT_EQ(TSRL_PROVIDER_unload(base), 1);
}

int yes() { return 1; }
int no() { return 0; }
// A global, because a row's condition is a plain function without arguments and the test has to
// change its answer between two calls.
int g_flip = 1;
int flip() { return g_flip; }

TEST_F(CapabilityTest, FilterCopiesRowsWhoseConditionHoldsOnce) {
  const TSRL_ALGORITHM_CAPABLE in[] = {{{"A", "p", nullptr, nullptr}, nullptr},
                                       {{"B", "p", nullptr, nullptr}, no},
                                       {{"C", "p", nullptr, nullptr}, yes},
                                       {{"D", "p", nullptr, nullptr}, flip},
                                       {{nullptr, nullptr, nullptr, nullptr}, nullptr}};
  // As many entries as the input has, terminator included, so the output would fit even if no row
  // were dropped.
  TSRL_ALGORITHM out[5];
  // Fills the output with non-zero bytes, so the null name expected at index 3 must have been
  // written by the filter.
  std::memset(out, 0xA5, sizeof out);
  // A null first name presents the output as not yet filled. Without this the filter could take
  // the fill pattern for an earlier result.
  out[0].algorithm_names = nullptr;
  g_flip = 1;
  tsrl_prov_filter_algorithms(in, out);
  ASSERT_STREQ(out[0].algorithm_names, "A");
  EXPECT_STREQ(out[1].algorithm_names, "C");
  EXPECT_STREQ(out[2].algorithm_names, "D");
  EXPECT_EQ(out[3].algorithm_names, nullptr);
  // The condition for "D" now fails, but the output already starts with "A", so the filter must
  // leave it unchanged.
  g_flip = 0;
  tsrl_prov_filter_algorithms(in, out);
  EXPECT_STREQ(out[2].algorithm_names, "D") << "filled once and then reused";
}

TEST_F(CapabilityTest, MemdupCopiesOrClears) {
  // Junk starting values, so the null and 0 expected next must come from the call. The pointer is
  // never dereferenced.
  unsigned char* d = reinterpret_cast<unsigned char*>(1);
  size_t n = 99;
  // A null source succeeds with an empty result, even though the length says 5.
  ASSERT_EQ(tsrl_prov_memdup(nullptr, 5, &d, &n), 1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(n, 0u);
  const char src[] = "abc";
  // Copies three bytes without the terminator, hence the comparison by length. The copy belongs to
  // the test, which frees it below.
  ASSERT_EQ(tsrl_prov_memdup(src, 3, &d, &n), 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(d, src, 3), 0);
  CRYPTO_free(d, __FILE__, __LINE__);
}

size_t plain_entropy(const TSRL_CORE_HANDLE*, unsigned char** out, int, size_t min, size_t) {
  // Static, so the pointer handed out remains valid after the function returns.
  static unsigned char buf[64];
  *out = buf;
  return min;
}
size_t other_entropy(const TSRL_CORE_HANDLE*, unsigned char**, int, size_t, size_t) { return 1; }

TEST_F(CapabilityTest, SeedingImportRefusesADifferentFunction) {
  PROV_CTX* p = tsrl_prov_ctx_new();
  ASSERT_NE(p, nullptr);
  unsigned char* out = nullptr;
  // The default provider imported the core's entropy functions: they serve full entropy.
  const size_t n = tsrl_prov_get_entropy(p, &out, 128, 16, 32);
  EXPECT_GE(n, 16u);
  EXPECT_LE(n, 32u);
  ASSERT_NE(out, nullptr);
  // Takes the length actually returned, which may lie anywhere from 16 to 32.
  tsrl_prov_cleanup_entropy(p, out, n);
  const TSRL_DISPATCH t1[] = {{TSRL_FUNC_GET_ENTROPY, reinterpret_cast<void (*)()>(plain_entropy)},
                              {0, nullptr}};
  const TSRL_DISPATCH t2[] = {{TSRL_FUNC_GET_ENTROPY, reinterpret_cast<void (*)()>(other_entropy)},
                              {0, nullptr}};
  EXPECT_EQ(tsrl_prov_seeding_import(tsrl_core_dispatch), 1) << "the same functions again";
  // The import takes no context, so it compares with what was imported earlier. A table whose
  // entropy function has a different address is refused, and the refusal of t1 must not make t2
  // acceptable.
  EXPECT_EQ(tsrl_prov_seeding_import(t1), 0);
  EXPECT_EQ(tsrl_prov_seeding_import(t2), 0);
  tsrl_prov_ctx_free(p);
}

}  // namespace
