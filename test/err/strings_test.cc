// The string table, the reason tables, their loaders and the text form of a code.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "err_test_util.h"
#include "host/fake.h"
#include "host/loader.h"
#include "internal/err.h"
#include "support/opener_fixture.h"
#include "tessrel/o_str.h"

namespace {

// Checks the error library's text lookups by packing a library and a reason into a code and
// comparing the text returned with rows read from the data files or typed in by hand. The
// fixture's tests begin with the tables filled, while the two plain tests make their own opener,
// to watch the first load and a failed set-up. A loader does nothing while the first row of its
// table is registered, so tests that remove rows must take that one away before a reload restores
// the others. Registered rows, allotted library numbers and the shared text buffer belong to one
// opener.
class ErrStrings : public tsrl::test::ErrTest {
 protected:
  void SetUp() override {
    ErrTest::SetUp();
    ERR_clear_error();  // the first state of the opener loads every table
  }
};

struct Row {
  // In the rows of libraries.inc this is a library number, not a reason.
  unsigned long reason;
  // Kept unshifted, as the file has it; a user of the row moves it up by 18 bits to build a code.
  // It is 0 for rows that carry one number.
  unsigned long rflags;
  std::string text;
};

// Reads one of the committed data files of rows {reason, "text"} or {reason, flags, "text"}.
// The library rows come from their data files through the generator; the library names and the
// common reasons are the error library's own rows.
std::vector<Row> read_rows(const std::string& name) {
  // The error library's own two files are read from the source tree, the others from the generated
  // directory of the build tree.
  const bool own = name == "libraries.inc" || name == "common.inc";
  std::ifstream in(own ? std::string(TESSREL_SOURCE_DIR) + "/crypto/err/reasons/" + name
                       : std::string(TESSREL_BINARY_DIR) + "/generated/reasons/" + name);
  // A file that cannot be opened is reported but does not stop the test: the result is then empty,
  // so a caller must check for that before it touches the first row.
  EXPECT_TRUE(in) << name;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) == 0) continue;  // the generator's note
    size_t quote = line.find('"');
    unsigned long numbers[2] = {0, 0};
    int count = 0;
    // The length test comes first because the end of the line is compared at size() - 3, which
    // would wrap round on a very short line. A blank line fails here too and is reported as a bad
    // row.
    bool ok = line.size() > 6 && line[0] == '{' && quote != std::string::npos &&
              line.compare(line.size() - 3, 3, "\"},") == 0;
    // Walks the numbers before the first quote, each of which must be followed by a comma and a
    // space. For {256, 3, "text"}, it reads 256 at 1, steps to 6, reads 3 and lands on the quote
    // at 9, which ends the loop with a count of 2. A third number or any other character clears
    // ok.
    for (size_t at = 1; ok && at < quote;) {
      size_t used = 0;
      ok = count < 2 && std::isdigit(static_cast<unsigned char>(line[at]));
      if (ok) numbers[count++] = std::stoul(line.substr(at), &used);
      at += used;
      ok = ok && line.compare(at, 2, ", ") == 0;
      at += 2;
    }
    if (!ok || count == 0) {
      ADD_FAILURE() << name << ": " << line;
      continue;
    }
    // Keeps what lies between the first quote and the closing three characters. For {100, "ab"},
    // the size is 12 and the quote is at 6, so 12 - 3 - 6 - 1 = 2 characters are taken. Escapes
    // are not decoded: a backslash would stay in the text.
    rows.push_back(Row{numbers[0], count == 2 ? numbers[1] : 0,
                       line.substr(quote + 1, line.size() - 3 - quote - 1)});
  }
  return rows;
}

// The buffer starts full of a non-zero byte, so the returned string ends early only where the
// library wrote a terminator. A missing terminator would show up as trailing 0x7f characters.
std::string text_of(unsigned long e, size_t len = 256) {
  std::string buf(len, '\x7f');
  ERR_error_string_n(e, buf.data(), len);
  return buf.c_str();
}

