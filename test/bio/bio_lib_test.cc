// The generic BIO layer: creation and release, reference counts, the data and control entry
// points and their results, the two kinds of callback, batched calls, chains and retry flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bio/bio_local.h"
#include "probe_method.h"
#include "support/bio_test_util.h"
#include "tessrel/crypto.h"

namespace tsrl::test::bio {
namespace {

constexpr int kProbeType = 0x0481;

// The probe's script, events, calls and written text are shared static state, so SetUp resets them
// before each test. The callback globals further down are not reset here; tests that use them call
// reset_callbacks themselves. BIOs point to the methods, so a test must free its BIOs before
// TearDown frees method_ and bare_.
class BioLib : public BioTest {
 protected:
  void SetUp() override {
    BioTest::SetUp();
    Probe::reset();
    method_ = make_probe_method(kProbeType, "probe");
    ASSERT_NE(method_, nullptr);
    bare_ = BIO_meth_new(0x0482, "bare");  // no slots at all
    ASSERT_NE(bare_, nullptr);
  }
  void TearDown() override {
    BIO_meth_free(method_);
    BIO_meth_free(bare_);
    BioTest::TearDown();
  }
  // A probe BIO labelled with a number that its destroy event reports.
  BIO* probe(uintptr_t label = 0, const BIO_METHOD* m = nullptr) {
    // With no method given, the fixture's own one is used. A failed creation is reported with
    // EXPECT, since ASSERT can't be used in a function that returns a value, and the null pointer
    // then goes to the caller.
    BIO* b = BIO_new(m ? m : method_);
    EXPECT_NE(b, nullptr);
    if (b) BIO_set_data(b, reinterpret_cast<void*>(label));
    return b;
  }
  BIO_METHOD* method_ = nullptr;
  BIO_METHOD* bare_ = nullptr;
};

// Callback recording.
struct CbRecord {
  int oper;
  const void* argp;
  size_t len;  // new-style only
  int argi;
  long argl;
  long ret;
  std::optional<size_t> processed;  // new-style only: the count behind the pointer
  // The defaulted comparison compares argp by address, not by content. Tests that pass string
  // literals have to adjust that field before comparing.
  bool operator==(const CbRecord&) const = default;
};
// The callbacks are plain function pointers without captured state, so their record and their
// scripted answers live in globals.
std::vector<CbRecord> g_cb;
std::optional<long> g_before;  // answer to before-notifications; none: pass the result on
std::optional<long> g_after;   // answer to after-notifications
// A copy of the last batched-call record, which lets a test inspect it after the call has
// returned. reset_callbacks leaves it as it is.
BIO_MMSG_CB_ARGS g_mmsg_seen{};

// Logs the notification and then answers from the script. With no script it returns the result it
// received, which leaves the operation's outcome alone.
long old_cb(BIO*, int oper, const char* argp, int argi, long argl, long ret) {
  g_cb.push_back(CbRecord{oper, argp, 0, argi, argl, ret, std::nullopt});
  // The condition asks whether an answer is set, not whether it is nonzero. A scripted 0 is
  // therefore returned, and that is how the tests veto an operation.
  if ((oper & BIO_CB_RETURN) == 0 && g_before) return *g_before;
  if ((oper & BIO_CB_RETURN) != 0 && g_after) return *g_after;
  return ret;
}

long ex_cb(BIO*, int oper, const char* argp, size_t len, int argi, long argl, int ret,
           size_t* processed) {
  // The count is read at the moment of the call. A null pointer is recorded as no value, which
  // keeps it apart from a count of 0.
  g_cb.push_back(CbRecord{oper, argp, len, argi, argl, ret,
                          processed ? std::optional<size_t>(*processed) : std::nullopt});
  // Only batched operations pass a BIO_MMSG_CB_ARGS through argp, so the cast depends on this
  // test. The return bit is masked off because the before and after notifications both carry the
  // record.
  if ((oper & ~BIO_CB_RETURN) == BIO_CB_SENDMMSG || (oper & ~BIO_CB_RETURN) == BIO_CB_RECVMMSG)
    g_mmsg_seen = *reinterpret_cast<const BIO_MMSG_CB_ARGS*>(argp);
  if ((oper & BIO_CB_RETURN) == 0 && g_before) return *g_before;
  if ((oper & BIO_CB_RETURN) != 0 && g_after) return *g_after;
  return ret;
}

// Call this after installing a callback and before the calls under test. Call it again before
// freeing a BIO while a veto is set, because freeing asks the callback too.
void reset_callbacks() {
  g_cb.clear();
  g_before.reset();
  g_after.reset();
}

// A fresh BIO has one reference, the close flag set, no flags, no callbacks, no neighbour and zero
// counters. Its init value of 1 comes from the probe's create slot.
TEST_F(BioLib, NewSetsUpTheRecord) {
  BIO* b = BIO_new(method_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->references, 1);
  EXPECT_EQ(b->libctx, nullptr);
  EXPECT_EQ(BIO_get_shutdown(b), BIO_CLOSE);
  EXPECT_EQ(BIO_get_init(b), 1);
  EXPECT_EQ(BIO_test_flags(b, ~0), 0);
  EXPECT_EQ(BIO_get_callback(b), nullptr);
  EXPECT_EQ(BIO_get_callback_ex(b), nullptr);
  EXPECT_EQ(BIO_next(b), nullptr);
  EXPECT_EQ(BIO_number_read(b), 0u);
  EXPECT_EQ(BIO_number_written(b), 0u);
  EXPECT_EQ(BIO_method_type(b), kProbeType);
  EXPECT_STREQ(BIO_method_name(b), "probe");
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create"}));
  BIO_free(b);

  // BIO_new leaves the library context null, while BIO_new_ex stores the one it is given. The BIO
  // is freed before the context it points to.
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  b = BIO_new_ex(ctx, BIO_s_mem());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->libctx, ctx);
  BIO_free(b);
  TSRL_LIB_CTX_free(ctx);
  expect_no_error();
}

// The error names BIO_new_ex even for BIO_new, so the short form reports through the longer one.
// The allocation count must not change on this path.
TEST_F(BioLib, NullMethodFailsWithNullParameter) {
  const size_t live = AllocTracker::live();
  EXPECT_EQ(BIO_new(nullptr), nullptr);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER, "BIO_new_ex");
  EXPECT_EQ(BIO_new_ex(nullptr, nullptr), nullptr);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(AllocTracker::live(), live);
}

// The create slot, where there is one, has to set init itself: a successful create that doesn't do
// so leaves a BIO with init 0. A create that answers 0 fails the creation, even if it had set init
// before.
TEST_F(BioLib, CreateSlotDecidesInit) {
  struct Case {
    int create_result;
    bool sets_init;
    bool created;
    int init;
  };
  const Case cases[] = {{1, true, true, 1}, {1, false, true, 0}, {0, true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "create answers " << c.create_result);
    // The reset clears the events of the previous round, so the check for a lone create event sees
    // this round only.
    Probe::reset();
    Probe::script.create_result = c.create_result;
    Probe::script.create_sets_init = c.sets_init;
    const size_t live = AllocTracker::live();
    BIO* b = BIO_new(method_);
    EXPECT_EQ(b != nullptr, c.created);
    if (b) {
      EXPECT_EQ(BIO_get_init(b), c.init);
      BIO_free(b);
      expect_no_error();
    } else {
      expect_error(ERR_LIB_BIO, ERR_R_INIT_FAIL, "BIO_new_ex");
      EXPECT_EQ(Probe::events, std::vector<std::string>({"create"}));  // no destroy
    }
    // Holds for both outcomes: a created BIO has been freed by now, and a refused one must have
    // been released by BIO_new itself.
    EXPECT_EQ(AllocTracker::live(), live);
  }
  // Without a create slot the BIO is ready at once.
  BIO* b = BIO_new(bare_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_get_init(b), 1);
  BIO_free(b);
}

