// The host system's stand-ins: tag lists, path joining, environment and assigns, file status
// and old files (FIFOs among them), pools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/exec.h"
#include "host/fake.h"
#include "host/utility.h"
#include "support/memcheck.h"
#include "support/peer_tool.h"
#include "support/processor.h"
#include "support/time_bound.h"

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

// An existing FIFO opened as an old file reads what its writer (a thread here) sends and then
// its end; bounded, so that a handle holding the writing end itself fails instead of hanging.
// An old regular file still opens for updating in place.
TEST(Dos, OldFilesOfAFifoSeeTheWritersEndAndRegularOnesUpdate) {
  const tsrl::test::TimeBound bound(120);
  tsrl::test::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, "sent", 4);
    ::close(fd);
  });
  host::DosFile* f = host::dos_fopen(nullptr, fifo.c_str(), host::kModeOldFile, 64);
  EXPECT_NE(f, nullptr);
  std::string got;
  char buf[16];
  if (f != nullptr) {
    for (uint32_t n; (n = host::dos_fread(nullptr, f, buf, 1, sizeof buf)) != 0;)
      got.append(buf, n);
    EXPECT_EQ(host::dos_io_err(nullptr), 0);  // the end, not an error
    EXPECT_EQ(host::dos_fclose(nullptr, f), host::kDosTrue);
  } else if (const int fd = ::open(fifo.c_str(), O_RDONLY); fd >= 0) {
    while (::read(fd, buf, sizeof buf) > 0) {  // lets the writer finish
    }
    ::close(fd);
  }
  writer.join();
  EXPECT_EQ(got, "sent");

  const std::string file = dir.write("old.txt", "0123");
  f = host::dos_fopen(nullptr, file.c_str(), host::kModeOldFile, 64);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host::dos_fwrite(nullptr, f, "ab", 1, 2), 2u);
  EXPECT_EQ(host::dos_fclose(nullptr, f), host::kDosTrue);
  EXPECT_EQ(tsrl::test::read_file(file), "ab23");
}

// The status call reports its failures as DOS error codes, as the open call does, each of its
// own cause.
TEST(Dos, FileStatusAndOpenReportTheDosErrorOfTheirCause) {
  tsrl::test::TempDir dir;
  const std::string loop = dir.path() + "/loop";
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    int32_t error;
  } cases[] = {
      {"missing", dir.path() + "/none", host::kErrorObjectNotFound},
      {"5,000-character name", dir.path() + "/" + std::string(5000, 'n'), host::kErrorLineTooLong},
      {"symbolic link loop", loop, host::kErrorTooManyLevels},
      {"below a file", dir.write("f", "x") + "/g", host::kErrorDirNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool is_dir = true;
    EXPECT_EQ(host::dos_file_status(nullptr, c.path.c_str(), &is_dir), c.error);
    EXPECT_EQ(host::dos_fopen(nullptr, c.path.c_str(), host::kModeOldFile, 64), nullptr);
    EXPECT_EQ(host::dos_io_err(nullptr), c.error);
  }
  bool is_dir = false;
  EXPECT_EQ(host::dos_file_status(nullptr, dir.path().c_str(), &is_dir), 0);
  EXPECT_TRUE(is_dir);
  EXPECT_EQ(host::dos_file_status(nullptr, nullptr, &is_dir), host::kErrorRequiredArgMissing);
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

// Sizes on both sides of every class boundary, of the threshold and of the puddle size.
std::vector<size_t> pool_test_sizes() {
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 300; ++n) sizes.push_back(n);
  for (size_t n : {383u, 384u, 385u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 4095u, 4096u, 4097u,
                   8191u, 8192u, 8193u, 20000u})
    sizes.push_back(n);
  return sizes;
}

// Fills a block with bytes that tell it from every other block and its neighbours.
void fill_block(void* p, size_t n, size_t id) {
  auto* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(id * 131 + i);
}
bool block_intact(const void* p, size_t n, size_t id) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<unsigned char>(id * 131 + i)) return false;
  return true;
}