// Matches the size of each listed table, its first reason and the text of its rows with what the
// library answers. The first reason matters because the loader looks that one up to decide whether
// its table is already registered.
TEST_F(ErrStrings, ReasonTablesHaveTheirRowsAndProbeWithTheFirst) {
  struct Table {
    const char* file;
    int lib;
    size_t rows;
    unsigned long probe;
  };
  const Table tables[] = {
      {"crypto.inc", ERR_LIB_CRYPTO, 31, 117}, {"bio.inc", ERR_LIB_BIO, 46, 100},
      {"conf.inc", ERR_LIB_CONF, 27, 110},     {"ui.inc", ERR_LIB_UI, 13, 104},
      {"prov.inc", ERR_LIB_PROV, 137, 184},    {"prop.inc", ERR_LIB_PROP, 11, 100},
      {"dso.inc", ERR_LIB_DSO, 16, 100},       {"async.inc", ERR_LIB_ASYNC, 4, 101},
      {"http.inc", ERR_LIB_HTTP, 31, 108},     {"engine.inc", ERR_LIB_ENGINE, 35, 100},
      {"comp.inc", ERR_LIB_COMP, 10, 102},     {"x509.inc", ERR_LIB_X509, 45, 110},
  };
  for (const Table& t : tables) {
    auto rows = read_rows(t.file);
    EXPECT_EQ(rows.size(), t.rows) << t.file;
    // Must stop the test here, since the next line reads the first row.
    ASSERT_FALSE(rows.empty()) << t.file;
    EXPECT_EQ(rows[0].reason, t.probe) << t.file;
    for (const Row& r : rows) {
      EXPECT_EQ(r.rflags, 0u) << t.file;
      const char* s = ERR_reason_error_string(ERR_PACK(t.lib, 0, r.reason));
      // Must be an assertion that stops the test: the next line builds a string comparison from
      // this pointer, which a null would break.
      ASSERT_NE(s, nullptr) << t.file << " " << r.reason;
      EXPECT_EQ(s, r.text) << t.file << " " << r.reason;
    }
  }
  // A few rows typed in by hand, independent of the files.
  struct Known {
    int lib;
    int reason;
    const char* text;
  };
  for (Known k :
       {Known{ERR_LIB_CRYPTO, 114, "too many records"},
        Known{ERR_LIB_CRYPTO, 132, "too many names"}, Known{ERR_LIB_BIO, 150, "port mismatch"},
        Known{ERR_LIB_CONF, 124, "tessrel conf references missing section"},
        Known{ERR_LIB_UI, 109, "sys$assign error"},
        Known{ERR_LIB_PROV, 244, "entropy source failed continuous tests"},
        Known{ERR_LIB_PROP, 110, "trailing characters"},
        Known{ERR_LIB_DSO, 108, "functionality not supported"},
        Known{ERR_LIB_ASYNC, 105, "init failed"},
        Known{ERR_LIB_HTTP, 130, "response too many hdrlines"},
        Known{ERR_LIB_ENGINE, 108, "'id' or 'name' missing"},
        Known{ERR_LIB_COMP, 99, "zlib deflate error"},
        Known{ERR_LIB_X509, 114, "can't check dh key"},
        Known{ERR_LIB_X509, 145, "unsupported version"}}) {
    const char* s = ERR_reason_error_string(ERR_PACK(k.lib, 0, k.reason));
    EXPECT_STREQ(s, k.text) << k.lib << " " << k.reason;
  }
  // Neither a number absent from a library's table nor a library without a table yields a text.
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 999)), nullptr);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BUF, 0, 100)), nullptr);
}

TEST_F(ErrStrings, LibraryNamesAndCommonReasons) {
  auto libs = read_rows("libraries.inc");
  EXPECT_EQ(libs.size(), 43u);  // every library of the list but 0, 41, 55 and 128
  for (const Row& r : libs) {
    EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(r.reason, 0, 0)), r.text.c_str()) << r.reason;
    // The name depends on the library bits alone, so a reason in the code changes nothing.
    EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(r.reason, 0, 123)), r.text.c_str()) << r.reason;
  }
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 0)), "common libvault routines");
  // With the top bit set the code is a system error, and the name is the same whatever the low
  // bits hold.
  EXPECT_STREQ(ERR_lib_error_string(0x80000002ul), "system library");
  // COMP and PROP have reason texts but no library name, which is why their codes print as lib(41)
  // and lib(55) in the text form.
  for (int lib : {0, 12, ERR_LIB_COMP, ERR_LIB_PROP, ERR_LIB_USER})
    EXPECT_EQ(ERR_lib_error_string(ERR_PACK(lib, 0, 0)), nullptr) << lib;

  auto common = read_rows("common.inc");
  EXPECT_EQ(common.size(), 39u);
  for (const Row& r : common) {
    EXPECT_TRUE(r.rflags == 2 || r.rflags == 3) << r.reason;
    // The flags sit above the reason's number: 256 with flags 3 becomes 0xC0100, the low part of
    // the code 0x78C0100 used throughout these tests.
    unsigned long reason = r.reason | (r.rflags << 18);
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(0, 0, reason)), r.text.c_str()) << r.reason;
    // Raised by any library, a common reason finds the text of library 0.
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_EVP, 0, reason)), r.text.c_str());
  }
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BIO, 0, ERR_R_MALLOC_FAILURE)),
               "malloc failure");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, ERR_R_PASSED_NULL_PARAMETER)),
               "passed a null parameter");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, ERR_R_EVP_LIB)), "EVP lib");
  EXPECT_EQ(ERR_reason_error_string(0x80000002ul), nullptr);  // system errors: never
  // Function names are not looked up from a code, even one whose library and reason are both
  // known.
  EXPECT_EQ(ERR_func_error_string(0x78C0100ul), nullptr);
}

