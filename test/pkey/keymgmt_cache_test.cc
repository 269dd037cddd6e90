// Provider keys across key managements: the operation cache, its refresh after a change, the
// cache under many tasks, match, copy, import and the default digest.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// Three calls that must not run an export: into the key's own key management, into a second method
// object that counts as the same one, and into null. The first two hand back pk->keydata itself,
// so the cache stays empty; null yields null.
TEST_F(PkeyTest, ExportIntoOwnKeymgmtGivesOwnKeydata) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 1));
  ASSERT_NE(pk, nullptr);
  // Snapshot taken after the import, so the comparison at the end counts just the calls in
  // between.
  const int exports = toy::g_rec.exports;
  EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, pk->keymgmt, EVP_SEL_ALL), pk->keydata);
  // A method built again for the same algorithm and provider is the same key management.
  const TSRL_ALGORITHM alg{"EC", "provider=alpha", toy::full_dispatch(), nullptr};
  auto* again =
      static_cast<EVP_KEYMGMT*>(evp_keymgmt_from_algorithm(pk->keymgmt->name_id, &alg, alpha_));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, pk->keymgmt);
  EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, again, EVP_SEL_ALL), pk->keydata);
  // Only the method object is released here; the keydata it was given still belongs to pk.
  EVP_KEYMGMT_free(again);
  EXPECT_EQ(cache_size(pk), 0);
  EXPECT_EQ(toy::g_rec.exports, exports);
  EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, nullptr, EVP_SEL_ALL), nullptr);
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, ExportIntoSecondProviderOnceThenFromCache) {
  for (const char* type : {"EC", "RSA"}) {
    EVP_PKEY* pk = import(type, "alpha", toy::make_key("g2", 2));
    ASSERT_NE(pk, nullptr);
    EVP_KEYMGMT* beta = keymgmt(type, "beta");
    const int exports = toy::g_rec.exports;
    void* first = evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_ALL);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, pk->keydata);
    EXPECT_EQ(toy::g_rec.exports, exports + 1);
    // The copy holds the same key.
    const toy::Key* copy = static_cast<const toy::Key*>(first);
    EXPECT_EQ(copy->group, "g2");
    EXPECT_EQ(std::memcmp(copy->priv, data(pk)->priv, 16), 0);
    EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_ALL), first);
    // A narrower selection is served by the entry stored for EVP_SEL_ALL, so the export count
    // stays at one.
    EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_PUBLIC), first);
    EXPECT_EQ(toy::g_rec.exports, exports + 1) << type;
    EXPECT_EQ(cache_size(pk), 1);
    // A key management of another type gets nothing.
    EXPECT_EQ(evp_keymgmt_util_export_to_provider(pk, keymgmt("TOY", "beta"), EVP_SEL_ALL),
              nullptr);
    EVP_PKEY_free(pk);
  }
}

TEST_F(PkeyTest, ChangedKeyRebuildsTheCache) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(pk, nullptr);
  EVP_KEYMGMT* beta = keymgmt("EC", "beta");
  void* first = evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_ALL);
  ASSERT_NE(first, nullptr);
  // What a parameter setter does to the key: change it and raise the dirty count.
  data(pk)->group = "g2";
  // Writing to the keydata goes unnoticed by the cache. Without this increment the counts would
  // still agree and the next export would return the stale "g1" copy.
  ++pk->dirty_count;
  const int exports = toy::g_rec.exports;
  void* second = evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_ALL);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(toy::g_rec.exports, exports + 1);
  EXPECT_EQ(static_cast<toy::Key*>(second)->group, "g2");
  // Still one entry: the refresh replaced the old copy instead of adding a second beside it. The
  // test therefore never reads first again.
  EXPECT_EQ(cache_size(pk), 1);
  EXPECT_EQ(pk->dirty_count_seen, pk->dirty_count);
  EVP_PKEY_free(pk);
}

