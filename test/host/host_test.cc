// The host system's stand-ins: tag lists, path joining, environment and assigns, pools.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/dos.h"
#include "host/exec.h"
#include "host/fake.h"
#include "host/utility.h"
#include "support/processor.h"

namespace {

using host::TagItem;

TEST(TagLists, WalkFollowsMoreAndSkipsIgnoreAndSkip) {
  const TagItem tail[] = {{0x80000003u, 3}, {host::kTagDone, 0}};
  const TagItem list[] = {{0x80000001u, 1},    {host::kTagIgnore, 9},
                          {host::kTagSkip, 1}, {0x80000099u, 99},
                          {0x80000002u, 2},    {host::kTagMore, reinterpret_cast<uintptr_t>(tail)}};
  std::string seen;
  const TagItem* state = list;
  while (const TagItem* t = host::utility_next_tag(nullptr, &state))
    seen += std::to_string(t->data);
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(host::utility_get_tag_data(nullptr, 0x80000003u, 7, list), 3u);
  EXPECT_EQ(host::utility_get_tag_data(nullptr, 0x80000099u, 7, list), 7u);  // skipped
  EXPECT_EQ(host::utility_find_tag(nullptr, 0x80000004u, list), nullptr);
  EXPECT_EQ(host::utility_find_tag(nullptr, 0x80000001u, nullptr), nullptr);
}

TEST(Dos, AddPartJoinsPathsTheSystemsWay) {
  struct Case {
    const char *dir, *file, *joined;
  };
  const Case cases[] = {
      {"Varkel:", "certs", "Varkel:certs"},
      {"Varkel:certs", "ab.0", "Varkel:certs/ab.0"},
      {"dir/", "f", "dir/f"},
      {"", "f", "f"},
      {"dir", "Other:x", "Other:x"},
      {"dir", "", "dir"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::strcpy(buf, c.dir);
    ASSERT_TRUE(host::dos_add_part(nullptr, buf, c.file, sizeof buf)) << c.dir << " + " << c.file;
    EXPECT_STREQ(buf, c.joined);
  }
  char small[8] = "abc";
  EXPECT_FALSE(host::dos_add_part(nullptr, small, "defgh", sizeof small));
  EXPECT_STREQ(small, "abc");
}

TEST(Dos, EnvironmentAndTheVarkelAssign) {
  host::fake::set_env("VARKEL_ROOT", "/opt/varkel");
  EXPECT_EQ(host::dos_host_path("Varkel:certs/x.pem"), "/opt/varkel/certs/x.pem");
  EXPECT_EQ(host::dos_host_path("varkel:"), "/opt/varkel");
  EXPECT_EQ(host::dos_host_path("relative/file"), "relative/file");
  char buf[8];
  host::fake::set_env("TESSREL_X", "long value");
  EXPECT_EQ(host::dos_get_var(nullptr, "TESSREL_X", buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "long va");
  host::fake::unset_env("TESSREL_X");
  EXPECT_EQ(host::dos_get_var(nullptr, "TESSREL_X", buf, sizeof buf), -1);
  host::fake::reset();
}

TEST(Exec, PoolsTrackTheirBlocksAndKeepAlignment) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  void* a = host::exec_pool_alloc(iexec, pool, 10);
  void* b = host::exec_pool_alloc(iexec, pool, 5000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), 2u);
  host::exec_pool_free(iexec, pool, a, 10);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), 1u);
  host::exec_pool_delete(iexec, pool);  // frees b with it
}

// The task-local caches of the library rely on a task's storage starting empty, also where an
// ended task's memory is given to the next one, and on key numbers never coming back.
TEST(Exec, EachTaskHasStorageOfItsOwnThatStartsZero) {
  auto* mine = static_cast<unsigned char*>(host::exec_task_storage(nullptr));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % host::kTaskStorageAlign, 0u);
  std::memset(mine, 0xA5, host::kTaskStorageBytes);
  for (int round = 0; round < 3; ++round) {
    size_t nonzero = 0;
    std::thread([&] {
      auto* theirs = static_cast<unsigned char*>(host::exec_task_storage(nullptr));
      for (size_t i = 0; i < host::kTaskStorageBytes; ++i) nonzero += theirs[i] != 0;
      std::memset(theirs, 0x5A, host::kTaskStorageBytes);
    }).join();
    EXPECT_EQ(nonzero, 0u) << round;
  }
  size_t changed = 0;
  for (size_t i = 0; i < host::kTaskStorageBytes; ++i) changed += mine[i] != 0xA5;
  EXPECT_EQ(changed, 0u);
  std::memset(mine, 0, host::kTaskStorageBytes);

  const uint64_t first = host::exec_unique_id(nullptr);
  EXPECT_NE(first, 0u);
  EXPECT_GT(host::exec_unique_id(nullptr), first);
}

TEST(Exec, LibrariesOpenByVersionAndCount) {
  host::Interface* iexec = host::exec_interface();
  EXPECT_EQ(host::exec_open_library(iexec, "dos.library", 99), nullptr);
  host::Library* dos = host::exec_open_library(iexec, "dos.library", 52);
  ASSERT_TRUE(dos);
  int opens = host::fake::open_count("dos.library");
  host::Interface* idos = host::exec_get_interface(iexec, dos, "main", 1);
  ASSERT_TRUE(idos);
  EXPECT_EQ(host::exec_get_interface(iexec, dos, "other", 1), nullptr);
  host::exec_drop_interface(iexec, idos);
  host::exec_close_library(iexec, dos);
  EXPECT_EQ(host::fake::open_count("dos.library"), opens - 1);
  EXPECT_EQ(host::exec_open_library(iexec, "no.library", 0), nullptr);
}

TEST(Exec, VectorUnitFollowsTheProcessorUnlessSet) {
  host::fake::set_cpu(5, host::kVectorUnitNone);
  EXPECT_EQ(host::exec_cpu_family(nullptr), 5u);
  EXPECT_EQ(host::exec_vector_unit(nullptr), host::kVectorUnitNone);
  host::fake::reset();
  EXPECT_EQ(host::exec_vector_unit(nullptr), tsrl::test::processor_has_vector_permute()
                                                 ? host::kVectorUnitAltivec
                                                 : host::kVectorUnitNone);
}

}  // namespace
