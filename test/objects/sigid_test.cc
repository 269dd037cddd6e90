// The signature-algorithm cross table and the core's object services for providers.
#include <cstring>

#include "internal/objects.h"
#include "internal/provider.h"
#include "support/opener_fixture.h"
#include "tessrel/core.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

using SigId = OpenerTest;

TEST_F(SigId, BuiltInTriplesBothWays) {
  struct Case {
    int sign, hash, pkey;
  };
  // A hash of 0 marks a signature without a separate digest. Such rows are checked from signature
  // to algorithms only, because the reverse lookup refuses a zero digest, as the end of this test
  // shows for key 1087.
  const Case cases[] = {
      {668, 672, 6},   {912, 0, 912},      {1087, 0, 1087}, {65, 64, 6},     {115, 64, 19},
      {794, 672, 408}, {1204, 1143, 1172}, {986, 983, 980}, {1119, 1099, 6}, {7, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    // Starting at -1 tells an output that was never written from one set to 0.
    int h = -1, p = -1;
    ASSERT_EQ(OBJ_find_sigid_algs(c.sign, &h, &p), 1);
    EXPECT_EQ(h, c.hash);
    EXPECT_EQ(p, c.pkey);
    if (c.hash != 0) {
      int s = -1;
      ASSERT_EQ(OBJ_find_sigid_by_algs(&s, c.hash, c.pkey), 1);
      EXPECT_EQ(s, c.sign);
    }
  }
  // 6 appears in the table as a key, not as a signature, so it has no triple to find.
  EXPECT_EQ(OBJ_find_sigid_algs(0, nullptr, nullptr), 0);
  EXPECT_EQ(OBJ_find_sigid_algs(6, nullptr, nullptr), 0);
  int s = -1;
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 672, 408), 1);
  EXPECT_EQ(s, 794);
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 64, 19), 1);
  EXPECT_EQ(s, 115);
  EXPECT_EQ(OBJ_find_sigid_by_algs(nullptr, 0, 1087), 0);
  EXPECT_EQ(OBJ_find_sigid_by_algs(nullptr, 672, 0), 0);
}

TEST_F(SigId, AdditionsAndTheDigestWildcard) {
  // Adding is idempotent: the same triple succeeds again, whereas a second digest for a known
  // signature is a conflict. The signature and the key must be nonzero; only the digest may be 0.
  EXPECT_EQ(OBJ_add_sigid(668, 672, 6), 1);  // identical built-in triple
  EXPECT_EQ(OBJ_add_sigid(668, 673, 6), 0);  // conflicting digest
  EXPECT_EQ(OBJ_add_sigid(0, 672, 6), 0);
  EXPECT_EQ(OBJ_add_sigid(1500, 672, 0), 0);
  // A new signature without a digest over key 1088 (no built-in triple with a digest for it).
  ASSERT_EQ(OBJ_add_sigid(1500, 0, 1088), 1);
  EXPECT_EQ(OBJ_add_sigid(1500, 0, 1088), 1);
  EXPECT_EQ(OBJ_add_sigid(1500, 64, 1088), 0);
  int h = -1, p = -1;
  ASSERT_EQ(OBJ_find_sigid_algs(1500, &h, &p), 1);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(p, 1088);
  int s = -1;
  // Digest 1097 was never registered with key 1088. The triple (1500, 0, 1088) matches because its
  // zero digest stands for any.
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 1097, 1088), 1);
  EXPECT_EQ(s, 1500);
  // The built-in index answers first for a pair it knows.
  ASSERT_EQ(OBJ_add_sigid(1501, 0, 6), 1);
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 672, 6), 1);
  EXPECT_EQ(s, 668);
  // No built-in triple pairs 12345 with key 6, so the lookup falls through to the added wildcard
  // 1501.
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 12345, 6), 1);
  EXPECT_EQ(s, 1501);
  ASSERT_EQ(OBJ_add_sigid(1502, 672, 1088), 1);
  EXPECT_EQ(OBJ_find_sigid_by_algs(&s, 672, 1088), 1);
  // Both the exact triple 1502 and the wildcard 1500 fit this pair, and the test leaves open which
  // one is found.
  EXPECT_TRUE(s == 1502 || s == 1500);
}

// Walks the dispatch table to its entry with id 0 and returns null for an absent id, so callers
// assert on the result before calling. The cast is unchecked: Fn has to match the entry's real
// signature.
template <typename Fn>
Fn core_fn(int id) {
  for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<Fn>(d->function);
  return nullptr;
}

TEST_F(SigId, CoreUpcallsCreateIdentifiersAndRegisterTriples) {
  using CreateFn = int (*)(const TSRL_CORE_HANDLE*, const char*, const char*, const char*);
  using AddFn = int (*)(const TSRL_CORE_HANDLE*, const char*, const char*, const char*);
  auto create = core_fn<CreateFn>(TSRL_FUNC_CORE_OBJ_CREATE);
  auto add = core_fn<AddFn>(TSRL_FUNC_CORE_OBJ_ADD_SIGID);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(create(nullptr, "1.2.840.113549.1.1.1", "x", "y"), 1);  // known: nothing created
  EXPECT_EQ(OBJ_sn2nid("x"), 0);
  EXPECT_EQ(create(nullptr, "1.3.6.1.4.1.99999.1", "tsrlSig", "Tessrel signature"), 1);
  EXPECT_EQ(create(nullptr, "1.3.6.1.4.1.99999.2", "tsrlKey", "Tessrel key"), 1);
  // The dotted identifier is new, but its short name already belongs to the first one, and that is
  // enough to refuse.
  EXPECT_EQ(create(nullptr, "1.3.6.1.4.1.99999.3", "tsrlSig", "Other"), 0);  // name taken
  ERR_clear_error();
  EXPECT_EQ(add(nullptr, "tsrlSig", "SHA256", "tsrlKey"), 1);
  int h = -1, p = -1;
  ASSERT_EQ(OBJ_find_sigid_algs(OBJ_sn2nid("tsrlSig"), &h, &p), 1);
  EXPECT_EQ(h, 672);
  EXPECT_EQ(p, OBJ_sn2nid("tsrlKey"));
  // The unknown key name does no harm here: a signature that already has a triple is accepted
  // without the key being resolved. For tsrlKey, which has none yet, an unknown key fails below.
  EXPECT_EQ(add(nullptr, "tsrlSig", "SHA256", "noSuchKeyName"), 1);  // already registered
  ERR_clear_error();
  EXPECT_EQ(add(nullptr, "RSA-SHA256", "", "rsaEncryption"), 1);
  EXPECT_EQ(add(nullptr, "noSuchSig", nullptr, "rsaEncryption"), 0);
  EXPECT_EQ(add(nullptr, "tsrlKey", "noSuchDigest", "rsaEncryption"), 0);
  EXPECT_EQ(add(nullptr, "tsrlKey", nullptr, "noSuchKey"), 0);
  // The key may be given in dotted form; this one is tsrlKey itself, which serves as both
  // signature and key, without a digest.
  EXPECT_EQ(add(nullptr, "tsrlKey", nullptr, "1.3.6.1.4.1.99999.2"), 1);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
