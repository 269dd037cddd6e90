// The per-task error queue: recording, the ring, reading, marks, data and saved states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "err_test_util.h"
#include "host/fake.h"
#include "internal/err.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::codes;
using tsrl::test::drain;
using tsrl::test::Entry;
using tsrl::test::raise_at;

class ErrQueue : public tsrl::test::ErrTest {};

TEST_F(ErrQueue, RecordingStoresCodeAndPrivateCopiesOfTheLocation) {
  char file[] = "crypto/bn/bn_lib.c";
  char func[] = "BN_new";
  ERR_new();
  ERR_set_debug(file, 321, func);
  ERR_set_error(ERR_LIB_BN, 100, nullptr);
  std::memset(file, 'z', sizeof(file) - 1);  // the entry holds copies, not the caller's texts
  std::memset(func, 'z', sizeof(func) - 1);

  const char *f, *fn, *data;
  int line, flags;
  EXPECT_EQ(ERR_peek_error_all(&f, &line, &fn, &data, &flags), (3ul << 23) | 100);
  EXPECT_STREQ(f, "crypto/bn/bn_lib.c");
  EXPECT_EQ(line, 321);
  EXPECT_STREQ(fn, "BN_new");
  EXPECT_STREQ(data, "");  // no data: an empty text and flags 0
  EXPECT_EQ(flags, 0);

  // A site that records no location reads as empty texts; the line of a fresh entry is -1.
  ERR_new();
  ERR_set_error(ERR_LIB_EVP, 7, nullptr);
  EXPECT_EQ(ERR_peek_last_error_all(&f, &line, &fn, nullptr, nullptr), (6ul << 23) | 7);
  EXPECT_STREQ(f, "");
  EXPECT_EQ(line, -1);
  EXPECT_STREQ(fn, "");
  ERR_set_debug("", 5, nullptr);  // an empty file stores nothing
  EXPECT_EQ(ERR_peek_last_error_line(&f, &line), (6ul << 23) | 7);
  EXPECT_STREQ(f, "");
  EXPECT_EQ(line, 5);
}

TEST_F(ErrQueue, CodesPackLibraryAndReason) {
  struct Case {
    int lib, reason;
    unsigned long code;
    int get_lib, get_reason;
  };
  const Case cases[] = {
      {ERR_LIB_SYS, 5, 0x80000005ul, ERR_LIB_SYS, 5},                    // bit 31 and the number
      {ERR_LIB_SYS, 0x7FFFFFFF, 0xFFFFFFFFul, ERR_LIB_SYS, 0x7FFFFFFF},  // 31 bits of number
      {ERR_LIB_CRYPTO, 0xC0100, (15ul << 23) | 0xC0100, 15, 0xC0100},    // flags ride in the reason
      {ERR_LIB_BIO, 0xFFFFFFF, (32ul << 23) | 0x7FFFFF, 32, 0x7FFFFF},   // 23 bits of reason
      {0x1FF, 1, (0xFFul << 23) | 1, 0xFF, 1},                           // 8 bits of library
      {ERR_LIB_NONE, 0, 1ul << 23, ERR_LIB_NONE, 0},
  };
  for (const Case& c : cases) {
    ERR_new();
    ERR_set_error(c.lib, c.reason, nullptr);
    unsigned long e = ERR_get_error();
    EXPECT_EQ(e, c.code) << c.lib << " " << c.reason;
    EXPECT_EQ(ERR_GET_LIB(e), c.get_lib) << c.lib;
    EXPECT_EQ(ERR_GET_REASON(e), c.get_reason) << c.lib;
  }
  EXPECT_EQ(ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_MALLOC_FAILURE), 0x78C0100ul);
  EXPECT_EQ(static_cast<unsigned long>(ERR_R_PASSED_NULL_PARAMETER), 0xC0102ul);
}