// Uses no fixture, because the fixture's set-up would have loaded the tables already. The lookup
// before the raise must come back empty: reading a text does not load anything, only the first use
// of the error state does.
TEST(ErrStringsFirstUse, TablesArriveWithTheFirstErrorState) {
  tsrl::test::ErrOpener op;
  tsrl::frame::DataBaseGuard guard(op.data());
  EXPECT_EQ(ERR_reason_error_string(0x78C0100ul), nullptr);  // the table exists, still empty
  tsrl::test::raise_at(ERR_LIB_CRYPTO, 102);
  EXPECT_STREQ(ERR_reason_error_string(0x78C0100ul), "malloc failure");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_PROV, 0, 184)),
               "additional input too long");
  // Nothing the loading did reached the queue.
  EXPECT_EQ(tsrl::test::codes(tsrl::test::drain()),
            std::vector<unsigned long>{ERR_PACK(ERR_LIB_CRYPTO, 0, 102)});
}

TEST_F(ErrStrings, TextForm) {
  char sys2[256];
  // The expected text of system error 2 is taken from the platform at run time, as its wording
  // differs between systems.
  ASSERT_EQ(TESSREL_strerror_r(2, sys2, sizeof(sys2)), 1);
  ASSERT_NE(sys2[0], '\0');
  struct Case {
    unsigned long code;
    std::string text;
  };
  // Each code prints as eight upper-case hex digits, then library, function and reason. Library 15
  // shifted by 23 is 0x7800000, and with reason 0xC0100 that gives 078C0100. A part without a text
  // falls back to its number in brackets on its own, so lib(41) can stand beside a known reason.
  const Case cases[] = {
      {0x78C0100, "error:078C0100:common libvault routines::malloc failure"},
      {ERR_PACK(ERR_LIB_COMP, 0, 101), "error:14800065:lib(41)::zlib not supported"},
      {ERR_PACK(ERR_LIB_CRYPTO, 0, 150), "error:07800096:common libvault routines::reason(150)"},
      // The flags stay in the code and leave the unknown reason's number.
      {ERR_PACK(ERR_LIB_CRYPTO, 0, 0xC0096),
       "error:078C0096:common libvault routines::reason(150)"},
      {ERR_PACK(99, 0, 5), "error:31800005:lib(99)::reason(5)"},
      {ERR_PACK(ERR_LIB_BIO, 0, ERR_R_PASSED_NULL_PARAMETER),
       "error:100C0102:BIO routines::passed a null parameter"},
      {ERR_PACK(ERR_LIB_PROP, 0, 106), "error:1B80006A:lib(55)::no matching string delimiter"},
      {0x80000002, std::string("error:80000002:system library::") + sys2},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.code), c.text) << std::hex << c.code;

  // A function name goes between library and reason.
  char buf[256];
  // The public call leaves this field empty, which is the double colon in the cases above.
  tsrl_err_string_int(0x78C0100, "CRYPTO_malloc", buf, sizeof(buf));
  EXPECT_STREQ(buf, "error:078C0100:common libvault routines:CRYPTO_malloc:malloc failure");
}

// The full text has 55 characters and needs 56 bytes with its terminator. A result that exactly
// fills the buffer cannot be told from a cut one, so 56 bytes still give the short form and 57 are
// the least that give the full one.
TEST_F(ErrStrings, TextFormThatFillsTheBufferFallsBackToTheShortForm) {
  const std::string full = "error:078C0100:common libvault routines::malloc failure";
  // The short form lists the code, library, function and reason in plain hex: 0x78C0100 splits
  // into f, 0 and c0100.
  EXPECT_EQ(text_of(0x78C0100, 24), "err:78c0100:f:0:c0100");
  EXPECT_EQ(text_of(0x78C0100, full.size() + 1), "err:78c0100:f:0:c0100");  // exactly full
  EXPECT_EQ(text_of(0x78C0100, full.size() + 2), full);
  EXPECT_EQ(text_of(0x78C0100, 1), "");

  char untouched[4] = {'a', 'b', 'c', '\0'};
  // With a length of 0 not even a terminator may be written.
  ERR_error_string_n(0x78C0100, untouched, 0);
  EXPECT_STREQ(untouched, "abc");
}