// Every task gets the one cached copy, however the exports race.
TEST_F(PkeyTest, CacheUnderManyTasks) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 4));
  ASSERT_NE(pk, nullptr);
  EVP_KEYMGMT* beta = keymgmt("EC", "beta");
  EVP_KEYMGMT* beta_rsa = keymgmt("RSA", "beta");
  // A null key management also yields null, so without this check the refusals below could pass
  // for the wrong reason.
  ASSERT_NE(beta_rsa, nullptr);
  std::byte* block = opener().data();
  constexpr int kTasks = 8, kRounds = 40;
  // One slot per call, 8 * 40 = 320. Task t writes slots t * 40 to t * 40 + 39, for example 80 to
  // 119 for task 2, so no two tasks touch the same element and the vector needs no lock.
  std::vector<void*> seen(kTasks * kRounds);
  std::vector<std::thread> tasks;
  std::atomic<int> go{0};
  for (int t = 0; t < kTasks; ++t)
    tasks.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(block);
      // Start gate: nobody goes on until all 8 tasks have arrived, so the first exports meet while
      // the cache is still empty.
      go.fetch_add(1);
      while (go.load() < kTasks) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        // The task only records its result. An RSA export that wrongly succeeds overwrites the
        // slot with null, which the comparison after the join reports.
        seen[t * kRounds + r] = evp_keymgmt_util_export_to_provider(pk, beta, EVP_SEL_ALL);
        // Of another type: refused without touching the cache.
        if (evp_keymgmt_util_export_to_provider(pk, beta_rsa, EVP_SEL_ALL) != nullptr)
          seen[t * kRounds + r] = nullptr;
      }
    });
  // The slots are plain pointers, so they may be read only once every writer has been joined.
  for (auto& t : tasks) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (void* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(cache_size(pk), 1);
  ERR_clear_error();
  EVP_PKEY_free(pk);
}

// Results seen here: 1 for equal, 0 for different, -1 for different key types and -2 when neither
// side can compare.
TEST_F(PkeyTest, MatchAcrossKeymgmts) {
  EVP_KEYMGMT* alpha = keymgmt("EC", "alpha");
  EVP_PKEY* e1 = EVP_PKEY_new();
  EVP_PKEY* e2 = EVP_PKEY_new();
  // The type is set but no keydata exists, which gives two typed, empty keys. They match each
  // other, yet not a missing key or one that holds data.
  ASSERT_EQ(EVP_PKEY_set_type_by_keymgmt(e1, alpha), 1);
  ASSERT_EQ(EVP_PKEY_set_type_by_keymgmt(e2, alpha), 1);
  EXPECT_EQ(evp_keymgmt_util_match(e1, e2, EVP_SEL_KEYPAIR), 1);
  EXPECT_EQ(evp_keymgmt_util_match(nullptr, nullptr, EVP_SEL_KEYPAIR), 1);
  EXPECT_EQ(evp_keymgmt_util_match(e1, nullptr, EVP_SEL_KEYPAIR), 0);

  EVP_PKEY* a = import("EC", "alpha", toy::make_key("g1", 5));
  EVP_PKEY* b = import("EC", "beta", toy::make_key("g1", 5));
  EVP_PKEY* c = import("EC", "beta", toy::make_key("g1", 6));
  EVP_PKEY* r = import("RSA", "beta", toy::make_key("g1", 5));
  ASSERT_TRUE(a && b && c && r);
  EXPECT_EQ(evp_keymgmt_util_match(e1, a, EVP_SEL_KEYPAIR), 0);
  EXPECT_EQ(evp_keymgmt_util_match(a, b, EVP_SEL_KEYPAIR), 1);
  EXPECT_EQ(cache_size(a), 1);  // a was exported into beta for the comparison
  EXPECT_EQ(evp_keymgmt_util_match(a, c, EVP_SEL_KEYPAIR), 0);
  // a and c differ in the key pair (5 against 6) but share group "g1", so the domain selection
  // alone matches.
  EXPECT_EQ(evp_keymgmt_util_match(a, c, EVP_SEL_DOMAIN), 1);
  ERR_clear_error();
  EXPECT_EQ(evp_keymgmt_util_match(a, r, EVP_SEL_KEYPAIR), -1);
  EXPECT_EQ(last_reason(), EVP_R_DIFFERENT_KEY_TYPES);
  ERR_clear_error();
  // Without match on either side there is no comparison.
  EVP_PKEY* t1 = import("TOY", "alpha", toy::make_key("g1", 5));
  EVP_PKEY* t2 = import("TOY", "beta", toy::make_key("g1", 5));
  EXPECT_EQ(evp_keymgmt_util_match(t1, t2, EVP_SEL_KEYPAIR), -2);
  for (EVP_PKEY* k : {e1, e2, a, b, c, r, t1, t2}) EVP_PKEY_free(k);
}