TEST_F(ErrQueue, RingOfSixteenSlotsHoldsFifteenEntries) {
  for (int r = 1; r <= 16; ++r) raise_at(ERR_LIB_BN, r);
  std::vector<unsigned long> expected;
  for (int r = 2; r <= 16; ++r) expected.push_back((3ul << 23) | r);  // the first one is gone
  EXPECT_EQ(codes(drain()), expected);
  EXPECT_EQ(ERR_get_error(), 0u);

  // Wrapping many times keeps the newest fifteen in order.
  for (int r = 1; r <= 100; ++r) raise_at(ERR_LIB_BN, r);
  auto entries = drain();
  ASSERT_EQ(entries.size(), 15u);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(entries[k].code, (3ul << 23) | (86 + k));
}

TEST_F(ErrQueue, GetPeekAndLastReadTheRightEnd) {
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  raise_at(ERR_LIB_BN, 1, "crypto/a.c", 10, "fa");
  raise_at(ERR_LIB_BN, 2, "crypto/b.c", 20, "fb");
  raise_at(ERR_LIB_BN, 3, "crypto/c.c", 30, "fc");
  const unsigned long first = (3ul << 23) | 1, last = (3ul << 23) | 3;

  const char* s;
  int line;
  EXPECT_EQ(ERR_peek_error(), first);
  EXPECT_EQ(ERR_peek_error(), first);  // peeking removes nothing
  EXPECT_EQ(ERR_peek_error_line(&s, &line), first);
  EXPECT_STREQ(s, "crypto/a.c");
  EXPECT_EQ(line, 10);
  EXPECT_EQ(ERR_peek_error_func(&s), first);
  EXPECT_STREQ(s, "fa");
  EXPECT_EQ(ERR_peek_last_error(), last);
  EXPECT_EQ(ERR_peek_last_error_line(&s, &line), last);
  EXPECT_STREQ(s, "crypto/c.c");
  EXPECT_EQ(line, 30);
  EXPECT_EQ(ERR_peek_last_error_func(&s), last);
  EXPECT_STREQ(s, "fc");
  EXPECT_EQ(ERR_peek_last_error_all(nullptr, nullptr, nullptr, nullptr, nullptr), last);

  EXPECT_EQ(ERR_get_error_line(&s, &line), first);
  EXPECT_STREQ(s, "crypto/a.c");
  EXPECT_EQ(line, 10);
  EXPECT_EQ(ERR_peek_error(), (3ul << 23) | 2);
  const char* data;
  int flags;
  EXPECT_EQ(ERR_get_error_line_data(&s, &line, &data, &flags), (3ul << 23) | 2);
  EXPECT_STREQ(s, "crypto/b.c");
  EXPECT_STREQ(data, "");
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(ERR_get_error(), last);
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
}

TEST_F(ErrQueue, ClearAndPopEmptyTheQueue) {
  EXPECT_EQ(ERR_pop(), 0);
  for (int r = 1; r <= 5; ++r) raise_at(ERR_LIB_BN, r);
  EXPECT_EQ(ERR_pop(), 1);  // the newest goes
  EXPECT_EQ(ERR_peek_last_error(), (3ul << 23) | 4);
  EXPECT_EQ(ERR_peek_error(), (3ul << 23) | 1);
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_STATE* es = ERR_get_state();
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->top, 0);
  EXPECT_EQ(es->bottom, 0);
  raise_at(ERR_LIB_BN, 9);
  EXPECT_EQ(es->top, 1);  // the ring starts over
  EXPECT_EQ(ERR_get_error(), (3ul << 23) | 9);
}