TEST_F(ErrStrings, ErrorStringUsesTheOpenersBufferWhenGivenNone) {
  char* first = ERR_error_string(0x78C0100, nullptr);
  EXPECT_STREQ(first, "error:078C0100:common libvault routines::malloc failure");
  char* second = ERR_error_string(ERR_PACK(ERR_LIB_BIO, 0, 100), nullptr);
  EXPECT_EQ(first, second);  // overwritten by the next call
  EXPECT_STREQ(second, "error:10000064:BIO routines::accept error");
  char mine[256];
  EXPECT_EQ(ERR_error_string(0x78C0100, mine), mine);
  EXPECT_STREQ(mine, "error:078C0100:common libvault routines::malloc failure");

  tsrl::test::ErrOpener other;
  tsrl::frame::DataBaseGuard guard(other.data());
  // Compares addresses, not texts: the same code gives the same string in both openers, so only
  // the pointer can show that the buffers differ.
  EXPECT_NE(ERR_error_string(0x78C0100, nullptr), first);  // each opener has its own
}

TEST_F(ErrStrings, LoadersRegisterOnlyWhenTheirFirstRowIsMissing) {
  // Rows are removed by code alone, so the text "x" need not match the registered one. The row
  // with code 0 ends the list.
  ERR_STRING_DATA r102[] = {{ERR_PACK(ERR_LIB_CRYPTO, 0, 102), "x"}, {0, nullptr}};
  ERR_STRING_DATA r117[] = {{ERR_PACK(ERR_LIB_CRYPTO, 0, 117), "x"}, {0, nullptr}};
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_CRYPTO, r102), 1);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 102)), nullptr);
  EXPECT_EQ(tsrl_err_load_CRYPTO_strings(), 1);  // its first row is there: registers nothing
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 102)), nullptr);
  // Now the row the loader probes for is gone, so the next load registers the whole table again
  // and brings 102 back with it.
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_CRYPTO, r117), 1);
  EXPECT_EQ(ERR_load_CRYPTO_strings(), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 102)), "illegal hex digit");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, 117)), "bad algorithm name");

  // The BIO table's reason 150 is one row of the string table: one removal takes it away.
  ERR_STRING_DATA r150[] = {{ERR_PACK(ERR_LIB_BIO, 0, 150), "x"}, {0, nullptr}};
  ERR_STRING_DATA r100[] = {{ERR_PACK(ERR_LIB_BIO, 0, 100), "x"}, {0, nullptr}};
  // Reason 100 is still registered at this point, so this load adds nothing and the removal below
  // acts on the original rows.
  EXPECT_EQ(ERR_load_BIO_strings(), 1);
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_BIO, r150), 1);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BIO, 0, 150)), nullptr);
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_BIO, r100), 1);
  EXPECT_EQ(ERR_load_BIO_strings(), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BIO, 0, 150)), "port mismatch");

  // Every loader answers 1, the ones without a table included.
  for (int (*load)() :
       {ERR_load_ERR_strings, ERR_load_ASYNC_strings, ERR_load_BIO_strings, ERR_load_BUF_strings,
        ERR_load_COMP_strings, ERR_load_CONF_strings, ERR_load_CRYPTO_strings,
        ERR_load_ENGINE_strings, ERR_load_UI_strings, ERR_load_KDF_strings,
        tsrl_err_load_DSO_strings, tsrl_err_load_HTTP_strings, tsrl_err_load_PROP_strings,
        tsrl_err_load_PROV_strings, tsrl_err_load_crypto_strings})
    EXPECT_EQ(load(), 1);
}

// The X509 loader, called through its slot, probes with reason 110, the first of its table.
TEST_F(ErrStrings, X509LoaderThroughItsSlotProbesWithItsFirstReason) {
  constexpr uint32_t kErrLoadX509Strings = 2016;
  host::Interface* a = opener().main();
  // The slot must be filled before it is called through below.
  ASSERT_NE(a->vectors[kErrLoadX509Strings], nullptr);
  ERR_STRING_DATA r110[] = {{ERR_PACK(ERR_LIB_X509, 0, 110), "x"}, {0, nullptr}};
  ERR_STRING_DATA r134[] = {{ERR_PACK(ERR_LIB_X509, 0, 134), "x"}, {0, nullptr}};
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_X509, r134), 1);
  EXPECT_EQ(host::call_slot<int>(a, kErrLoadX509Strings), 1);  // 110 is there: nothing loaded
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, 134)), nullptr);
  EXPECT_EQ(ERR_unload_strings(ERR_LIB_X509, r110), 1);
  EXPECT_EQ(host::call_slot<int>(a, kErrLoadX509Strings), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, 110)), "akid mismatch");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, 134)), "name too long");
  // A reason that is not in the table stays unknown after the reload.
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, 102)), nullptr);
  EXPECT_EQ(ERR_load_X509_strings(), 1);
}