TEST(Exec, PoolBlocksOfEverySizeAreAlignedAndDisjoint) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  const std::vector<size_t> sizes = pool_test_sizes();
  // Two rounds: the second takes the slots the first gave back, in another order.
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < sizes.size(); ++i) {
      void* p = host::exec_pool_alloc(iexec, pool, sizes[i]);
      ASSERT_TRUE(p) << sizes[i];
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << sizes[i];
      fill_block(p, sizes[i], i);
      blocks.push_back(p);
    }
    EXPECT_EQ(host::fake::pool_live_blocks(pool), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
      EXPECT_TRUE(block_intact(blocks[i], sizes[i], i)) << sizes[i];
    for (size_t i = round; i < sizes.size(); i += 2)
      host::exec_pool_free(iexec, pool, blocks[i], sizes[i]);
    for (size_t i = 1 - round; i < sizes.size(); i += 2)
      host::exec_pool_free(iexec, pool, blocks[i], sizes[i]);
    EXPECT_EQ(host::fake::pool_live_blocks(pool), 0u);
  }
  // Freed small blocks leave their room to the pool; a block taken again holds some of it.
  const size_t idle = host::fake::pool_idle_bytes(pool);
  EXPECT_GT(idle, 0u);
  void* again = host::exec_pool_alloc(iexec, pool, 100);
  ASSERT_TRUE(again);
  EXPECT_LT(host::fake::pool_idle_bytes(pool), idle);
  host::exec_pool_free(iexec, pool, again, 100);
  EXPECT_EQ(host::fake::pool_idle_bytes(pool), idle);
  host::exec_pool_delete(iexec, pool);
}

// Freed large blocks stay with the pool for its next large requests, within bounds, and every
// check a free makes still happens when the block is freed.
TEST(Exec, PoolKeepsFreedLargeBlocksWithinBounds) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  const size_t base = host::fake::pool_idle_bytes(pool);
  void* block = host::exec_pool_alloc(iexec, pool, 20000);
  ASSERT_TRUE(block);
  std::memset(block, 0x5c, 20000);
  ASSERT_TRUE(host::fake::expect_wiped_on_free(pool, static_cast<unsigned char*>(block) + 100));
  std::memset(static_cast<unsigned char*>(block) + 100, 0, 19900);
  host::exec_pool_free(iexec, pool, block, 20000);
  const host::fake::WipeResults wiped = host::fake::take_wipe_results();
  EXPECT_EQ(wiped.wiped, 1);
  EXPECT_EQ(wiped.pending, 0);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), 0u);
  EXPECT_GE(host::fake::pool_idle_bytes(pool), base + 20000);
  // A smaller request takes the kept block, and is freed by its own size.
  void* again = host::exec_pool_alloc(iexec, pool, 17000);
  ASSERT_TRUE(again);
  EXPECT_EQ(host::fake::pool_idle_bytes(pool), base);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), 1u);
  host::exec_pool_free(iexec, pool, again, 17000);
  EXPECT_GE(host::fake::pool_idle_bytes(pool), base + 17000);
  // Many blocks freed at once: the pool keeps some of them, not all.
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t size : {5000, 9000, 20000, 40000, 60000})
    for (int i = 0; i < 12; ++i) {
      void* p = host::exec_pool_alloc(iexec, pool, size);
      ASSERT_TRUE(p);
      blocks.emplace_back(p, size);
    }
  size_t freed = 0;
  for (auto [p, size] : blocks) {
    host::exec_pool_free(iexec, pool, p, size);
    freed += size;
  }
  const size_t kept = host::fake::pool_idle_bytes(pool) - base;
  EXPECT_GT(kept, 60000u);
  EXPECT_LE(kept, size_t{512} * 1024);
  EXPECT_LT(kept, freed / 2);
  host::fake::PoolLeftovers leftovers;
  host::fake::watch_pool_delete(pool, &leftovers);
  host::exec_pool_delete(iexec, pool);
  EXPECT_EQ(leftovers.blocks, 0);
}

// A band keeps eight blocks, and a kept block serves only a request it holds.
TEST(Exec, PoolKeepsEightBlocksToABandEachLargeEnoughForItsRequest) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  const size_t base = host::fake::pool_idle_bytes(pool);
  std::vector<void*> blocks;
  for (int i = 0; i < 9; ++i) {
    blocks.push_back(host::exec_pool_alloc(iexec, pool, 20000));
    ASSERT_TRUE(blocks.back());
  }
  for (void* p : blocks) host::exec_pool_free(iexec, pool, p, 20000);
  EXPECT_EQ(host::fake::pool_idle_bytes(pool) - base, 8u * 20000);
  host::exec_pool_delete(iexec, pool);
  // 17,000 and 20,000 bytes are of one band.
  pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  void* smaller = host::exec_pool_alloc(iexec, pool, 17000);
  ASSERT_TRUE(smaller);
  host::exec_pool_free(iexec, pool, smaller, 17000);
  EXPECT_EQ(host::fake::pool_idle_bytes(pool) - base, 17000u);
  void* larger = host::exec_pool_alloc(iexec, pool, 20000);
  ASSERT_TRUE(larger);
  ASSERT_NE(larger, smaller) << "a kept block smaller than the request was handed out";
  EXPECT_EQ(host::fake::pool_idle_bytes(pool) - base, 17000u);
  host::exec_pool_free(iexec, pool, larger, 20000);
  host::exec_pool_delete(iexec, pool);
}

// The bytes the host's allocator has handed out and not taken back.
size_t host_heap_in_use() { return mallinfo2().uordblks; }