TEST_F(ErrQueue, MarksAreCountersOnEntries) {
  EXPECT_EQ(ERR_set_mark(), 0);  // empty queue: nothing to mark
  raise_at(ERR_LIB_BN, 1);
  raise_at(ERR_LIB_BN, 2);
  EXPECT_EQ(ERR_pop_to_mark(), 0);  // no mark: everything since goes
  EXPECT_EQ(ERR_peek_error(), 0u);

  raise_at(ERR_LIB_BN, 1);
  EXPECT_EQ(ERR_set_mark(), 1);
  EXPECT_EQ(ERR_set_mark(), 1);  // the same entry, twice
  raise_at(ERR_LIB_BN, 2);
  raise_at(ERR_LIB_BN, 3);
  EXPECT_EQ(ERR_count_to_mark(), 2);
  EXPECT_EQ(ERR_pop_to_mark(), 1);
  EXPECT_EQ(ERR_peek_last_error(), (3ul << 23) | 1);
  EXPECT_EQ(ERR_count_to_mark(), 0);
  raise_at(ERR_LIB_BN, 4);
  EXPECT_EQ(ERR_pop_to_mark(), 1);  // the second mark still stops it
  EXPECT_EQ(ERR_peek_last_error(), (3ul << 23) | 1);
  raise_at(ERR_LIB_BN, 5);
  EXPECT_EQ(ERR_pop_to_mark(), 0);  // both marks used: down to empty
  EXPECT_EQ(ERR_peek_error(), 0u);

  raise_at(ERR_LIB_BN, 1);
  ERR_set_mark();
  raise_at(ERR_LIB_BN, 2);
  EXPECT_EQ(ERR_count_to_mark(), 1);
  EXPECT_EQ(ERR_clear_last_mark(), 1);  // removes the mark, keeps the entries
  EXPECT_EQ(ERR_clear_last_mark(), 0);
  EXPECT_EQ(ERR_count_to_mark(), 2);  // no mark: all entries
  EXPECT_EQ(codes(drain()), (std::vector<unsigned long>{(3ul << 23) | 1, (3ul << 23) | 2}));
}

TEST_F(ErrQueue, TrialBracketedByMarkLeavesEarlierEntries) {
  raise_at(ERR_LIB_EVP, 1);
  ERR_set_mark();
  for (int r = 2; r <= 6; ++r) raise_at(ERR_LIB_EVP, r);
  ERR_pop_to_mark();
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(6ul << 23) | 1});
}

TEST_F(ErrQueue, FormattedDataIsOwnedText) {
  ERR_new();
  ERR_set_debug("crypto/x.c", 1, "f");
  ERR_set_error(ERR_LIB_BIO, 100, "host=%s port=%d", "example", 443);
  const char* data;
  int flags;
  EXPECT_EQ(ERR_peek_error_data(&data, &flags), (32ul << 23) | 100);
  EXPECT_STREQ(data, "host=example port=443");
  EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
  ERR_STATE* es = ERR_get_state();
  EXPECT_EQ(es->data_size[es->top], std::strlen("host=example port=443") + 1);  // shrunk to fit

  // 1023 characters and the terminator fill the 1024-byte buffer; one more is cut by the
  // formatter, which leaves an empty text in a 1-byte buffer.
  struct Case {
    size_t length;
    std::string expect;
  };
  for (const Case& c : {Case{1023, std::string(1023, 'a')}, Case{1024, ""}}) {
    std::string text(c.length, 'a');
    ERR_new();
    ERR_set_error(ERR_LIB_BIO, 101, "%s", text.c_str());
    EXPECT_EQ(ERR_peek_last_error_data(&data, &flags), (32ul << 23) | 101);
    EXPECT_EQ(std::string(data), c.expect) << c.length;
    EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING) << c.length;
    EXPECT_EQ(es->data_size[es->top], c.expect.size() + 1) << c.length;
  }
}

TEST_F(ErrQueue, SetErrorDataStoresOrTakesOverText) {
  static char fixed[] = "fixed text";
  raise_at(ERR_LIB_BN, 1);
  ERR_set_error_data(fixed, ERR_TXT_STRING);
  const char* data;
  int flags;
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(data, fixed);  // not copied
  EXPECT_EQ(flags, ERR_TXT_STRING);
  ERR_STATE* es = ERR_get_state();
  EXPECT_EQ(es->data_size[es->top], sizeof(fixed));

  auto* owned = static_cast<char*>(TSRL_malloc(8));
  std::memcpy(owned, "owned", 6);
  ERR_set_error_data(owned, ERR_TXT_MALLOCED | ERR_TXT_STRING);
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(data, owned);
  EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
  EXPECT_EQ(es->data_size[es->top], 6u);
}