TEST_F(ErrStrings, ApplicationTablesAndLibraryNumbers) {
  ERR_STRING_DATA table[] = {{100, "first reason"}, {101, "second reason"}, {0, nullptr}};
  // Adds the library to each code by writing to the caller's rows, so the table cannot be const:
  // 100 becomes 0x64000000 + 100.
  EXPECT_EQ(ERR_load_strings(200, table), 1);
  EXPECT_EQ(table[0].error, (200ul << 23) | 100);  // changed in place
  EXPECT_EQ(table[1].error, (200ul << 23) | 101);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(200, 0, 100)), "first reason");
  EXPECT_EQ(text_of(ERR_PACK(200, 0, 101)), "error:64000065:lib(200)::second reason");

  // A row with a registered code replaces it.
  static const ERR_STRING_DATA replacement[] = {{(200ul << 23) | 100, "replaced"}, {0, nullptr}};
  // The const form cannot fill in the library, so its rows must carry the packed code already.
  EXPECT_EQ(ERR_load_strings_const(replacement), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(200, 0, 100)), "replaced");
  // Works because the load left packed codes in the table. It also removes the replaced row, whose
  // text is no longer the one in this table.
  EXPECT_EQ(ERR_unload_strings(200, table), 1);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(200, 0, 100)), nullptr);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(200, 0, 101)), nullptr);

  EXPECT_EQ(ERR_get_next_error_library(), 128);
  EXPECT_EQ(ERR_get_next_error_library(), 129);
  tsrl::test::ErrOpener other;
  tsrl::frame::DataBaseGuard guard(other.data());
  EXPECT_EQ(ERR_get_next_error_library(), 128);  // numbered per opener
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(200, 0, 100)), nullptr);
  // Numbers end with the 8-bit library field: none past 255 would alias a built-in library.
  for (int lib = 129; lib <= 255; ++lib) ASSERT_EQ(ERR_get_next_error_library(), lib);
  // Asked twice, to show that running out is lasting and the counter does not start over.
  EXPECT_EQ(ERR_get_next_error_library(), 0);
  EXPECT_EQ(ERR_get_next_error_library(), 0);
}

// When the lock for the strings cannot be made, loading, removing and numbering answer 0 and
// lookups answer null, while raising and reading errors go on as usual. The failure has to be
// armed before the first string call, since that call attempts the set-up.
TEST(ErrStringsSetUp, WithoutATableLookupsFailAndTextFallsBack) {
  tsrl::test::ErrOpener op;
  tsrl::frame::DataBaseGuard guard(op.data());
  host::fake::fail_mutex_after(0);  // the string lock cannot be made
  static const ERR_STRING_DATA table[] = {{(200ul << 23) | 1, "never"}, {0, nullptr}};
  EXPECT_EQ(ERR_load_strings_const(table), 0);
  // Mutexes can be made again from here on, so the next 0 comes from the remembered result and not
  // from a new failure.
  host::fake::fail_mutex_after(-1);
  EXPECT_EQ(ERR_load_strings_const(table), 0);  // the failure is remembered
  EXPECT_EQ(ERR_get_next_error_library(), 0);
  EXPECT_EQ(ERR_unload_strings(200, const_cast<ERR_STRING_DATA*>(table)), 0);
  EXPECT_EQ(tsrl_err_load_ERR_strings(), 0);
  EXPECT_EQ(tsrl_err_load_crypto_strings(), 0);
  EXPECT_EQ(ERR_lib_error_string(0x78C0100ul), nullptr);
  // Both parts fall back to numbers: 0x78C0100 holds library 15 and, without its flags, reason
  // 0x100, which is 256.
  EXPECT_EQ(text_of(0x78C0100), "error:078C0100:lib(15)::reason(256)");
  // The queue itself still works.
  tsrl::test::raise_at(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
  EXPECT_EQ(ERR_get_error(), 0x78C0100ul);
  // The fake host's state is shared by the tests of the program, so it is put back before this one
  // ends.
  host::fake::reset();
}

}  // namespace
