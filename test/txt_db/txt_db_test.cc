// The text database: reading tab-separated rows (comments, escaped tabs, long lines, bad lines,
// a last line without a newline), writing them back, indexes and their clashes, inserting, and
// releasing everything.
#include "tessrel/txt_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "tessrel/crypto.h"

namespace tsrl::test::bio {
namespace {

class TxtDb : public BioTest {
 protected:
  // Reads text through a read-only memory BIO.
  static TXT_DB* read(const std::string& text, int num) {
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    TXT_DB* db = TXT_DB_read(in, num);
    BIO_free(in);
    return db;
  }
  static std::vector<std::vector<std::string>> rows(const TXT_DB* db) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < TESSREL_sk_num(db->data); ++i) {
      auto* row = static_cast<char**>(TESSREL_sk_value(db->data, i));
      std::vector<std::string> fields;
      for (int j = 0; j < db->num_fields; ++j) fields.push_back(row[j] ? row[j] : "<null>");
      out.push_back(fields);
    }
    return out;
  }
  static char** row_at(const TXT_DB* db, int i) {
    return static_cast<char**>(TESSREL_sk_value(db->data, i));
  }
  // A row built the way callers hand rows in: every field its own allocation, last pointer null.
  static char** make_row(const std::vector<const char*>& fields) {
    auto** row =
        static_cast<char**>(CRYPTO_malloc((fields.size() + 1) * sizeof(char*), __FILE__, __LINE__));
    for (size_t i = 0; i < fields.size(); ++i) {
      const size_t n = std::strlen(fields[i]) + 1;
      row[i] = static_cast<char*>(CRYPTO_malloc(n, __FILE__, __LINE__));
      std::memcpy(row[i], fields[i], n);
    }
    row[fields.size()] = nullptr;
    return row;
  }
  static void free_row(char** row, size_t n) {
    for (size_t i = 0; i < n; ++i) CRYPTO_free(row[i], __FILE__, __LINE__);
    CRYPTO_free(row, __FILE__, __LINE__);
  }
};

using Rows = std::vector<std::vector<std::string>>;

template <int F>
unsigned long hash_field(const void* row) {
  return TESSREL_LH_strhash(static_cast<char* const*>(row)[F]);
}
template <int F>
int cmp_field(const void* a, const void* b) {
  return std::strcmp(static_cast<char* const*>(a)[F], static_cast<char* const*>(b)[F]);
}
int not_skipped(char** row) { return std::strcmp(row[1], "skip") != 0; }

TEST_F(TxtDb, ReadsRowsAndSkipsComments) {
  TXT_DB* db = read("# a comment\na\tb\nc\td\n", 2);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->num_fields, 2);
  EXPECT_EQ(db->error, DB_ERROR_OK);
  EXPECT_EQ(rows(db), Rows({{"a", "b"}, {"c", "d"}}));
  // A row read from a stream is one block; its last pointer lies just past the final text.
  char** r = row_at(db, 0);
  EXPECT_EQ(r[2], r[1] + 2);
  TXT_DB_free(db);
}

TEST_F(TxtDb, LineParsing) {
  struct Case {
    std::string text;
    int num;
    bool ok;
    Rows rows;
  };
  const Case cases[] = {
      {"x\\\ty\tz\n", 2, true, {{"x\ty", "z"}}},    // backslash-tab is a tab in the field
      {"a\\b\tc\\\n", 2, true, {{"a\\b", "c\\"}}},  // other backslashes stay
      {"a\\\\\tb\n", 1, true, {{"a\\\tb"}}},        // the tab follows a backslash
      {"\tb\n", 2, true, {{"", "b"}}},
      {"a\t\n", 2, true, {{"a", ""}}},
      {"solo\n", 1, true, {{"solo"}}},
      {"", 2, true, {}},
      {"a\tb\nc\td", 2, true, {{"a", "b"}}},  // a last line without newline is dropped
      {"a\tb\n#\tnot\tcounted\n", 2, true, {{"a", "b"}}},
      {"a\tb\tc\n", 2, false, {}},  // three fields in a two-field table
      {"a\n", 2, false, {}},
      {"a\tb\n\n", 2, false, {}},  // an empty line is one empty field
      {"ok\tok\nbad\n", 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" with " << c.num << " fields");
    const size_t live = AllocTracker::live();
    TXT_DB* db = read(c.text, c.num);
    EXPECT_EQ(db != nullptr, c.ok);
    if (db) {
      EXPECT_EQ(rows(db), c.rows);
      TXT_DB_free(db);
    }
    EXPECT_EQ(AllocTracker::live(), live);
  }
}