TEST_F(ErrQueue, AddErrorDataAppends) {
  raise_at(ERR_LIB_BN, 1);
  ERR_add_error_data(2, "a", static_cast<const char*>(nullptr));
  const char* data;
  int flags;
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "a<NULL>");
  EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
  ERR_STATE* es = ERR_get_state();
  EXPECT_EQ(es->data_size[es->top], 81u);

  // Appends to formatted text and grows past the first buffer.
  ERR_new();
  ERR_set_error(ERR_LIB_BN, 2, "n=%d", 5);
  const std::string chunk(50, 'q');
  ERR_add_error_data(3, ", ", chunk.c_str(), chunk.c_str());
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(std::string(data), "n=5, " + chunk + chunk);
  EXPECT_GT(es->data_size[es->top], std::strlen(data));

  // Text data that is not owned is replaced, not appended to.
  static char fixed[] = "fixed";
  ERR_set_error_data(fixed, ERR_TXT_STRING);
  ERR_add_error_data(1, "new");
  ERR_peek_last_error_data(&data, nullptr);
  EXPECT_STREQ(data, "new");
  EXPECT_STREQ(fixed, "fixed");
}

TEST_F(ErrQueue, OperationsLeakNothing) {
  ERR_clear_error();  // the state and the strings exist from here on
  host::Pool* pool = tsrl::cmt::opener_pool();
  size_t before = host::fake::pool_live_blocks(pool);
  ERR_STATE* save = TSRL_ERR_STATE_new();
  for (int round = 0; round < 40; ++round) {
    raise_at(ERR_LIB_BN, round, "crypto/leak.c", round, "leak");
    if (round % 3 == 0) ERR_set_error(ERR_LIB_BN, round, "round %d", round);
    if (round % 4 == 0) ERR_add_error_data(2, "x", "y");
    if (round % 5 == 0) ERR_set_error_data(TSRL_strdup("owned"), ERR_TXT_MALLOCED | ERR_TXT_STRING);
    if (round % 7 == 0) ERR_get_error();
    if (round % 11 == 0) ERR_clear_error();
  }
  TSRL_ERR_STATE_save(save);  // every buffer of the queue moves here
  TSRL_ERR_STATE_free(save);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), before);
}

TEST_F(ErrQueue, ConstantTimeClearHidesTheNewestEntry) {
  raise_at(ERR_LIB_RSA, 1);
  raise_at(ERR_LIB_RSA, 2);
  err_clear_last_constant_time(0);  // zero flags nothing
  EXPECT_EQ(ERR_peek_last_error(), (4ul << 23) | 2);
  err_clear_last_constant_time(7);
  EXPECT_EQ(ERR_peek_last_error(), (4ul << 23) | 1);  // purged from the newest end
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(4ul << 23) | 1});

  // Flagged while the only entry, then the oldest: purged from the oldest end.
  raise_at(ERR_LIB_RSA, 3);
  err_clear_last_constant_time(-1);
  raise_at(ERR_LIB_RSA, 4);
  EXPECT_EQ(ERR_get_error(), (4ul << 23) | 4);
  EXPECT_EQ(ERR_get_error(), 0u);

  // In the middle it stays visible until it reaches an end.
  raise_at(ERR_LIB_RSA, 5);
  raise_at(ERR_LIB_RSA, 6);
  err_clear_last_constant_time(1);
  raise_at(ERR_LIB_RSA, 7);
  ERR_STATE* es = ERR_get_state();
  int middle = (es->top + ERR_NUM_ERRORS - 1) % ERR_NUM_ERRORS;
  EXPECT_EQ(es->flags[middle], ERR_FLAG_CLEAR);
  EXPECT_EQ(ERR_count_to_mark(), 3);
  EXPECT_EQ(ERR_get_error(), (4ul << 23) | 5);
  EXPECT_EQ(ERR_get_error(), (4ul << 23) | 7);
}

