// Printing the queue and spreading long text over entries.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err_test_util.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"

namespace {

using tsrl::test::drain;
using tsrl::test::Entry;
using tsrl::test::raise_at;

// Checks the text form of the error queue and how added text is spread over entries. The printing
// tests raise entries, let a callback gather the lines, then look at what is left in the queue.
// The text tests add to the newest entry and drain the queue, comparing how the text was joined,
// trimmed or cut. Draining also leaves the queue empty for the next step of the same test.
class ErrPrint : public tsrl::test::ErrTest {};

struct Printed {
  std::vector<std::string> lines;
  int stop_after = -1;  // answer 0 once this many lines arrived
};

// Stores the line before choosing the answer, so the line that stops the printing is kept too.
// With stop_after at its default of -1 the size never matches, and printing runs until the queue
// is empty.
int collect(const char* str, size_t len, void* u) {
  auto* p = static_cast<Printed*>(u);
  EXPECT_EQ(std::strlen(str), len);
  p->lines.emplace_back(str, len);
  return static_cast<int>(p->lines.size()) == p->stop_after ? 0 : 1;
}

// The calling task's identity in upper-case hexadecimal over the width of the identity.
std::string task_hex() {
  char buf[40];
  // Two digits per byte, zero-padded: an 8-byte identity gives 16 digits, so the prefix has the
  // same length whatever its value.
  std::snprintf(buf, sizeof(buf), "%0*" PRIXPTR, static_cast<int>(2 * sizeof(uintptr_t)),
                reinterpret_cast<uintptr_t>(CRYPTO_THREAD_get_current_id()));
  return buf;
}

TEST_F(ErrPrint, OneLinePerEntryWithTheTaskIdentity) {
  raise_at(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "crypto/mem.c", 12, "CRYPTO_malloc");
  ERR_new();
  ERR_set_debug("crypto/bio/b_sock.c", 7, "BIO_connect");
  ERR_set_error(ERR_LIB_BIO, 103, "host %s port %d", "example.org", 80);
  static char binary[] = "not text";
  raise_at(ERR_LIB_SYS, 2, "crypto/bio/b_sock.c", 8, "BIO_socket");
  ERR_set_error_data(binary, 0);  // printed only when flagged as text
  char sys2[256];
  // The system's wording for error 2 depends on the platform, so the expected line takes it from
  // the library instead of spelling it out.
  ASSERT_EQ(TESSREL_strerror_r(2, sys2, sizeof(sys2)), 1);

  Printed p;
  ERR_print_errors_cb(collect, &p);
  const std::string id = task_hex();
  ASSERT_EQ(id.size(), 2 * sizeof(void*));
  EXPECT_EQ(p.lines, (std::vector<std::string>{
                         id + ":error:078C0100:common libvault routines:CRYPTO_malloc:"
                              "malloc failure:crypto/mem.c:12:\n",
                         id + ":error:10000067:BIO routines:BIO_connect:connect error:"
                              "crypto/bio/b_sock.c:7:host example.org port 80\n",
                         id + ":error:80000002:system library:BIO_socket:" + sys2 +
                             ":crypto/bio/b_sock.c:8:\n",
                     }));
  EXPECT_EQ(ERR_peek_error(), 0u);  // every entry was popped
  // Without this the lines of the first run would still be here and hide whether the second one
  // printed anything.
  p.lines.clear();
  ERR_print_errors_cb(collect, &p);
  EXPECT_TRUE(p.lines.empty());
}

TEST_F(ErrPrint, CallbackAnsweringZeroStopsThePrinting) {
  for (int r = 1; r <= 4; ++r) raise_at(ERR_LIB_BN, r);
  Printed p;
  p.stop_after = 2;
  ERR_print_errors_cb(collect, &p);
  EXPECT_EQ(p.lines.size(), 2u);
  // The entry whose line got the answer 0 was already popped: 1 and 2 are gone, 3 and 4 remain.
  EXPECT_EQ(tsrl::test::codes(drain()),
            (std::vector<unsigned long>{(3ul << 23) | 3, (3ul << 23) | 4}));
}

TEST_F(ErrPrint, LongestDataStillEndsTheLine) {
  raise_at(ERR_LIB_BN, 1);
  // 3995 characters is the most one entry takes here; the newline must still follow the last of
  // them.
  std::string text(3995, 'd');
  ERR_add_error_txt("", text.c_str());
  Printed p;
  ERR_print_errors_cb(collect, &p);
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(p.lines[0].substr(p.lines[0].size() - 5), "dddd\n");
}

std::string concat_data(const std::vector<Entry>& entries) {
  std::string all;
  for (const Entry& e : entries) all += e.data;
  return all;
}

TEST_F(ErrPrint, AddErrorTextAppendsWithTheSeparator) {
  struct Case {
    const char* existing;  // data of the newest entry, or null for none
    const char* separator;
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"abc", "; ", "def", "abc; def"},
      {nullptr, "; ", "def", "def"},      // no text yet: no leading separator
      {"abc", nullptr, "def", "abcdef"},  // a null separator is empty
      {nullptr, "; ", "abc; ", "abc"},    // a separator at the very end is left out
      {"x", ", ", "a, b, c", "x, a, b, c"},
  };
  for (const Case& c : cases) {
    raise_at(ERR_LIB_BN, 5);
    if (c.existing) ERR_add_error_data(1, c.existing);
    ERR_add_error_txt(c.separator, c.text);
    // Draining in each round leaves the next case a single new entry, so no data carries over.
    auto entries = drain();
    ASSERT_EQ(entries.size(), 1u) << c.text;
    EXPECT_EQ(entries[0].data, c.expect) << c.text;
  }
}

