// The name registry: types, aliases, replacement, walks.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/objects.h"
#include "support/opener_fixture.h"
#include "tessrel/o_str.h"

namespace tsrl::test {
namespace {

using ObjName = OpenerTest;

// Looks names up across types, letter case and aliases. Where the cipher value is checked with
// EXPECT_EQ on char pointers, addresses are compared, so the registry has to hand back the pointer
// it was given, not a copy of the text.
TEST_F(ObjName, AliasesAndCaseInsensitiveDefaults) {
  static const char kCipher[] = "the DES-CBC cipher";
  ASSERT_EQ(OBJ_NAME_add("DES-CBC", OBJ_NAME_TYPE_CIPHER_METH, kCipher), 1);
  ASSERT_EQ(OBJ_NAME_add("des", OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, "DES-CBC"), 1);
  // "DES" matches the alias "des" without regard to case, and the lookup then follows the alias to
  // "DES-CBC" and its value.
  EXPECT_EQ(OBJ_NAME_get("DES", OBJ_NAME_TYPE_CIPHER_METH), kCipher);
  EXPECT_EQ(OBJ_NAME_get("des-cbc", OBJ_NAME_TYPE_CIPHER_METH), kCipher);
  // With the alias bit in the type the lookup stops at the alias and returns the target's name.
  EXPECT_STREQ(OBJ_NAME_get("des", OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS), "DES-CBC");
  EXPECT_EQ(OBJ_NAME_get("DES-CBC", OBJ_NAME_TYPE_MD_METH), nullptr);
  EXPECT_EQ(OBJ_NAME_get(nullptr, OBJ_NAME_TYPE_CIPHER_METH), nullptr);
  // The same name under two types: two entries.
  ASSERT_EQ(OBJ_NAME_add("DES-CBC", OBJ_NAME_TYPE_MD_METH, "digest"), 1);
  EXPECT_STREQ(OBJ_NAME_get("DES-CBC", OBJ_NAME_TYPE_MD_METH), "digest");
  EXPECT_EQ(OBJ_NAME_get("DES-CBC", OBJ_NAME_TYPE_CIPHER_METH), kCipher);
  // The alias bit is ignored by removal.
  EXPECT_EQ(OBJ_NAME_remove("des", OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS), 1);
  // The first removal dropped the alias itself, so the second one finds nothing and returns 0.
  EXPECT_EQ(OBJ_NAME_get("des", OBJ_NAME_TYPE_CIPHER_METH), nullptr);
  EXPECT_EQ(OBJ_NAME_remove("des", OBJ_NAME_TYPE_CIPHER_METH), 0);
}

TEST_F(ObjName, AliasChainsStopAfterTenSteps) {
  std::vector<std::string> names;
  for (int i = 0; i <= 12; ++i) names.push_back("chain" + std::to_string(i));
  ASSERT_EQ(OBJ_NAME_add(names[0].c_str(), 5, "end"), 1);
  // names[k] is k alias steps away from the value, so the two lookups below sit on either side of
  // the limit.
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(OBJ_NAME_add(names[i].c_str(), 5 | OBJ_NAME_ALIAS, names[i - 1].c_str()), 1);
  EXPECT_STREQ(OBJ_NAME_get(names[10].c_str(), 5), "end");  // ten aliases
  EXPECT_EQ(OBJ_NAME_get(names[11].c_str(), 5), nullptr);   // eleven
  // An alias can be added before its target exists. The two point at each other, and the lookup
  // must give up with null instead of going round forever.
  ASSERT_EQ(OBJ_NAME_add("loopA", 5 | OBJ_NAME_ALIAS, "loopB"), 1);
  ASSERT_EQ(OBJ_NAME_add("loopB", 5 | OBJ_NAME_ALIAS, "loopA"), 1);
  EXPECT_EQ(OBJ_NAME_get("loopA", 5), nullptr);
  OBJ_NAME_cleanup(5);
  // names[0] holds the value directly, so a null here comes from the cleanup and not from the step
  // limit.
  EXPECT_EQ(OBJ_NAME_get(names[0].c_str(), 5), nullptr);
}

int g_freed;  // the free callbacks of this test run on the test's thread

void count_free(const char*, int, const char*) { ++g_freed; }

TEST_F(ObjName, NewTypesReplacementAndFreeCallbacks) {
  const int t1 = OBJ_NAME_new_index(nullptr, strcmp, count_free);
  // The exact numbers 7 and 8 hold only while no other type has been registered in this registry.
  EXPECT_EQ(t1, 7);
  const int t2 = OBJ_NAME_new_index(nullptr, nullptr, nullptr);
  EXPECT_EQ(t2, 8);
  // The count then goes 0 after two adds, 1 when "Name" is replaced, 2 when "name" is removed and
  // 3 at the cleanup. The entries of t2 add nothing, as that type has no callback.
  g_freed = 0;
  ASSERT_EQ(OBJ_NAME_add("Name", t1, "a"), 1);
  ASSERT_EQ(OBJ_NAME_add("name", t1, "b"), 1);  // a case-sensitive type keeps both
  EXPECT_EQ(g_freed, 0);
  EXPECT_STREQ(OBJ_NAME_get("Name", t1), "a");
  EXPECT_STREQ(OBJ_NAME_get("name", t1), "b");
  ASSERT_EQ(OBJ_NAME_add("Name", t1, "c"), 1);  // replaced: the old entry's value is freed
  EXPECT_EQ(g_freed, 1);
  EXPECT_STREQ(OBJ_NAME_get("Name", t1), "c");
  ASSERT_EQ(OBJ_NAME_add("x", t2, "1"), 1);
  ASSERT_EQ(OBJ_NAME_add("X", t2, "2"), 1);  // default compare: same entry, no callback
  EXPECT_STREQ(OBJ_NAME_get("x", t2), "2");
  EXPECT_EQ(OBJ_NAME_remove("name", t1), 1);
  EXPECT_EQ(g_freed, 2);
  // -1 clears all types at once; "Name" is the one entry left under t1, hence a single further
  // callback.
  OBJ_NAME_cleanup(-1);
  EXPECT_EQ(g_freed, 3);
  EXPECT_EQ(OBJ_NAME_get("x", t2), nullptr);
  EXPECT_EQ(OBJ_NAME_new_index(nullptr, nullptr, nullptr), 7);  // a fresh registry
}

// arg must point to a vector of std::string; each name is copied, so the result does not depend on
// the entry's lifetime.
void collect_names(const OBJ_NAME* n, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(n->name);
}

TEST_F(ObjName, SortedWalkInStrcmpOrder) {
  // With strcmp the two spellings of aes-128-cbc stay separate entries; the default compare would
  // merge them and leave four.
  const int t = OBJ_NAME_new_index(nullptr, strcmp, nullptr);
  for (const char* n : {"aes-128-cbc", "AES-128-CBC", "Zeta", "alpha", "BETA"})
    ASSERT_EQ(OBJ_NAME_add(n, t, "v"), 1);
  // This type number was never registered, yet the add succeeds; the walks over t must leave the
  // entry out.
  ASSERT_EQ(OBJ_NAME_add("other type", t + 100, "v"), 1);
  std::vector<std::string> seen;
  // strcmp order puts capitals before small letters, so "Zeta" comes ahead of "aes-128-cbc".
  OBJ_NAME_do_all_sorted(t, collect_names, &seen);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"AES-128-CBC", "BETA", "Zeta", "aes-128-cbc", "alpha"}));
  seen.clear();
  // The unsorted walk promises no order, so the number of names is all that is checked.
  OBJ_NAME_do_all(t, collect_names, &seen);
  EXPECT_EQ(seen.size(), 5u);
}