TEST_F(ErrQueue, SaveMovesTheQueueAndRestoreCopiesItBack) {
  raise_at(ERR_LIB_BN, 1, "crypto/a.c", 11, "fa");
  raise_at(ERR_LIB_BN, 2, "crypto/b.c", 22, "fb");
  ERR_add_error_data(1, "extra");
  ERR_STATE* saved = TSRL_ERR_STATE_new();
  ASSERT_NE(saved, nullptr);
  TSRL_ERR_STATE_save(saved);
  EXPECT_EQ(ERR_peek_error(), 0u);
  raise_at(ERR_LIB_EVP, 9);

  TSRL_ERR_STATE_restore(saved);
  auto entries = drain();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].code, (6ul << 23) | 9);
  EXPECT_EQ(entries[1].code, (3ul << 23) | 1);
  EXPECT_EQ(entries[1].file, "crypto/a.c");
  EXPECT_EQ(entries[1].line, 11);
  EXPECT_EQ(entries[1].func, "fa");
  EXPECT_EQ(entries[2].code, (3ul << 23) | 2);
  EXPECT_EQ(entries[2].data, "extra");
  EXPECT_EQ(entries[2].flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);

  // The source is left as it was and can be restored again; flagged entries are skipped.
  saved->flags[(saved->bottom + 1) % ERR_NUM_ERRORS] = ERR_FLAG_CLEAR;
  TSRL_ERR_STATE_restore(saved);
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(3ul << 23) | 2});
  TSRL_ERR_STATE_restore(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  TSRL_ERR_STATE_free(saved);
  TSRL_ERR_STATE_free(nullptr);
}

TEST_F(ErrQueue, SaveToMarkMovesOnlyTheEntriesAboveTheMark) {
  raise_at(ERR_LIB_BN, 1);
  ERR_set_mark();
  raise_at(ERR_LIB_BN, 2, "crypto/two.c", 2, "two");
  raise_at(ERR_LIB_BN, 3);
  raise_at(ERR_LIB_BN, 4);
  ERR_STATE* dest = TSRL_ERR_STATE_new();
  TSRL_ERR_STATE_save_to_mark(dest);
  EXPECT_EQ(dest->top, 2);
  EXPECT_EQ(dest->bottom, 15);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(dest->codes[j], (3u << 23) | (2 + j)) << j;
    EXPECT_EQ(dest->marks[j], 0) << j;
  }
  EXPECT_STREQ(dest->file[0], "crypto/two.c");
  EXPECT_STREQ(dest->func[0], "two");
  EXPECT_EQ(ERR_peek_last_error(), (3ul << 23) | 1);  // the marked entry is the newest again
  EXPECT_EQ(ERR_count_to_mark(), 0);

  // Nothing above the mark: an empty destination.
  TSRL_ERR_STATE_save_to_mark(dest);
  EXPECT_EQ(dest->top, 0);
  EXPECT_EQ(dest->bottom, 0);
  EXPECT_EQ(dest->codes[0], 0u);

  // Restoring puts them back above the remaining entries.
  EXPECT_EQ(ERR_clear_last_mark(), 1);
  raise_at(ERR_LIB_BN, 5);
  raise_at(ERR_LIB_BN, 6);
  TSRL_ERR_STATE_save_to_mark(dest);  // no mark at all: everything moves
  EXPECT_EQ(ERR_peek_error(), 0u);
  TSRL_ERR_STATE_restore(dest);
  EXPECT_EQ(codes(drain()),
            (std::vector<unsigned long>{(3ul << 23) | 1, (3ul << 23) | 5, (3ul << 23) | 6}));
  TSRL_ERR_STATE_free(dest);
}

TEST_F(ErrQueue, RecordingKeepsTheTaskErrorNumber) {
  tsrl::cmt::task_errno_set(35);
  raise_at(ERR_LIB_SYS, 2);  // the first use creates the state and loads the strings
  ERR_set_error(ERR_LIB_SYS, 2, "calling %s()", "connect");
  ERR_add_error_data(1, "more");
  char buf[256];
  ERR_error_string_n(ERR_peek_error(), buf, sizeof(buf));
  ERR_get_error();
  EXPECT_EQ(tsrl::cmt::task_errno_get(), 35);
}