TEST_F(PkeyTest, CopyImportsIntoExistingKeydata) {
  EVP_PKEY* from = import("EC", "beta", toy::make_key("g2", 7));
  // Imported with the public part only, so the private part checked below must come from the copy.
  EVP_PKEY* to = import("EC", "alpha", toy::make_key("g1", 8), EVP_PKEY_PUBLIC_KEY);
  ASSERT_TRUE(from && to);
  void* before = to->keydata;
  EXPECT_EQ(evp_keymgmt_util_copy(to, from, EVP_SEL_PRIVATE), 1);
  EXPECT_EQ(to->keydata, before);
  EXPECT_TRUE(data(to)->has_priv);
  EXPECT_EQ(std::memcmp(data(to)->priv, data(from)->priv, 16), 0);
  EXPECT_EQ(data(to)->group, "g1");  // not selected
  EVP_PKEY* rsa = import("RSA", "alpha", toy::make_key("g1", 8));
  ERR_clear_error();
  EXPECT_EQ(evp_keymgmt_util_copy(rsa, from, EVP_SEL_PRIVATE), 0);
  EXPECT_EQ(last_reason(), EVP_R_DIFFERENT_KEY_TYPES);
  ERR_clear_error();
  EVP_PKEY* blank = EVP_PKEY_new();
  // A source without type or keydata makes the copy fail.
  EXPECT_EQ(evp_keymgmt_util_copy(to, blank, EVP_SEL_ALL), 0);
  for (EVP_PKEY* k : {from, to, rsa, blank}) EVP_PKEY_free(k);
}

TEST_F(PkeyTest, TryImportOfAnEmptyArrayCreatesEmptyKeydata) {
  EVP_KEYMGMT* km = keymgmt("EC", "alpha");
  // Null keydata asks the import to create it. On success the new object is left in req.keydata
  // and the caller must free it.
  EvpImportRequest req{km, nullptr, EVP_SEL_ALL};
  TSRL_PARAM empty[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_keymgmt_util_try_import(empty, &req), 1);
  ASSERT_NE(req.keydata, nullptr);
  EXPECT_EQ(evp_keymgmt_has(km, req.keydata, EVP_SEL_DOMAIN), 0);
  evp_keymgmt_freedata(km, req.keydata);
  // A failed import frees the keydata it created.
  uint8_t shorter[5] = {};
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_octet_string("pub", shorter, sizeof(shorter)),
                      TSRL_PARAM_construct_end()};
  // The old pointer was freed above. Resetting it avoids reuse of dead keydata and makes the
  // import create its own again.
  req.keydata = nullptr;
  EXPECT_EQ(evp_keymgmt_util_try_import(bad, &req), 0);
  EXPECT_EQ(req.keydata, nullptr);
}

// A mandatory digest gives 2 and wins over a default, which gives 1; with neither the result is
// -2. An empty name is reported as "UNDEF".
TEST_F(PkeyTest, DefaultDigestName) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 9));
  ASSERT_NE(pk, nullptr);
  struct Case {
    const char* mandatory;
    const char* deflt;
    // Size passed to the call, while the real buffer always has 32 bytes. With 5, "SHA512-256" is
    // cut to "SHA5": four characters and the terminator.
    size_t bufsize;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, nullptr, 32, -2, ""},
      {"", nullptr, 32, 2, "UNDEF"},
      {"SHA3-256", "SHA256", 32, 2, "SHA3-256"},
      {nullptr, "SHA256", 32, 1, "SHA256"},
      {nullptr, "", 32, 1, "UNDEF"},
      {nullptr, "SHA512-256", 5, 1, "SHA5"},
  };
  for (const Case& c : cases) {
    toy::g_rec.mandatory_digest = c.mandatory;
    toy::g_rec.default_digest = c.deflt;
    // Zeroed for each case, so the -2 row can expect an empty string and no text carries over from
    // the row before.
    char buf[32] = {};
    EXPECT_EQ(evp_keymgmt_util_get_deflt_digest_name(pk->keymgmt, pk->keydata, buf, c.bufsize),
              c.result);
    EXPECT_STREQ(buf, c.text);
  }
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace pkeytest