TEST_F(BioLib, FailedAllocationsLeaveNothing) {
  // Fail each allocation of a creation in turn, until one creation gets through.
  BIO* b = nullptr;
  // The counter is declared outside the loop because it is checked afterwards. It is increased
  // once more after the round that succeeds, so at the end it is the number of rounds run. The
  // limit of 10 keeps a creation that always fails from looping forever.
  long n = 0;
  for (; n < 10 && b == nullptr; ++n) {
    SCOPED_TRACE(n);
    const size_t live = AllocTracker::live();
    AllocTracker::fail_after(n);
    b = BIO_new(BIO_s_mem());
    // Failure injection is switched off right after the creation, so the checks and the later
    // BIO_free run with normal allocation.
    AllocTracker::fail_after(-1);
    if (b == nullptr) {
      EXPECT_EQ(AllocTracker::live(), live);
    }
    ERR_clear_error();
  }
  ASSERT_NE(b, nullptr);
  EXPECT_GE(n, 4);  // the record, the private data and its two buffer records
  BIO_free(b);
}

// BIO_free answers 1 whenever it drops a reference, not only when the object goes away. After one
// BIO_up_ref the first free takes the count from 2 to 1 without a destroy event, and the second
// runs the destroy slot. A null BIO gives 0.
TEST_F(BioLib, ReferenceCounts) {
  const size_t live = AllocTracker::live();
  BIO* b = probe(1);
  EXPECT_EQ(BIO_up_ref(b), 1);
  EXPECT_EQ(b->references, 2);
  EXPECT_EQ(BIO_free(b), 1);
  EXPECT_EQ(b->references, 1);
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create"}));
  EXPECT_EQ(BIO_free(b), 1);
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create", "destroy 1"}));
  EXPECT_EQ(BIO_free(nullptr), 0);

  BIO_vfree(probe(2));
  EXPECT_EQ(Probe::events.back(), "destroy 2");
  BIO_vfree(nullptr);
  EXPECT_EQ(AllocTracker::live(), live);
}

// Writes into the probe's event list, so the release of slot values can be ordered against the
// destroy slot. The value is read as a C string, which is why the test stores text in the slot.
void note_ex_free(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  Probe::events.push_back(std::string("ex free ") + static_cast<const char*>(ptr));
}

// Logs only the free notification but answers every operation. With g_before set to 0 it would
// also veto reads, writes and controls.
long note_free_cb(BIO*, int oper, const char*, int, long, long ret) {
  if (oper == BIO_CB_FREE) Probe::events.push_back("notified");
  return g_before ? *g_before : ret;
}

// The order matters to code that hooks into it: the callback still sees an intact BIO, and the
// destroy slot runs while the extra data values are still there. reset_callbacks has cleared
// g_before, so the notification passes its result on and the free proceeds.
TEST_F(BioLib, LastFreeNotifiesThenDestroysThenDropsSlots) {
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, nullptr, note_ex_free);
  ASSERT_GT(idx, 0);
  char value[] = "slot";
  BIO* b = probe(7);
  ASSERT_EQ(BIO_set_ex_data(b, idx, value), 1);
  EXPECT_EQ(BIO_get_ex_data(b, idx), value);
  BIO_set_callback(b, note_free_cb);
  reset_callbacks();
  EXPECT_EQ(BIO_free(b), 1);
  EXPECT_EQ(Probe::events,
            std::vector<std::string>({"create", "notified", "destroy 7", "ex free slot"}));
}

TEST_F(BioLib, RefusedFreeNotificationKeepsTheObject) {
  const size_t live = AllocTracker::live();
  BIO* b = probe(3);
  BIO_set_callback(b, note_free_cb);
  reset_callbacks();
  // The reference is dropped before the callback is asked. After the veto the count therefore
  // reads 0 although the object still exists, and neither the destroy slot nor the release has
  // run. The next BIO_free has to release a BIO whose count is already 0.
  g_before = 0;
  EXPECT_EQ(BIO_free(b), 0);
  EXPECT_EQ(b->references, 0);
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create", "notified"}));
  // Still allocated: without the callback the next free releases it.
  BIO_set_callback(b, nullptr);
  EXPECT_EQ(BIO_free(b), 1);
  EXPECT_EQ(Probe::events.back(), "destroy 3");
  EXPECT_EQ(AllocTracker::live(), live);
}