TEST_F(ErrQueue, ShelvedStateDropsErrorsUntilPutBack) {
  raise_at(ERR_LIB_BN, 1);
  ERR_STATE* saved = nullptr;
  ASSERT_EQ(err_shelve_state(&saved), 1);
  EXPECT_NE(saved, nullptr);
  raise_at(ERR_LIB_BN, 2);  // dropped
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_get_state(), nullptr);
  err_unshelve_state(saved);
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(3ul << 23) | 1});
}

TEST_F(ErrQueue, DeletingTheTaskStateStartsAFreshOne) {
  raise_at(ERR_LIB_BN, 1);
  err_delete_thread_state(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);  // a new, empty state
  raise_at(ERR_LIB_BN, 2);
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(3ul << 23) | 2});
  err_delete_thread_state(nullptr);
  err_delete_thread_state(nullptr);  // nothing to delete
}

TEST_F(ErrQueue, MallocFailureIsRecordedWithTheCallersLocation) {
  ERR_clear_error();
  // Too large for the pool: the failure path itself can still allocate.
  EXPECT_EQ(CRYPTO_malloc(SIZE_MAX - 4, "crypto/some/place.c", 77), nullptr);
  const char *file, *func;
  int line;
  EXPECT_EQ(ERR_get_error_all(&file, &line, &func, nullptr, nullptr), 0x78C0100ul);
  EXPECT_STREQ(file, "crypto/some/place.c");
  EXPECT_EQ(line, 77);
  EXPECT_STREQ(func, "");

  // A pool that fails every allocation: the entry has the code and line, while the copy of
  // the file name cannot be made.
  host::fake::fail_pool_alloc_after(0);
  const int here = __LINE__ + 1;
  void* p = TSRL_malloc(100);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ERR_get_error_line(&file, &line), 0x78C0100ul);
  EXPECT_EQ(line, here);
  EXPECT_EQ(ERR_get_error(), 0u);

  // Without a location nothing is recorded.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(CRYPTO_malloc(100, nullptr, 0), nullptr);
  EXPECT_EQ(CRYPTO_malloc(SIZE_MAX - 4, nullptr, 0), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(CRYPTO_malloc(SIZE_MAX - 4, nullptr, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(ErrQueue, FailedFormatBufferKeepsTheCodeAndAddsMallocFailure) {
  ERR_clear_error();
  host::fake::fail_pool_alloc_after(0);
  ERR_new();
  ERR_set_debug("crypto/x.c", 5, "f");
  ERR_set_error(ERR_LIB_BIO, 103, "%s", "text");
  host::fake::fail_pool_alloc_after(-1);
  auto entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, (32ul << 23) | 103);  // the entry this site opened
  EXPECT_EQ(entries[0].line, 5);
  EXPECT_EQ(entries[0].data, "");
  EXPECT_EQ(entries[1].code, 0x78C0100ul);

  // Appending data that cannot be allocated records the failure and stops.
  raise_at(ERR_LIB_BIO, 104);
  host::fake::fail_pool_alloc_after(0);
  ERR_add_error_data(1, "lost");
  host::fake::fail_pool_alloc_after(-1);
  entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, "");
  EXPECT_EQ(entries[1].code, 0x78C0100ul);
}

TEST_F(ErrQueue, NoStateMeansNothingIsRecordedAndNothingRecurses) {
  // The key exists but the task has no value yet: creating the state needs allocations.
  ERR_clear_error();
  err_delete_thread_state(nullptr);
  host::fake::fail_pool_alloc_after(0);
  raise_at(ERR_LIB_BN, 1);
  ERR_add_error_data(1, "x");
  EXPECT_EQ(ERR_set_mark(), 0);
  EXPECT_EQ(ERR_get_state(), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  host::fake::fail_pool_alloc_after(-1);
  raise_at(ERR_LIB_BN, 2);
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{(3ul << 23) | 2});
}

TEST(ErrQueueFirstUse, FailingKeyCreationRecordsNothing) {
  tsrl::test::ErrOpener op;
  tsrl::frame::DataBaseGuard guard(op.data());
  host::fake::fail_pool_alloc_after(0);
  raise_at(ERR_LIB_BN, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  host::fake::fail_pool_alloc_after(-1);
  host::fake::reset();
}

}  // namespace