// A walk's callback may change the registry: walks run on a copy taken under the lock.
void remove_from_callback(const OBJ_NAME* n, void*) {
  if (std::string(n->name) == "w1") {
    EXPECT_EQ(OBJ_NAME_remove("w2", n->type), 1);
  }
}

TEST_F(ObjName, WalksTolerateChangesAndConcurrentWriters) {
  ASSERT_EQ(OBJ_NAME_add("w1", 6, "1"), 1);
  ASSERT_EQ(OBJ_NAME_add("w2", 6, "2"), 1);
  OBJ_NAME_do_all_sorted(6, remove_from_callback, nullptr);
  EXPECT_EQ(OBJ_NAME_get("w2", 6), nullptr);

  std::byte* block = opener().data();
  std::vector<std::thread> threads;
  static const char* const kNames[] = {"c0", "c1", "c2", "c3"};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([block, t] {
      // Each thread builds its own guard on the fixture's block before its first registry call.
      frame::DataBaseGuard guard(block);
      for (int i = 0; i < 200; ++i) {
        // No two threads share a name, so this add and the removal below must succeed whatever the
        // others do.
        EXPECT_EQ(OBJ_NAME_add(kNames[t], 6, "v"), 1);
        std::vector<std::string> seen;
        OBJ_NAME_do_all_sorted(6, collect_names, &seen);
        // Which names are seen depends on timing; that they come in order does not.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(OBJ_NAME_remove(kNames[t], 6), 1);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace tsrl::test