TEST_F(TxtDb, LongLinesAndLongComments) {
  const std::string f1(1500, 'p');
  const std::string f2(3000, 'q');
  const std::string comment = "#" + std::string(1200, 'c') + "\tx\ty\tz\n";
  TXT_DB* db = read(comment + f1 + "\t" + f2 + "\nshort\tline\n", 2);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(rows(db), Rows({{f1, f2}, {"short", "line"}}));
  TXT_DB_free(db);
}

TEST_F(TxtDb, FieldCountsBelowOneAreRefused) {
  EXPECT_EQ(read("a\n", 0), nullptr);
  EXPECT_EQ(read("", -1), nullptr);
}

TEST_F(TxtDb, WriteEscapesTabsAndReadsBack) {
  TXT_DB* db = read("plain\tx\n", 2);
  ASSERT_NE(db, nullptr);
  char** row = make_row({"tab\there", "two\t\ttabs"});
  ASSERT_EQ(TXT_DB_insert(db, row), 1);
  BIO* out = BIO_new(BIO_s_mem());
  const std::string want = "plain\tx\ntab\\\there\ttwo\\\t\\\ttabs\n";
  EXPECT_EQ(TXT_DB_write(out, db), static_cast<long>(want.size()));
  EXPECT_EQ(pending_text(out), want);
  const std::string written = pending_text(out);
  TXT_DB* back = read(written, 2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rows(back), rows(db));
  TXT_DB_free(back);

  // A null field writes nothing.
  char** holey = row_at(db, 0);
  char* saved = holey[1];
  holey[1] = nullptr;
  BIO_ctrl(out, BIO_CTRL_RESET, 0, nullptr);
  EXPECT_GT(TXT_DB_write(out, db), 0);
  EXPECT_EQ(pending_text(out).substr(0, 7), "plain\t\n");
  holey[1] = saved;

  // A short write fails the whole write.
  static const char kRo[] = "";
  BIO* ro = BIO_new_mem_buf(kRo, 0);
  EXPECT_EQ(TXT_DB_write(ro, db), -1);
  ERR_clear_error();
  BIO_free(ro);
  BIO_free(out);
  TXT_DB_free(db);
}

TEST_F(TxtDb, Indexes) {
  TXT_DB* db = read("k1\tred\nk2\tblue\nk3\tred\nk4\tskip\nk5\tskip\n", 2);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(TXT_DB_create_index(db, 0, nullptr, hash_field<0>, cmp_field<0>), 1);
  char* probe_fields[3] = {const_cast<char*>("k3"), const_cast<char*>("?"), nullptr};
  EXPECT_EQ(TXT_DB_get_by_index(db, 0, probe_fields), row_at(db, 2));
  EXPECT_EQ(db->error, DB_ERROR_OK);
  probe_fields[0] = const_cast<char*>("k9");
  EXPECT_EQ(TXT_DB_get_by_index(db, 0, probe_fields), nullptr);
  EXPECT_EQ(db->error, DB_ERROR_OK);

  // Repeated values clash, naming the earlier row and the one that clashed.
  EXPECT_EQ(TXT_DB_create_index(db, 1, nullptr, hash_field<1>, cmp_field<1>), 0);
  EXPECT_EQ(db->error, DB_ERROR_INDEX_CLASH);
  EXPECT_EQ(db->clash_a, 0);
  EXPECT_EQ(db->clash_b, 2);
  EXPECT_EQ(TXT_DB_get_by_index(db, 1, probe_fields), nullptr);
  EXPECT_EQ(db->error, DB_ERROR_NO_INDEX);

  for (int bad : {2, -1, 99}) {
    SCOPED_TRACE(bad);
    db->error = 0;
    EXPECT_EQ(TXT_DB_create_index(db, bad, nullptr, hash_field<0>, cmp_field<0>), 0);
    EXPECT_EQ(db->error, DB_ERROR_INDEX_OUT_OF_RANGE);
    db->error = 0;
    EXPECT_EQ(TXT_DB_get_by_index(db, bad, probe_fields), nullptr);
    EXPECT_EQ(db->error, DB_ERROR_INDEX_OUT_OF_RANGE);
  }

  // Drop the second "red" and filter the "skip" rows out: the index then builds.
  CRYPTO_free(TESSREL_sk_delete(db->data, 2), __FILE__, __LINE__);
  EXPECT_EQ(TXT_DB_create_index(db, 1, not_skipped, hash_field<1>, cmp_field<1>), 1);
  char* by_colour[3] = {const_cast<char*>("?"), const_cast<char*>("blue"), nullptr};
  EXPECT_EQ(TXT_DB_get_by_index(db, 1, by_colour), row_at(db, 1));
  by_colour[1] = const_cast<char*>("skip");
  EXPECT_EQ(TXT_DB_get_by_index(db, 1, by_colour), nullptr);
  TXT_DB_free(db);
}

