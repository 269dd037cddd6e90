// The error queue with allocations refused: recording never loses the code, a text is whole or
// absent (never cut), a refused block adds a "malloc failure" entry, and nothing leaks.
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "err_test_util.h"

namespace {

using tsrl::test::alloc_sweep;
using tsrl::test::drain;
using tsrl::test::Entry;

constexpr unsigned long kMallocFailure = 0x78C0100ul;  // library 15, "malloc failure"

class ErrSweep : public tsrl::test::ErrTest {};

// The entries a run left, read with allocations granted again; the queue is empty afterwards.
std::vector<Entry> entries() {
  tsrl::test::SweepPause pause;
  return drain();
}

// Every entry after the first must be a malloc failure: the only thing a refused block may add.
void expect_only_malloc_failures_after(const std::vector<Entry>& got, size_t first) {
  for (size_t i = first; i < got.size(); ++i) EXPECT_EQ(got[i].code, kMallocFailure) << i;
}

TEST_F(ErrSweep, FormattedRecordingAndAppendedData) {
  // Recording reports nothing: each run checks the queue it left.
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  const std::string text = "value " + std::string(500, 'v');  // fits the 1024-byte buffer
  alloc_sweep(
      [&] {
        ERR_new();
        ERR_set_debug("crypto/bio/x.c", 7, "x_fn");
        ERR_set_error(ERR_LIB_BIO, 103, "%s", text.c_str());
        ERR_add_error_data(2, " and ", "more");
        const std::vector<Entry> got = entries();
        if (got.empty()) {
          ADD_FAILURE() << "the code was lost";
          return true;
        }
        EXPECT_EQ(got[0].code, (32ul << 23) | 103);
        EXPECT_EQ(got[0].line, 7);
        EXPECT_TRUE(got[0].file == "crypto/bio/x.c" || got[0].file.empty()) << got[0].file;
        // The formatted text, then the appended data: each whole or not there.
        const std::string& d = got[0].data;
        EXPECT_TRUE(d.empty() || d == text || d == text + " and more" || d == " and more") << d;
        expect_only_malloc_failures_after(got, 1);
        if (got.size() == 1) {
          EXPECT_EQ(d, text + " and more");
        }
        return true;
      },
      o);
}

TEST_F(ErrSweep, SaveAndRestoreMoveWholeEntries) {
  // A state that cannot be made records nothing (the error path allocates without a location).
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  o.check_errors = tsrl::test::errors_may_be_empty;
  alloc_sweep(
      [&] {
        tsrl::test::raise_at(ERR_LIB_BN, 1, "crypto/a.c", 11, "fa");
        ERR_add_error_data(1, "extra");
        ERR_STATE* saved = TSRL_ERR_STATE_new();
        if (!saved) {
          ERR_clear_error();
          return false;
        }
        TSRL_ERR_STATE_save(saved);
        TSRL_ERR_STATE_restore(saved);
        TSRL_ERR_STATE_free(saved);
        const std::vector<Entry> got = entries();
        // Restoring copies the entries back; a refused copy of a text leaves that text out.
        std::vector<Entry> bn;
        for (const Entry& e : got)
          if (e.code == ((3ul << 23) | 1)) bn.push_back(e);
        EXPECT_GE(bn.size(), 1u);
        for (const Entry& e : bn) {
          EXPECT_EQ(e.line, 11);
          EXPECT_TRUE(e.data.empty() || e.data == "extra") << e.data;
        }
        for (const Entry& e : got)
          EXPECT_TRUE(e.code == ((3ul << 23) | 1) || e.code == kMallocFailure) << e.code;
        return true;
      },
      o);
}

}  // namespace