// The results differ by function. With a null BIO, reads, puts and gets record an error and give
// -1, writes give 0 silently, and BIO_ctrl gives -1 silently. With a missing slot the int forms
// give -2, the _ex forms give 0, and the error is recorded in both cases.
TEST_F(BioLib, NullBIOAndMissingSlots) {
  BIO* bare = BIO_new(bare_);
  ASSERT_NE(bare, nullptr);
  char buf[8] = {};
  size_t n = 5;
  struct Case {
    const char* what;
    // The calls are stored as functions returning long, so int, long and converted size results
    // fit into one table.
    std::function<long()> call;
    long expected;
    int reason;  // 0: nothing recorded
  };
  const Case cases[] = {
      {"read null", [&] { return BIO_read(nullptr, buf, 4); }, -1, ERR_R_PASSED_NULL_PARAMETER},
      {"read_ex null", [&] { return BIO_read_ex(nullptr, buf, 4, &n); }, 0,
       ERR_R_PASSED_NULL_PARAMETER},
      {"write null", [&] { return BIO_write(nullptr, "ab", 2); }, 0, 0},
      {"write_ex null", [&] { return BIO_write_ex(nullptr, "ab", 2, &n); }, 0, 0},
      {"write_ex null empty", [&] { return BIO_write_ex(nullptr, "ab", 0, &n); }, 0, 0},
      {"puts null", [&] { return BIO_puts(nullptr, "ab"); }, -1, ERR_R_PASSED_NULL_PARAMETER},
      {"gets null", [&] { return BIO_gets(nullptr, buf, 4); }, -1, ERR_R_PASSED_NULL_PARAMETER},
      {"get_line null", [&] { return BIO_get_line(nullptr, buf, 4); }, -1,
       ERR_R_PASSED_NULL_PARAMETER},
      {"ctrl null", [&] { return BIO_ctrl(nullptr, BIO_CTRL_FLUSH, 0, nullptr); }, -1, 0},
      {"callback_ctrl null", [&] { return BIO_callback_ctrl(nullptr, 14, nullptr); }, -2, 0},
      {"pending null", [&] { return static_cast<long>(BIO_ctrl_pending(nullptr)); }, 0, 0},
      {"read bare", [&] { return BIO_read(bare, buf, 4); }, -2, BIO_R_UNSUPPORTED_METHOD},
      {"read_ex bare", [&] { return BIO_read_ex(bare, buf, 4, &n); }, 0, BIO_R_UNSUPPORTED_METHOD},
      {"write bare", [&] { return BIO_write(bare, "ab", 2); }, -2, BIO_R_UNSUPPORTED_METHOD},
      {"write_ex bare", [&] { return BIO_write_ex(bare, "ab", 2, &n); }, 0,
       BIO_R_UNSUPPORTED_METHOD},
      {"puts bare", [&] { return BIO_puts(bare, "ab"); }, -2, BIO_R_UNSUPPORTED_METHOD},
      {"gets bare", [&] { return BIO_gets(bare, buf, 4); }, -2, BIO_R_UNSUPPORTED_METHOD},
      {"ctrl bare", [&] { return BIO_ctrl(bare, BIO_CTRL_FLUSH, 0, nullptr); }, -2,
       BIO_R_UNSUPPORTED_METHOD},
      {"callback_ctrl bare", [&] { return BIO_callback_ctrl(bare, 14, nullptr); }, -2,
       BIO_R_UNSUPPORTED_METHOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first means that an entry left by an earlier row can neither satisfy nor spoil this
    // row's check.
    ERR_clear_error();
    EXPECT_EQ(c.call(), c.expected);
    if (c.reason == 0)
      expect_no_error();
    else
      expect_error(ERR_LIB_BIO, c.reason);
  }
  BIO_free(bare);
}

// For the int forms, lengths of zero or less end with 0 before the method is reached and without
// an error. BIO_write_ex treats an empty write as a success: it answers 1, sets the count to 0 and
// accepts a null count pointer.
TEST_F(BioLib, LengthEdgeCases) {
  BIO* b = probe();
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, -1), 0);
  EXPECT_EQ(BIO_write(b, "abc", 0), 0);
  EXPECT_EQ(BIO_write(b, "abc", -3), 0);
  EXPECT_TRUE(Probe::calls.empty());
  size_t written = 77;
  EXPECT_EQ(BIO_write_ex(b, "abc", 0, &written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(BIO_write_ex(b, "abc", 0, nullptr), 1);
  expect_no_error();
  BIO_free(b);
}

// A BIO whose create slot left init at 0 refuses each data call with the same error, in the int
// forms with -1 and in the _ex and batched forms with 0. Controls still get through, so a BIO can
// be configured before it is ready.
TEST_F(BioLib, UninitialisedRefusesDataButPassesControls) {
  Probe::script.create_sets_init = false;
  Probe::script.ctrl_result = 7;
  BIO* b = probe();
  ASSERT_EQ(BIO_get_init(b), 0);
  char buf[8];
  size_t n = 3;
  BIO_MSG msg[1] = {};
  struct Case {
    const char* what;
    std::function<long()> call;
    long expected;
  };
  const Case cases[] = {
      {"read", [&] { return BIO_read(b, buf, 4); }, -1},
      {"read_ex", [&] { return BIO_read_ex(b, buf, 4, &n); }, 0},
      {"write", [&] { return BIO_write(b, "ab", 2); }, -1},
      {"puts", [&] { return BIO_puts(b, "ab"); }, -1},
      {"gets", [&] { return BIO_gets(b, buf, 4); }, -1},
      {"get_line", [&] { return BIO_get_line(b, buf, 4); }, -1},
      {"sendmmsg", [&] { return BIO_sendmmsg(b, msg, sizeof(BIO_MSG), 1, 0, &n); }, 0},
      {"recvmmsg", [&] { return BIO_recvmmsg(b, msg, sizeof(BIO_MSG), 1, 0, &n); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected);
    expect_error(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  }
  // None of the refused calls may have reached the method, although all its slots exist.
  EXPECT_TRUE(Probe::calls.empty());
  EXPECT_EQ(BIO_ctrl(b, 42, 1, nullptr), 7);
  EXPECT_EQ(Probe::ops(), std::vector<std::string>({"ctrl"}));
  expect_no_error();
  BIO_free(b);
}

// The counters grow by the bytes moved and ignore failures. Reading "hello" with sizes 3 and 10
// gives 3 and then 2, so the read counter stands at 5. Writes of 3 and 4 bytes plus a puts of 5
// bring the written counter to 12.
TEST_F(BioLib, ResultsAndByteCounters) {
  BIO* b = probe();
  char buf[16] = {};
  Probe::script.read_data = "hello";
  EXPECT_EQ(BIO_read(b, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  size_t n = 0;
  EXPECT_EQ(BIO_read_ex(b, buf, 10, &n), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(BIO_number_read(b), 5u);
  // Nothing left: the method's 0 comes through, and read_ex reports failure with no bytes.
  EXPECT_EQ(BIO_read(b, buf, 4), 0);
  // The old value of 9 shows that a failed BIO_read_ex really writes 0 into the count.
  n = 9;
  EXPECT_EQ(BIO_read_ex(b, buf, 4, &n), 0);
  EXPECT_EQ(n, 0u);
  Probe::script.read_result = -1;
  EXPECT_EQ(BIO_read(b, buf, 4), -1);
  EXPECT_EQ(BIO_number_read(b), 5u);

  EXPECT_EQ(BIO_write(b, "abc", 3), 3);
  size_t w = 0;
  EXPECT_EQ(BIO_write_ex(b, "defg", 4, &w), 1);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(BIO_puts(b, "hello"), 5);  // the length, not 1
  EXPECT_EQ(Probe::written, "abcdefghello");
  EXPECT_EQ(BIO_number_written(b), 12u);
  // A failing write returns the method's -1 and leaves the written counter at 12.
  Probe::script.write_result = -1;
  EXPECT_EQ(BIO_write(b, "xyz", 3), -1);
  EXPECT_EQ(BIO_number_written(b), 12u);

  Probe::script.gets_line = "line\n";
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "line\n");
  EXPECT_EQ(BIO_number_read(b), 5u);  // lines are not counted
  // A method claiming a longer line than fits is refused without an error entry.
  Probe::script.gets_result = 50;
  EXPECT_EQ(BIO_gets(b, buf, sizeof buf), -1);
  expect_no_error();
  // A negative size is the caller's mistake and does record an error, in contrast to the oversized
  // line just above.
  EXPECT_EQ(BIO_gets(b, buf, -1), -1);
  expect_error(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT, "BIO_gets");
  BIO_free(b);
}

// The probe claims 20 bytes for a request of 10. Passing that on would make callers read past
// their buffer, so the result is turned into -1 with an error.
TEST_F(BioLib, ReadClaimingMoreThanAskedIsAnInternalError) {
  BIO* b = probe();
  char buf[10];
  Probe::script.read_data = "abc";
  Probe::script.read_claim = 20;
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), -1);
  expect_error(ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
  BIO_free(b);
}

// Each operation gives two notifications, the one before it with result 1 and the one after it
// with the outcome. Six operations therefore make twelve records, in call order.
TEST_F(BioLib, OldCallbackSeesEachOperationBeforeAndAfter) {
  BIO* b = probe();
  BIO_set_callback(b, old_cb);
  reset_callbacks();
  char buf[16];
  Probe::script.read_data = "abcd";
  EXPECT_EQ(BIO_read(b, buf, 8), 4);
  EXPECT_EQ(BIO_write(b, "xyz", 3), 3);
  EXPECT_EQ(BIO_puts(b, "hi"), 2);
  Probe::script.gets_line = "ln\n";
  EXPECT_EQ(BIO_gets(b, buf, 16), 3);
  Probe::script.ctrl_result = 5;
  int parg = 0;
  EXPECT_EQ(BIO_ctrl(b, 42, 9, &parg), 5);
  EXPECT_EQ(BIO_callback_ctrl(b, BIO_CTRL_SET_CALLBACK, nullptr), 1);
  // The int argument carries the size for read, write and gets, the command for controls; the
  // after-notification of a counted operation sees the count as the result.
  const std::vector<CbRecord> want = {
      {BIO_CB_READ, buf, 0, 8, 0, 1, std::nullopt},
      {BIO_CB_READ | BIO_CB_RETURN, buf, 0, 8, 0, 4, std::nullopt},
      {BIO_CB_WRITE, "xyz", 0, 3, 0, 1, std::nullopt},
      {BIO_CB_WRITE | BIO_CB_RETURN, "xyz", 0, 3, 0, 3, std::nullopt},
      {BIO_CB_PUTS, "hi", 0, 0, 0, 1, std::nullopt},
      {BIO_CB_PUTS | BIO_CB_RETURN, "hi", 0, 0, 0, 2, std::nullopt},
      {BIO_CB_GETS, buf, 0, 16, 0, 1, std::nullopt},
      {BIO_CB_GETS | BIO_CB_RETURN, buf, 0, 16, 0, 3, std::nullopt},
      {BIO_CB_CTRL, &parg, 0, 42, 9, 1, std::nullopt},
      {BIO_CB_CTRL | BIO_CB_RETURN, &parg, 0, 42, 9, 5, std::nullopt},
      {BIO_CB_CTRL, nullptr, 0, BIO_CTRL_SET_CALLBACK, 0, 1, std::nullopt},
      {BIO_CB_CTRL | BIO_CB_RETURN, nullptr, 0, BIO_CTRL_SET_CALLBACK, 0, 1, std::nullopt},
  };
  ASSERT_EQ(g_cb.size(), want.size());
  // The comparison works on a copy, so the argument pointer can be evened out before the whole
  // record is compared. Pointers to buf and parg stay as they are and must match by address.
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    CbRecord got = g_cb[i];
    // Pointer arguments of texts are compared by content; the callback-ctrl one is the address
    // of the function pointer, so only its presence is checked.
    if (want[i].argp == nullptr) {
      EXPECT_NE(got.argp, nullptr);
      got.argp = nullptr;
    } else if (want[i].argp != buf && want[i].argp != &parg) {
      EXPECT_STREQ(static_cast<const char*>(got.argp), static_cast<const char*>(want[i].argp));
      got.argp = want[i].argp;
    }
    EXPECT_EQ(got, want[i]);
  }
  BIO_free(b);
}

// The old-style answer to the after-notification replaces what the caller gets. The method takes
// all 6 bytes of the write, but an answer of 2 makes the call return 2, and -4 makes it fail with
// -4.
TEST_F(BioLib, OldCallbackAnswersReplaceResults) {
  BIO* b = probe();
  BIO_set_callback(b, old_cb);
  reset_callbacks();
  g_after = 2;
  EXPECT_EQ(BIO_write(b, "abcdef", 6), 2);  // the answer becomes the count
  EXPECT_EQ(BIO_puts(b, "abcdef"), 2);
  g_after = 9;
  EXPECT_EQ(BIO_ctrl(b, 42, 0, nullptr), 9);
  g_after = -4;
  EXPECT_EQ(BIO_write(b, "abcdef", 6), -4);

  // A before-answer of 0 or less cancels: the method is not called and nothing is counted.
  g_after.reset();
  Probe::calls.clear();
  // The earlier writes have already moved the counter, so the cancelled calls are checked against
  // this value and not against 0.
  const uint64_t wrote = BIO_number_written(b);
  char buf[8];
  Probe::script.read_data = "abc";
  g_before = 0;
  EXPECT_EQ(BIO_read(b, buf, 4), 0);
  g_before = -3;
  EXPECT_EQ(BIO_write(b, "abc", 3), -3);
  EXPECT_EQ(BIO_puts(b, "abc"), -3);
  EXPECT_EQ(BIO_gets(b, buf, 4), -3);
  EXPECT_EQ(BIO_ctrl(b, 1, 0, nullptr), -3);
  EXPECT_TRUE(Probe::calls.empty());
  EXPECT_EQ(BIO_number_read(b), 0u);
  EXPECT_EQ(BIO_number_written(b), wrote);
  // Five calls were cancelled and each leaves a single record. An after-notification from any of
  // them would put a record with the return bit among the last five.
  for (const CbRecord& r : std::vector<CbRecord>(g_cb.end() - 5, g_cb.end()))
    EXPECT_EQ(r.oper & BIO_CB_RETURN, 0) << "no after-notification for a cancelled call";
  reset_callbacks();  // so that the free notification is not refused
  BIO_free(b);
}

// The old form passes the size as an int, and 3221225472 is above the largest 32-bit value,
// 2147483647. The read fails before the callback or the method runs, and the count is set to 0.
TEST_F(BioLib, OldCallbackCannotCarryHugeSizes) {
  BIO* b = probe();
  BIO_set_callback(b, old_cb);
  reset_callbacks();
  char buf[16];
  size_t n = 1;
  const size_t huge = 3221225472u;  // 3 GB
  EXPECT_EQ(BIO_read_ex(b, buf, huge, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(g_cb.empty());
  EXPECT_TRUE(Probe::calls.empty());
  // The new-style callback takes the size as it is.
  BIO_set_callback_ex(b, ex_cb);
  // Only two bytes are scripted, so the small buffer is enough despite the huge size given to the
  // call.
  Probe::script.read_data = "ab";
  EXPECT_EQ(BIO_read_ex(b, buf, huge, &n), 1);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(g_cb.size(), 2u);
  EXPECT_EQ(g_cb[0].len, huge);
  BIO_free(b);
}

// With both callbacks installed only the new one is called: three operations leave six records,
// not twelve.
TEST_F(BioLib, NewStyleCallbackTakesPrecedence) {
  BIO* b = probe();
  BIO_set_callback(b, old_cb);
  BIO_set_callback_ex(b, ex_cb);
  reset_callbacks();
  char buf[16];
  Probe::script.read_data = "abcd";
  EXPECT_EQ(BIO_read(b, buf, 8), 4);
  EXPECT_EQ(BIO_puts(b, "hey"), 3);
  Probe::script.ctrl_result = 6;
  EXPECT_EQ(BIO_ctrl(b, 50, 2, nullptr), 6);
  // The new form carries the size in len and leaves argi at 0. After a counted operation the
  // result stays 1 and the count is found behind the processed pointer, 4 for the read. The old
  // form would have shown that 4 as the result. Controls have no count, and their own answer 6 is
  // the result.
  const std::vector<CbRecord> want = {
      {BIO_CB_READ, buf, 8, 0, 0, 1, std::nullopt},
      {BIO_CB_READ | BIO_CB_RETURN, buf, 8, 0, 0, 1, 4},
      {BIO_CB_PUTS, nullptr, 0, 0, 0, 1, std::nullopt},
      {BIO_CB_PUTS | BIO_CB_RETURN, nullptr, 0, 0, 0, 1, 3},
      {BIO_CB_CTRL, nullptr, 0, 50, 2, 1, std::nullopt},
      {BIO_CB_CTRL | BIO_CB_RETURN, nullptr, 0, 50, 2, 6, std::nullopt},
  };
  ASSERT_EQ(g_cb.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    CbRecord got = g_cb[i];
    // Rows 2 and 3 are the two puts records. The control rows also expect a null pointer, but
    // there it is really null and has to be compared.
    if (want[i].argp == nullptr && i >= 2 && i < 4) got.argp = nullptr;  // the text "hey"
    EXPECT_EQ(got, want[i]);
  }
  // Its after-answer is the operation's result as it is.
  g_after = 0;
  Probe::script.read_data = "abcd";
  // The method delivered 4 bytes, yet the caller gets the 0 that the callback answered.
  EXPECT_EQ(BIO_read(b, buf, 8), 0);
  BIO_free(b);
}

// The size includes the terminator, so size 3 yields at most 2 characters, and the rest of the
// line stays for the next call. The newline is kept in the result. The text of 7 bytes is taken in
// pieces of 2, 2 and 3, which adds up to the read counter's 7. Unlike with BIO_gets, these bytes
// are counted.
TEST_F(BioLib, GetLine) {
  static const char kText[] = "one\ntwo";
  BIO* b = BIO_new_mem_buf(kText, -1);
  ASSERT_NE(b, nullptr);
  char buf[16];
  EXPECT_EQ(BIO_get_line(b, buf, 1), 0);  // room for the terminator only: nothing is read
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_ctrl_pending(b), 7u);
  EXPECT_EQ(BIO_get_line(b, buf, 3), 2);
  EXPECT_STREQ(buf, "on");
  EXPECT_EQ(BIO_get_line(b, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "e\n");
  EXPECT_EQ(BIO_get_line(b, buf, sizeof buf), 3);  // end of data after a partial line
  EXPECT_STREQ(buf, "two");
  EXPECT_EQ(BIO_get_line(b, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_number_read(b), 7u);

  EXPECT_EQ(BIO_get_line(b, nullptr, 4), -1);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(BIO_get_line(b, buf, 0), -1);
  expect_error(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  BIO_free(b);

  // A failing read that is not at end of data gives the read's result.
  BIO* p = probe();
  Probe::script.read_result = -1;
  // A control result of 0 makes the probe say that it is not at end of data, so the failed read is
  // treated as an error and not as the end of a line.
  Probe::script.ctrl_result = 0;
  EXPECT_EQ(BIO_get_line(p, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  BIO_free(p);
}

TEST_F(BioLib, Indent) {
  struct Case {
    int indent, max;
    const char* out;
  };
  // The number of spaces is the smaller of indent and max, and a negative indent counts as 0. An
  // indent of 8 with a maximum of 4 gives four spaces.
  const Case cases[] = {{3, 10, "   "}, {-2, 10, ""}, {8, 4, "    "}, {0, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.indent << "/" << c.max);
    BIO* m = BIO_new(BIO_s_mem());
    EXPECT_EQ(BIO_indent(m, c.indent, c.max), 1);
    EXPECT_EQ(pending_text(m), c.out);
    BIO_free(m);
  }
  BIO* b = probe();
  // Each space is a separate puts call. The first one answers 0, so BIO_indent gives 0 and never
  // asks for the second space.
  Probe::script.puts_result = 0;
  EXPECT_EQ(BIO_indent(b, 2, 5), 0);
  EXPECT_EQ(Probe::calls.size(), 1u);  // stops at the first failing space
  BIO_free(b);
}

// The wrappers all end in the control slot, and the recorded calls are compared with the expected
// command and number at the end. The order of calls below must therefore match the table.
TEST_F(BioLib, ControlWrappersUseTheirNumbers) {
  BIO* b = probe();
  Probe::script.ctrl_result = 12;
  EXPECT_EQ(BIO_ctrl_pending(b), 12u);
  EXPECT_EQ(BIO_ctrl_wpending(b), 12u);
  // The pending functions return an unsigned size, so a negative control result becomes 0 instead
  // of a huge number.
  Probe::script.ctrl_result = -4;
  EXPECT_EQ(BIO_ctrl_pending(b), 0u);
  EXPECT_EQ(BIO_ctrl_wpending(b), 0u);
  Probe::script.ctrl_result = 1;
  // BIO_int_ctrl hands the slot the address of an int holding the 77. Reading through the pointer
  // is switched on for this call only, since other controls pass null or pointers to other types.
  Probe::script.ctrl_deref_int = true;
  EXPECT_EQ(BIO_int_ctrl(b, 55, 3, 77), 1);
  Probe::script.ctrl_deref_int = false;
  int target = 0;
  Probe::script.ctrl_store_ptr = &target;
  EXPECT_EQ(BIO_ptr_ctrl(b, 56, 4), &target);
  // The slot still stores a pointer, but a control result of 0 makes BIO_ptr_ctrl answer null all
  // the same.
  Probe::script.ctrl_result = 0;
  EXPECT_EQ(BIO_ptr_ctrl(b, 56, 4), nullptr);
  Probe::script.ctrl_store_ptr = nullptr;
  BIO_POLL_DESCRIPTOR desc{};
  Probe::script.ctrl_result = 1;
  EXPECT_EQ(BIO_get_rpoll_descriptor(b, &desc), 1);
  EXPECT_EQ(BIO_get_wpoll_descriptor(b, &desc), 1);
  struct Want {
    int cmd;
    size_t num;
  };
  const Want want[] = {{BIO_CTRL_PENDING, 0},
                       {BIO_CTRL_WPENDING, 0},
                       {BIO_CTRL_PENDING, 0},
                       {BIO_CTRL_WPENDING, 0},
                       {55, 3},
                       {56, 4},
                       {56, 4},
                       {BIO_CTRL_GET_RPOLL_DESCRIPTOR, 0},
                       {BIO_CTRL_GET_WPOLL_DESCRIPTOR, 0}};
  ASSERT_EQ(Probe::calls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Probe::calls[i].cmd, want[i].cmd);
    EXPECT_EQ(Probe::calls[i].len, want[i].num);
  }
  // Index 4 is the BIO_int_ctrl call and index 7 the first descriptor call, counting the four
  // pending calls and the two BIO_ptr_ctrl calls. Adding a control earlier would shift both.
  EXPECT_EQ(Probe::calls[4].deref, 77);
  EXPECT_EQ(Probe::calls[7].ptr, &desc);
  BIO_free(b);
}

// It is never expected to run; the tests only follow its address.
int info_cb(BIO*, int, int) { return 0; }

TEST_F(BioLib, CallbackCtrlTakesOnlySetCallback) {
  BIO* b = probe();
  Probe::script.callback_ctrl_result = 4;
  EXPECT_EQ(BIO_callback_ctrl(b, BIO_CTRL_SET_CALLBACK, info_cb), 4);
  ASSERT_EQ(Probe::calls.size(), 1u);
  EXPECT_EQ(Probe::calls[0].ptr, reinterpret_cast<const void*>(info_cb));
  // Any command other than BIO_CTRL_SET_CALLBACK is refused before the slot is reached, so the
  // number of recorded calls stays at 1.
  EXPECT_EQ(BIO_callback_ctrl(b, BIO_CTRL_GET_CALLBACK, info_cb), -2);
  expect_error(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  EXPECT_EQ(Probe::calls.size(), 1u);
  BIO_free(b);
}

// The int result tells success, and the number of messages handled comes back through the pointer.
// The probe records the message count in len and the stride in cmd.
TEST_F(BioLib, BatchedCalls) {
  BIO* b = probe();
  BIO_MSG msgs[3] = {};
  size_t processed = 99;
  Probe::script.mmsg_processed = 2;
  EXPECT_EQ(BIO_sendmmsg(b, msgs, sizeof(BIO_MSG), 3, 0, &processed), 1);
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(BIO_recvmmsg(b, msgs, sizeof(BIO_MSG), 3, 0, &processed), 1);
  EXPECT_EQ(Probe::ops(), std::vector<std::string>({"sendmmsg", "recvmmsg"}));
  EXPECT_EQ(Probe::calls[0].len, 3u);
  EXPECT_EQ(Probe::calls[0].cmd, static_cast<int>(sizeof(BIO_MSG)));
  EXPECT_EQ(Probe::calls[0].ptr, msgs);

  // The 99 is a marker: a call that fails for a null BIO or a missing slot must still set the
  // count to 0.
  processed = 99;
  EXPECT_EQ(BIO_sendmmsg(nullptr, msgs, sizeof(BIO_MSG), 3, 0, &processed), 0);
  EXPECT_EQ(processed, 0u);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  BIO* bare = BIO_new(bare_);
  processed = 99;
  EXPECT_EQ(BIO_recvmmsg(bare, msgs, sizeof(BIO_MSG), 3, 0, &processed), 0);
  EXPECT_EQ(processed, 0u);
  expect_error(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  BIO_free(bare);

  // The callbacks see the five arguments gathered in one record.
  BIO_set_callback_ex(b, ex_cb);
  reset_callbacks();
  Probe::calls.clear();
  EXPECT_EQ(BIO_sendmmsg(b, msgs, 40, 3, 0x5, &processed), 1);
  ASSERT_EQ(g_cb.size(), 2u);
  EXPECT_EQ(g_cb[0].oper, BIO_CB_SENDMMSG);
  EXPECT_EQ(g_cb[1].oper, BIO_CB_SENDMMSG | BIO_CB_RETURN);
  // In the after-notification len carries the result 1. The number of messages is reached through
  // the msgs_processed pointer in the record.
  EXPECT_EQ(g_cb[1].len, 1u);
  EXPECT_EQ(g_cb[1].ret, 1);
  EXPECT_EQ(g_mmsg_seen.msg, msgs);
  EXPECT_EQ(g_mmsg_seen.stride, 40u);
  EXPECT_EQ(g_mmsg_seen.num_msg, 3u);
  EXPECT_EQ(g_mmsg_seen.flags, 5u);
  EXPECT_EQ(g_mmsg_seen.msgs_processed, &processed);
  // Only a before-answer of exactly 0 stops a batched call.
  g_before = -1;
  // An answer of -1 would cancel a read or a write, but here the call goes on and returns 1. Of
  // the two recvmmsg calls only this one appears in the probe's list below.
  EXPECT_EQ(BIO_recvmmsg(b, msgs, 40, 3, 0, &processed), 1);
  g_before = 0;
  EXPECT_EQ(BIO_recvmmsg(b, msgs, 40, 3, 0, &processed), 0);
  EXPECT_EQ(Probe::ops(), std::vector<std::string>({"sendmmsg", "recvmmsg"}));
  reset_callbacks();
  BIO_free(b);
}

// Pushing onto a BIO that already has a successor appends at the end of the chain, so the two
// pushes onto a give a, b, c. The result is always the head. Pushing onto null returns the other
// BIO.
TEST_F(BioLib, PushAndPop) {
  BIO* a = probe(1);
  BIO* b = probe(2);
  BIO* c = probe(3);
  EXPECT_EQ(BIO_push(a, b), a);
  EXPECT_EQ(BIO_push(a, c), a);
  EXPECT_EQ(BIO_next(a), b);
  EXPECT_EQ(BIO_next(b), c);
  EXPECT_EQ(BIO_next(c), nullptr);
  EXPECT_EQ(c->prev_bio, b);
  EXPECT_EQ(b->prev_bio, a);
  // Each push tells the head after which BIO the chain was appended.
  ASSERT_EQ(Probe::calls.size(), 2u);
  for (const ProbeCall& call : Probe::calls) {
    EXPECT_EQ(call.cmd, BIO_CTRL_PUSH);
    EXPECT_EQ(call.bio, a);
  }
  // The pointer names the old tail: a itself for the first push, and b for the second.
  EXPECT_EQ(Probe::calls[0].ptr, a);
  EXPECT_EQ(Probe::calls[1].ptr, b);
  EXPECT_EQ(BIO_push(nullptr, c), c);
  EXPECT_EQ(BIO_next(nullptr), nullptr);

  Probe::calls.clear();
  // Pop answers the BIO that followed and joins the two neighbours. The control goes to the
  // removed BIO with its own address, and afterwards both its links are null.
  EXPECT_EQ(BIO_pop(b), c);
  ASSERT_EQ(Probe::calls.size(), 1u);
  EXPECT_EQ(Probe::calls[0].cmd, BIO_CTRL_POP);
  EXPECT_EQ(Probe::calls[0].bio, b);
  EXPECT_EQ(Probe::calls[0].ptr, b);
  EXPECT_EQ(BIO_next(a), c);
  EXPECT_EQ(c->prev_bio, a);
  EXPECT_EQ(b->next_bio, nullptr);
  EXPECT_EQ(b->prev_bio, nullptr);
  EXPECT_EQ(BIO_pop(nullptr), nullptr);

  // A pushed BIO may head a chain of its own.
  EXPECT_EQ(BIO_pop(a), c);
  // All three BIOs are detached by now. Joining b and c first and then pushing b onto a shows that
  // the whole tail comes along, and BIO_free_all then destroys from head to tail.
  BIO_push(b, c);
  BIO_push(a, b);
  EXPECT_EQ(BIO_next(BIO_next(a)), c);
  BIO_free_all(a);
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create", "create", "create", "destroy 1",
                                                     "destroy 2", "destroy 3"}));
}

TEST_F(BioLib, FindType) {
  BIO_METHOD* filter = make_probe_method(BIO_TYPE_BUFFER, "f");
  BIO_METHOD* fd = make_probe_method(BIO_TYPE_FD, "fd");
  BIO_METHOD* sock = make_probe_method(BIO_TYPE_SOCKET, "sock");
  BIO* chain[4] = {probe(0, filter), probe(0, fd), probe(0, sock), BIO_new(BIO_s_mem())};
  // Linked from the tail forwards, so each step pushes a finished chain onto one BIO: first index
  // 3 onto 2, then that pair onto 1.
  for (int i = 3; i > 0; --i) BIO_push(chain[i - 1], chain[i]);
  struct Case {
    int code;
    int from;
    int found;  // index into the chain, -1 for none
  };
  // A class code such as BIO_TYPE_DESCRIPTOR matches the first BIO that has the class bit, here
  // the one at index 1. A full type code must match exactly, so 0x0201 finds nothing although the
  // chain has a filter. The search goes only forwards, so the filter at index 0 isn't found from
  // index 1.
  const Case cases[] = {
      {BIO_TYPE_DESCRIPTOR, 0, 1}, {BIO_TYPE_BUFFER, 0, 0},      {BIO_TYPE_SOCKET, 0, 2},
      {BIO_TYPE_FILTER, 0, 0},     {BIO_TYPE_SOURCE_SINK, 0, 1}, {BIO_TYPE_MEM, 0, 3},
      {BIO_TYPE_DESCRIPTOR, 2, 2}, {BIO_TYPE_FILTER, 1, -1},     {0x0201, 0, -1},
      {BIO_TYPE_BIO, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " from " << c.from);
    EXPECT_EQ(BIO_find_type(chain[c.from], c.code), c.found < 0 ? nullptr : chain[c.found]);
  }
  // A BIO without a method is passed over.
  const BIO_METHOD* saved = chain[1]->method;
  chain[1]->method = nullptr;
  EXPECT_EQ(BIO_find_type(chain[0], BIO_TYPE_DESCRIPTOR), chain[2]);
  // The method pointer is put back before the chain is freed, because the BIO needs its method for
  // the destroy slot.
  chain[1]->method = saved;
  expect_no_error();
  EXPECT_EQ(BIO_find_type(nullptr, BIO_TYPE_MEM), nullptr);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER, "BIO_find_type");
  BIO_free_all(chain[0]);
  BIO_meth_free(filter);
  BIO_meth_free(fd);
  BIO_meth_free(sock);
}

// BIO_free_all ends after a BIO that had more than one reference. Here a is destroyed, the count
// of b drops from 2 to 1, and c keeps its only reference as the successor of b. The owner of the
// extra reference still has a usable chain and frees the rest with a second call.
TEST_F(BioLib, FreeAllStopsAtASharedBIO) {
  const size_t live = AllocTracker::live();
  BIO* a = probe(1);
  BIO* b = probe(2);
  BIO* c = probe(3);
  BIO_push(BIO_push(a, b), c);
  BIO_up_ref(b);
  BIO_free_all(a);
  EXPECT_EQ(Probe::events, std::vector<std::string>({"create", "create", "create", "destroy 1"}));
  EXPECT_EQ(b->references, 1);
  EXPECT_EQ(BIO_next(b), c);
  BIO_free_all(b);
  EXPECT_EQ(Probe::events.back(), "destroy 3");
  EXPECT_EQ(AllocTracker::live(), live);
  BIO_free_all(nullptr);
}

// BIO_get_retry_BIO follows the chain as long as the retry flag is set and answers the last BIO
// that has it. From a that is b, because c lacks the flag. The reason comes from the BIO found,
// not from the starting one.
TEST_F(BioLib, RetryFlagsAndReasons) {
  BIO* a = probe();
  BIO* b = probe();
  BIO* c = probe();
  BIO_push(BIO_push(a, b), c);
  BIO_set_flags(a, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  BIO_set_flags(b, BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
  BIO_set_retry_reason(a, BIO_RR_ACCEPT);
  BIO_set_retry_reason(b, BIO_RR_CONNECT);
  BIO_set_retry_reason(c, BIO_RR_SSL_X509_LOOKUP);
  int reason = -1;
  EXPECT_EQ(BIO_get_retry_BIO(a, &reason), b);
  EXPECT_EQ(reason, BIO_RR_CONNECT);
  EXPECT_EQ(BIO_get_retry_BIO(c, &reason), c);  // lacks the flag: itself
  EXPECT_EQ(reason, BIO_RR_SSL_X509_LOOKUP);
  EXPECT_EQ(BIO_get_retry_BIO(b, nullptr), b);
  EXPECT_EQ(BIO_get_retry_reason(a), BIO_RR_ACCEPT);

  BIO_clear_flags(a, BIO_FLAGS_READ);
  EXPECT_EQ(BIO_test_flags(a, ~0), BIO_FLAGS_SHOULD_RETRY);
  // Copying takes the four retry bits and the reason, and nothing else.
  BIO_set_flags(b, BIO_FLAGS_MEM_RDONLY);
  // All flags of a are cleared so that the expected set below consists only of the two set next
  // and those copied from b.
  BIO_clear_flags(a, ~0);
  BIO_set_flags(a, BIO_FLAGS_NONCLEAR_RST | BIO_FLAGS_WRITE);
  BIO_copy_next_retry(a);
  // The copy adds to the existing flags: the write bit and BIO_FLAGS_NONCLEAR_RST of a survive.
  // BIO_FLAGS_MEM_RDONLY of b is not a retry bit and doesn't come across.
  EXPECT_EQ(BIO_test_flags(a, ~0), BIO_FLAGS_NONCLEAR_RST | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL |
                                       BIO_FLAGS_SHOULD_RETRY);
  EXPECT_EQ(BIO_get_retry_reason(a), BIO_RR_CONNECT);
  // Without a next BIO nothing changes.
  BIO_copy_next_retry(c);
  EXPECT_EQ(BIO_test_flags(c, ~0), 0);
  BIO_free_all(a);
}

// from_d points to the slot, so the value is one dereference away. It may be null for a BIO that
// never set the slot, and the null check keeps that out of the string. Returning 1 lets the copy
// go on.
int note_ex_dup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** from_d, int, long, void*) {
  const char* v = static_cast<const char*>(*from_d);
  Probe::events.push_back(std::string("ex dup ") + (v ? v : "null"));
  return 1;
}

TEST_F(BioLib, DupChainCopiesSettingsAndAsksForPrivateState) {
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, 0, nullptr, nullptr, note_ex_dup, nullptr);
  ASSERT_GT(idx, 0);
  char value[] = "v";
  char arg[] = "cb arg";
  BIO* a = probe(1);
  BIO* m = BIO_new(BIO_s_mem());
  BIO_push(a, m);
  BIO_set_callback(a, old_cb);
  BIO_set_callback_ex(a, ex_cb);
  BIO_set_callback_arg(a, arg);
  BIO_set_flags(a, 0x40);
  BIO_set_shutdown(a, BIO_NOCLOSE);
  a->num = 7;
  BIO_set_ex_data(a, idx, value);
  // The probe must answer the duplication control with success, or the chain can't be copied. The
  // test relies on the opposite answer further down.
  Probe::script.ctrl_result = 1;
  reset_callbacks();
  // The push above has already sent a control to the probe. Clearing the list makes the
  // duplication control the first entry.
  Probe::calls.clear();

  BIO* d = BIO_dup_chain(a);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(BIO_next(d), nullptr);
  EXPECT_EQ(BIO_next(BIO_next(d)), nullptr);
  EXPECT_EQ(BIO_method_type(d), kProbeType);
  EXPECT_EQ(BIO_method_type(BIO_next(d)), BIO_TYPE_MEM);
  EXPECT_EQ(BIO_get_callback(d), old_cb);
  EXPECT_EQ(BIO_get_callback_ex(d), ex_cb);
  EXPECT_EQ(BIO_get_callback_arg(d), arg);
  EXPECT_EQ(BIO_test_flags(d, ~0), 0x40);
  EXPECT_EQ(BIO_get_shutdown(d), BIO_NOCLOSE);
  EXPECT_EQ(d->num, 7);
  EXPECT_EQ(d->libctx, nullptr);
  EXPECT_EQ(BIO_get_ex_data(d, idx), value);
  ASSERT_FALSE(Probe::calls.empty());
  // The control goes to the source BIO with the new one as its pointer, so the type can carry its
  // private state over.
  EXPECT_EQ(Probe::calls[0].cmd, BIO_CTRL_DUP);
  EXPECT_EQ(Probe::calls[0].bio, a);
  EXPECT_EQ(Probe::calls[0].ptr, d);
  // The count looks only for the value "v", since the memory BIO in the chain may add an entry of
  // its own for an empty slot.
  EXPECT_EQ(std::count(Probe::events.begin(), Probe::events.end(), "ex dup v"), 1);
  BIO_set_callback_ex(d, nullptr);
  BIO_set_callback(d, nullptr);
  // Gives the copy its own label, so that its destroy event can't be mistaken for that of the
  // source, whose label is 1.
  BIO_set_data(d, reinterpret_cast<void*>(9));
  BIO_free_all(d);
  EXPECT_EQ(Probe::events.back(), "destroy 9");

  // A type that refuses the copy fails the whole duplication.
  const size_t live = AllocTracker::live();
  Probe::script.ctrl_result = 0;
  EXPECT_EQ(BIO_dup_chain(a), nullptr);
  // Whatever had been built of the copy is released again; only the source chain stays allocated.
  EXPECT_EQ(AllocTracker::live(), live);
  BIO_set_callback_ex(a, nullptr);
  BIO_set_callback(a, nullptr);
  BIO_free_all(a);
  EXPECT_EQ(BIO_dup_chain(nullptr), nullptr);
}

// The names are compared with literal numbers, so renumbering a constant in the headers fails here
// even if the library stays consistent with itself. It needs no BIO and so uses no fixture.
TEST(BioConstants, ControlNumbersFlagsAndCodes) {
  struct Row {
    const char* name;
    long value, expected;
  };
  const Row rows[] = {
      {"BIO_CTRL_RESET", BIO_CTRL_RESET, 1},
      {"BIO_CTRL_EOF", BIO_CTRL_EOF, 2},
      {"BIO_CTRL_INFO", BIO_CTRL_INFO, 3},
      {"BIO_CTRL_SET", BIO_CTRL_SET, 4},
      {"BIO_CTRL_GET", BIO_CTRL_GET, 5},
      {"BIO_CTRL_PUSH", BIO_CTRL_PUSH, 6},
      {"BIO_CTRL_POP", BIO_CTRL_POP, 7},
      {"BIO_CTRL_GET_CLOSE", BIO_CTRL_GET_CLOSE, 8},
      {"BIO_CTRL_SET_CLOSE", BIO_CTRL_SET_CLOSE, 9},
      {"BIO_CTRL_PENDING", BIO_CTRL_PENDING, 10},
      {"BIO_CTRL_FLUSH", BIO_CTRL_FLUSH, 11},
      {"BIO_CTRL_DUP", BIO_CTRL_DUP, 12},
      {"BIO_CTRL_WPENDING", BIO_CTRL_WPENDING, 13},
      {"BIO_CTRL_SET_CALLBACK", BIO_CTRL_SET_CALLBACK, 14},
      {"BIO_CTRL_GET_CALLBACK", BIO_CTRL_GET_CALLBACK, 15},
      {"BIO_CTRL_PEEK", BIO_CTRL_PEEK, 29},
      {"BIO_CTRL_SET_PREFIX", BIO_CTRL_SET_PREFIX, 79},
      {"BIO_CTRL_GET_INDENT", BIO_CTRL_GET_INDENT, 81},
      {"BIO_CTRL_GET_RPOLL_DESCRIPTOR", BIO_CTRL_GET_RPOLL_DESCRIPTOR, 91},
      {"BIO_CTRL_GET_WPOLL_DESCRIPTOR", BIO_CTRL_GET_WPOLL_DESCRIPTOR, 92},
      {"BIO_C_DO_STATE_MACHINE", BIO_C_DO_STATE_MACHINE, 101},
      {"BIO_C_SET_NBIO", BIO_C_SET_NBIO, 102},
      {"BIO_C_GET_FD", BIO_C_GET_FD, 105},
      {"BIO_C_GET_SSL", BIO_C_GET_SSL, 110},
      {"BIO_C_SET_BUF_MEM", BIO_C_SET_BUF_MEM, 114},
      {"BIO_C_GET_BUF_MEM_PTR", BIO_C_GET_BUF_MEM_PTR, 115},
      {"BIO_C_SET_ACCEPT", BIO_C_SET_ACCEPT, 118},
      {"BIO_C_SSL_MODE", BIO_C_SSL_MODE, 119},
      {"BIO_C_GET_MD_CTX", BIO_C_GET_MD_CTX, 120},
      {"BIO_C_SET_BUFF_READ_DATA", BIO_C_SET_BUFF_READ_DATA, 122},
      {"BIO_C_FILE_SEEK", BIO_C_FILE_SEEK, 128},
      {"BIO_C_GET_CIPHER_CTX", BIO_C_GET_CIPHER_CTX, 129},
      {"BIO_C_SET_BUF_MEM_EOF_RETURN", BIO_C_SET_BUF_MEM_EOF_RETURN, 130},
      {"BIO_C_FILE_TELL", BIO_C_FILE_TELL, 133},
      {"BIO_C_SET_MD_CTX", BIO_C_SET_MD_CTX, 148},
      {"BIO_C_GET_EX_ARG", BIO_C_GET_EX_ARG, 154},
      {"BIO_C_SET_CONNECT_MODE", BIO_C_SET_CONNECT_MODE, 155},
      {"BIO_C_GET_DGRAM_BIO", BIO_C_GET_DGRAM_BIO, 159},
      {"BIO_FLAGS_RWS", BIO_FLAGS_RWS, 0x07},
      {"BIO_FLAGS_SHOULD_RETRY", BIO_FLAGS_SHOULD_RETRY, 0x08},
      {"BIO_FLAGS_MEM_RDONLY", BIO_FLAGS_MEM_RDONLY, 0x200},
      {"BIO_FLAGS_NONCLEAR_RST", BIO_FLAGS_NONCLEAR_RST, 0x400},
      {"BIO_FLAGS_IN_EOF", BIO_FLAGS_IN_EOF, 0x800},
      {"BIO_CB_RETURN", BIO_CB_RETURN, 0x80},
      {"BIO_CB_SENDMMSG", BIO_CB_SENDMMSG, 8},
      {"BIO_TYPE_MEM", BIO_TYPE_MEM, 0x0401},
      {"BIO_TYPE_FD", BIO_TYPE_FD, 0x0504},
      {"BIO_TYPE_CONNECT", BIO_TYPE_CONNECT, 0x050c},
      {"BIO_TYPE_LINEBUFFER", BIO_TYPE_LINEBUFFER, 0x0214},
      {"BIO_TYPE_DGRAM_MEM", BIO_TYPE_DGRAM_MEM, 0x041b},
      {"BIO_R_UNINITIALIZED", BIO_R_UNINITIALIZED, 120},
      {"BIO_R_WRITE_TO_READ_ONLY_BIO", BIO_R_WRITE_TO_READ_ONLY_BIO, 126},
      {"BIO_R_CONNECT_TIMEOUT", BIO_R_CONNECT_TIMEOUT, 147},
  };
  // EXPECT doesn't stop the loop, so one run lists each row that differs, by name.
  for (const Row& r : rows) EXPECT_EQ(r.value, r.expected) << r.name;
}

// A callback that vetoes BIO_puts with 0: the call returns 0, the method is not called, nothing
// is counted, no after-notification follows and no error is recorded; with either callback form.
TEST_F(BioLib, CallbackVetoesPutsWithZero) {
  for (bool ex : {false, true}) {
    SCOPED_TRACE(ex ? "new-style callback" : "old-style callback");
    BIO* b = probe();
    if (ex)
      BIO_set_callback_ex(b, ex_cb);
    else
      BIO_set_callback(b, old_cb);
    reset_callbacks();
    Probe::calls.clear();
    ERR_clear_error();
    const uint64_t wrote = BIO_number_written(b);
    g_before = 0;
    EXPECT_EQ(BIO_puts(b, "abc"), 0);
    EXPECT_TRUE(Probe::calls.empty());
    EXPECT_EQ(BIO_number_written(b), wrote);
    // One record means only the before-notification was sent; an after-notification would have
    // been the second.
    ASSERT_EQ(g_cb.size(), 1u);
    EXPECT_EQ(g_cb[0].oper, BIO_CB_PUTS);
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Lifts the veto for the second puts and also for the BIO_free below, which would otherwise be
    // refused with the same 0.
    reset_callbacks();
    EXPECT_EQ(BIO_puts(b, "abc"), 3);  // without the veto the text goes out
    BIO_free(b);
  }
}

}  // namespace
}  // namespace tsrl::test::bio