TEST_F(TxtDb, InsertChecksEveryIndexFirst) {
  TXT_DB* db = read("k1\tred\nk2\tblue\n", 2);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(TXT_DB_create_index(db, 0, nullptr, hash_field<0>, cmp_field<0>), 1);
  ASSERT_EQ(TXT_DB_create_index(db, 1, not_skipped, hash_field<1>, cmp_field<1>), 1);

  char** fresh = make_row({"k3", "green"});
  EXPECT_EQ(TXT_DB_insert(db, fresh), 1);
  EXPECT_EQ(db->error, DB_ERROR_OK);
  EXPECT_EQ(TESSREL_sk_num(db->data), 3);
  EXPECT_EQ(TXT_DB_get_by_index(db, 0, fresh), fresh);
  EXPECT_EQ(TXT_DB_get_by_index(db, 1, fresh), fresh);

  // A clash in the second index: nothing is added anywhere.
  char** clash = make_row({"k4", "blue"});
  EXPECT_EQ(TXT_DB_insert(db, clash), 0);
  EXPECT_EQ(db->error, DB_ERROR_INDEX_CLASH);
  EXPECT_EQ(db->clash_a, 1);
  EXPECT_EQ(db->clash_row, row_at(db, 1));
  EXPECT_EQ(TXT_DB_get_by_index(db, 0, clash), nullptr);
  EXPECT_EQ(TESSREL_sk_num(db->data), 3);
  free_row(clash, 2);

  // Filtered rows are stored but not indexed in the filtered field, so they never clash there.
  EXPECT_EQ(TXT_DB_insert(db, make_row({"k5", "skip"})), 1);
  EXPECT_EQ(TXT_DB_insert(db, make_row({"k6", "skip"})), 1);
  EXPECT_EQ(TESSREL_sk_num(db->data), 5);

  // When an index cannot take the row, it is taken out of those that did.
  char** unlucky = make_row({"k7", "violet"});
  AllocTracker::fail_after(1);  // the first index's node is made, the second's is not
  EXPECT_EQ(TXT_DB_insert(db, unlucky), 0);
  AllocTracker::fail_after(-1);
  ERR_clear_error();
  EXPECT_EQ(db->error, DB_ERROR_MALLOC);
  EXPECT_EQ(TXT_DB_get_by_index(db, 0, unlucky), nullptr);
  EXPECT_EQ(TXT_DB_get_by_index(db, 1, unlucky), nullptr);
  EXPECT_EQ(TESSREL_sk_num(db->data), 5);
  free_row(unlucky, 2);
  TXT_DB_free(db);  // frees the inserted rows with all their fields
}

TEST_F(TxtDb, FreeReleasesFieldsPutIntoReadRows) {
  const size_t live = AllocTracker::live();
  TXT_DB* db = read("a\tb\nc\td\n", 2);
  ASSERT_NE(db, nullptr);
  char** r = row_at(db, 1);
  r[0] = static_cast<char*>(CRYPTO_malloc(8, __FILE__, __LINE__));
  std::strcpy(r[0], "mine");
  ASSERT_EQ(TXT_DB_create_index(db, 0, nullptr, hash_field<0>, cmp_field<0>), 1);
  TXT_DB_insert(db, make_row({"e", "f"}));
  TXT_DB_free(db);
  TXT_DB_free(nullptr);
  EXPECT_EQ(AllocTracker::live(), live);
}

TEST_F(TxtDb, FailedReadsLeaveNothing) {
  const std::string text = "# c\nalpha\tbeta\n" + std::string(700, 'g') + "\tgamma\ndelta\tx\n";
  TXT_DB* db = nullptr;
  long n = 0;
  for (; n < 40 && db == nullptr; ++n) {
    SCOPED_TRACE(n);
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    const size_t live = AllocTracker::live();
    AllocTracker::fail_after(n);
    db = TXT_DB_read(in, 2);
    AllocTracker::fail_after(-1);
    ERR_clear_error();
    if (db == nullptr) {
      EXPECT_EQ(AllocTracker::live(), live);
    }
    BIO_free(in);
  }
  ASSERT_NE(db, nullptr);
  EXPECT_GT(n, 5);
  EXPECT_EQ(TESSREL_sk_num(db->data), 3);
  TXT_DB_free(db);
}

}  // namespace
}  // namespace tsrl::test::bio