TEST(Exec, PoolDeletionFreesTheBlocksItKept) {
  host::Interface* iexec = host::exec_interface();
  const auto cycle = [iexec] {
    host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
    ASSERT_TRUE(pool);
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t size : {5000, 9000, 20000, 40000})
      for (int i = 0; i < 8; ++i) {
        void* p = host::exec_pool_alloc(iexec, pool, size);
        ASSERT_TRUE(p);
        std::memset(p, 0x6e, size);
        blocks.emplace_back(p, size);
      }
    for (auto [p, size] : blocks) host::exec_pool_free(iexec, pool, p, size);
    ASSERT_GT(host::fake::pool_idle_bytes(pool), 100000u);
    host::exec_pool_delete(iexec, pool);
  };
  cycle();
  const size_t before = host_heap_in_use();
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  // A pool that kept its blocks would leave about 100 KiB behind each time.
  EXPECT_LT(host_heap_in_use(), before + 20000);
}

// The allocation budget applies to every size, also where a kept block could serve the request.
TEST(Exec, PoolBudgetRefusesLargeBlocksKeptOrNot) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  const long refused = host::fake::pool_allocs_refused();
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(host::exec_pool_alloc(iexec, pool, 20000), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  void* p = host::exec_pool_alloc(iexec, pool, 20000);
  ASSERT_TRUE(p);
  host::exec_pool_free(iexec, pool, p, 20000);
  const size_t idle = host::fake::pool_idle_bytes(pool);
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(host::exec_pool_alloc(iexec, pool, 20000), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(host::fake::pool_allocs_refused(), refused + 2);
  EXPECT_EQ(host::fake::take_largest_refused_pool_alloc(), 20000u);
  EXPECT_EQ(host::fake::pool_idle_bytes(pool), idle);  // the kept block stays kept
  host::exec_pool_delete(iexec, pool);
}

// A block freed twice stops the process before the pool could keep it twice and hand it out
// twice.
TEST(ExecDeathTest, PoolBlockFreedTwiceStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t size : {100, 20000}) {
    SCOPED_TRACE(size);
    EXPECT_DEATH(
        {
          host::Interface* iexec = host::exec_interface();
          host::Pool* pool =
              host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
          void* p = host::exec_pool_alloc(iexec, pool, size);
          host::exec_pool_free(iexec, pool, p, size);
          host::exec_pool_free(iexec, pool, p, size);
        },
        "");
  }
}

// A key left in a freed block is found, whatever the block's size; a wiped block is not.
TEST(Exec, PoolFindsATrackedKeyInFreedBlocksOfEveryKind) {
  static constexpr unsigned char kKey[] = "pool scan: 7c1e 93af 5d02 b846 e1";
  ASSERT_TRUE(host::fake::add_secret(kKey, sizeof kKey));
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  (void)host::fake::take_secret_findings();
  for (size_t size : {100, 5000, 20000, 70000})
    for (bool wiped : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << (wiped ? " wiped" : " with the key"));
      auto* p = static_cast<unsigned char*>(host::exec_pool_alloc(iexec, pool, size));
      ASSERT_TRUE(p);
      std::memset(p, 0x11, size);
      std::memcpy(p + size - sizeof kKey - 3, kKey, sizeof kKey);
      if (wiped) std::memset(p + size - sizeof kKey - 3, 0, sizeof kKey);
      host::exec_pool_free(iexec, pool, p, size);
      EXPECT_EQ(host::fake::take_secret_findings(), wiped ? 0 : 1);
    }
  host::exec_pool_delete(iexec, pool);
}

// Under memcheck a freed block is no access, also one the pool keeps; its reader is reported.
TEST(ExecPoolChild, UnderMemcheck) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "run by Exec.PoolFreedBlocksAreNoAccessUnderMemcheck";
  const bool read_freed = std::getenv("TESSREL_POOL_READ_FREED") != nullptr;
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  auto* p = static_cast<unsigned char*>(host::exec_pool_alloc(iexec, pool, 20000));
  ASSERT_TRUE(p);
  std::memset(p, 0x42, 20000);
  const volatile unsigned char* at = p + 10000;
  unsigned sum = *at;
  host::exec_pool_free(iexec, pool, p, 20000);
  EXPECT_GE(host::fake::pool_idle_bytes(pool), 20000u);  // the pool keeps it
  if (read_freed) sum += *at;
  EXPECT_GT(sum, 0u);
  host::exec_pool_delete(iexec, pool);
}