TEST_F(ErrPrint, AddErrorTextOnAnEmptyQueueRecordsAnEntryOfItsOwn) {
  ERR_add_error_txt(":", "detail");
  auto entries = drain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].code, 1ul << 23);  // ERR_LIB_NONE, reason 0
  EXPECT_EQ(entries[0].file, "");
  EXPECT_EQ(entries[0].line, 0);
  EXPECT_EQ(entries[0].func, "");
  EXPECT_EQ(entries[0].data, "detail");
}

TEST_F(ErrPrint, AddErrorTextToAFullEntryGoesToContinuationEntries) {
  raise_at(ERR_LIB_EVP, 42, "crypto/evp/e.c", 99, "EVP_f");
  // With 3990 characters stored only five more fit, too few for "; alpha", so the whole text moves
  // on. The new entry starts without the separator, as it has no text before it.
  const std::string filler(3990, 'f');
  ERR_add_error_data(1, filler.c_str());
  ERR_add_error_txt("; ", "alpha; beta; gamma");
  auto entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, filler);  // left as it was
  EXPECT_EQ(entries[1].data, "alpha; beta; gamma");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.code, (6ul << 23) | 42);
    EXPECT_EQ(e.file, "crypto/evp/e.c");
    EXPECT_EQ(e.line, 99);
    EXPECT_EQ(e.func, "EVP_f");
  }
}

TEST_F(ErrPrint, LongTextIsSplitIntoEntriesThatFitALine) {
  // Without a separator: cut at the limit.
  raise_at(ERR_LIB_BN, 1);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
  ERR_add_error_txt("", text.c_str());
  auto entries = drain();
  // 10000 characters split as 3995 + 3995 + 2010.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].data.size(), 3995u);
  EXPECT_EQ(entries[1].data.size(), 3995u);
  EXPECT_EQ(concat_data(entries), text);
  for (const Entry& e : entries) EXPECT_EQ(e.code, (3ul << 23) | 1);

  // With a separator: cut after a separator, never inside a word.
  raise_at(ERR_LIB_BN, 2);
  std::string words;
  for (int i = 0; i < 1500; ++i) words += (i ? "; " : "") + std::string("w") + std::to_string(i);
  ERR_add_error_txt("; ", words.c_str());
  entries = drain();
  // The words and separators come to 9388 characters, more than two entries of at most 3996 can
  // hold.
  ASSERT_GE(entries.size(), 3u);
  std::string joined;
  for (const Entry& e : entries) {
    EXPECT_LE(e.data.size(), 3996u);
    EXPECT_EQ(e.code, (3ul << 23) | 2);
    std::string piece = e.data;
    // A separator at the front is dropped before joining. The joined text can then match only if
    // the piece before the cut ends with that separator, so none is lost or doubled.
    if (piece.rfind("; ", 0) == 0) piece.erase(0, 2);
    ASSERT_FALSE(piece.empty());
    EXPECT_EQ(piece[0], 'w');
    joined += piece;
  }
  EXPECT_EQ(joined, words);
}

TEST_F(ErrPrint, OversizedPieceIsCutWhenANewEntryWouldNotHelp) {
  raise_at(ERR_LIB_BN, 3);
  const std::string piece(5000, 'p');
  // 5000 characters exceed even an empty entry, so moving the piece to a new one would still leave
  // it too long.
  ERR_add_error_txt("; ", (piece + "; tail").c_str());
  auto entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  // The cut part goes in with the separator before it, filling the entry to the limit.
  EXPECT_EQ(entries[0].data, "; " + piece.substr(0, 3996 - 2 - 1));
  // The first entry took 3993 characters of the piece after the two of the separator. The other
  // 1007 follow without a separator, since they continue the same piece, and the tail still fits
  // behind them.
  EXPECT_EQ(entries[1].data, piece.substr(3993) + "; tail");
}

}  // namespace