// The clean run reads the block while it is in use; the control reads it after its free too,
// which memcheck must report.
TEST(Exec, PoolFreedBlocksAreNoAccessUnderMemcheck) {
  if (tsrl::test::memcheck::running()) GTEST_SKIP();
  if (const std::string why = tsrl::test::memcheck::unavailable(); !why.empty())
    GTEST_SKIP() << why;
  const char* filter = "ExecPoolChild.UnderMemcheck";
  const auto clean = tsrl::test::memcheck::run_self("", filter);
  EXPECT_EQ(clean.status, 0) << clean.log;
  EXPECT_NE(clean.log.find("[  PASSED  ] 1 test"), std::string::npos) << clean.log;
  const auto control = tsrl::test::memcheck::run_self("TESSREL_POOL_READ_FREED=1", filter);
  EXPECT_EQ(control.status, 99) << "memcheck did not see the read of a freed block\n"
                                << control.log;
}

TEST(Exec, PoolDeletionAndSearchesSeeBlocksOfEveryKind) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  const unsigned char small_key[] = "a small block's key bytes";
  const unsigned char large_key[] = "a large block's key bytes";
  void* small = host::exec_pool_alloc(iexec, pool, 100);
  void* large = host::exec_pool_alloc(iexec, pool, 6000);
  void* gone = host::exec_pool_alloc(iexec, pool, 100);
  ASSERT_TRUE(small && large && gone);
  std::memcpy(static_cast<unsigned char*>(small) + 50, small_key, sizeof small_key);
  std::memcpy(static_cast<unsigned char*>(large) + 5000, large_key, sizeof large_key);
  EXPECT_TRUE(host::fake::pool_holds(pool, small_key, sizeof small_key));
  EXPECT_TRUE(host::fake::pool_holds(pool, large_key, sizeof large_key));
  // A freed slot is no longer searched, though its bytes are still there.
  std::memcpy(gone, "a freed block's key bytes", 25);
  host::exec_pool_free(iexec, pool, gone, 100);
  EXPECT_FALSE(host::fake::pool_holds(pool, "a freed block's key bytes", 25));
  // A wipe check on a small block counts it when it is freed.
  ASSERT_TRUE(host::fake::expect_wiped_on_free(pool, static_cast<unsigned char*>(small) + 10));
  EXPECT_FALSE(host::fake::expect_wiped_on_free(pool, gone));
  std::memset(static_cast<unsigned char*>(small) + 10, 0, 90);
  host::exec_pool_free(iexec, pool, small, 100);
  const host::fake::WipeResults wiped = host::fake::take_wipe_results();
  EXPECT_EQ(wiped.wiped, 1);
  EXPECT_EQ(wiped.unwiped, 0);
  // What the pool still holds at its deletion, small and large.
  void* left = host::exec_pool_alloc(iexec, pool, 24);
  ASSERT_TRUE(left);
  host::fake::PoolLeftovers leftovers;
  host::fake::watch_pool_delete(pool, &leftovers);
  host::exec_pool_delete(iexec, pool);
  EXPECT_EQ(leftovers.blocks, 2);
  std::vector<size_t> sizes = leftovers.sizes;
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{24, 6000}));
}

TEST(Exec, PoolServesManyTasksAtOnce) {
  host::Interface* iexec = host::exec_interface();
  host::Pool* pool = host::exec_pool_create(iexec, {host::kMemShared, 8192, 4096, true, "t"});
  ASSERT_TRUE(pool);
  constexpr int kTasks = 8;
  constexpr int kRounds = 400;
  const std::vector<size_t> sizes = pool_test_sizes();
  std::vector<int> broken(kTasks, 0);
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      // Each task keeps a few blocks at a time, frees them in turn and checks nobody wrote them.
      constexpr size_t kHeld = 16;
      void* held[kHeld] = {};
      size_t held_size[kHeld] = {};
      for (int r = 0; r < kRounds; ++r) {
        const size_t slot = static_cast<size_t>(r) % kHeld;
        const size_t id = static_cast<size_t>(t) * 1000 + slot;
        if (held[slot]) {
          if (!block_intact(held[slot], held_size[slot], id)) ++broken[t];
          host::exec_pool_free(iexec, pool, held[slot], held_size[slot]);
        }
        held_size[slot] =
            sizes[(static_cast<size_t>(r) * 7 + static_cast<size_t>(t)) % sizes.size()];
        held[slot] = host::exec_pool_alloc(iexec, pool, held_size[slot]);
        if (!held[slot]) {
          ++broken[t];
          continue;
        }
        fill_block(held[slot], held_size[slot], id);
      }
      for (size_t slot = 0; slot < kHeld; ++slot)
        if (held[slot]) host::exec_pool_free(iexec, pool, held[slot], held_size[slot]);
    });
  }
  for (std::thread& t : tasks) t.join();
  for (int t = 0; t < kTasks; ++t) EXPECT_EQ(broken[t], 0) << "task " << t;
  EXPECT_EQ(host::fake::pool_live_blocks(pool), 0u);
  host::exec_pool_delete(iexec, pool);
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
