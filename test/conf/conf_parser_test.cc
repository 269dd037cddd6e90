// The configuration parser and database: both syntaxes, sections, variables, includes, pragmas,
// quoting, escapes, continuation, the byte-order mark, errors with their line numbers, the dump,
// and the lookups and numbers of the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "conf_test_util.h"
#include "host/fake.h"
#include "support/bio_test_util.h"
#include "tessrel/err.h"

namespace tsrl::test::conf {
namespace {

// Feeds configuration text to NCONF objects, then checks the stored values, the queued errors and
// the reported line numbers. ok() hands back a loaded object for the lookups that follow, while
// fails() uses a fresh object per call and looks at the latest queued error. take_errors() empties
// the queue as it reads it, so a test that counts entries depends on earlier ones having been
// taken. ConfDatabase reuses these helpers for section, string and number lookups, some of them
// made with no configuration object at all.
class ConfParser : public ConfTest {
 protected:
  // Loads text with the default method, expecting success.
  ConfPtr ok(const std::string& text, CONF_METHOD* meth = nullptr) {
    ConfPtr c(NCONF_new(meth));
    EXPECT_NE(c.get(), nullptr);
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns ConfPtr. After a failed load the object still goes back
    // and the caller's checks run on it.
    EXPECT_EQ(load_text(c.get(), text), 1) << text;
    return c;
  }
  // Loads text expecting failure with this CONF reason (or library/reason when lib is given)
  // as the latest error, whose data ends in "line N".
  void fails(const std::string& text, int reason, long line, int lib = ERR_LIB_CONF) {
    ConfPtr c(NCONF_new(nullptr));
    // Starts at -1, which no case expects, so a load that never writes the line number cannot pass
    // by chance.
    long eline = -1;
    EXPECT_EQ(load_text(c.get(), text, &eline), 0) << text;
    EXPECT_EQ(eline, line) << text;
    auto errs = take_errors();
    // Guards the back() calls below against an empty vector. It leaves only this helper, so a
    // caller looping over cases goes on with the next one.
    ASSERT_FALSE(errs.empty()) << text;
    EXPECT_EQ(ERR_GET_LIB(errs.back().code), lib) << text;
    EXPECT_EQ(ERR_GET_REASON(errs.back().code), reason) << text;
    const std::string tail = "line " + std::to_string(line);
    const std::string& data = errs.back().data;
    // The size test comes first because the subtraction would wrap around for data shorter than
    // the tail. Only the end is compared, since some errors put other text before the line number.
    EXPECT_TRUE(data.size() >= tail.size() &&
                data.compare(data.size() - tail.size(), tail.size(), tail) == 0)
        << data;
    EXPECT_EQ(c.get()->data, nullptr) << "a failed first load keeps nothing";
  }
};

TEST_F(ConfParser, DefaultSyntaxQuotesEscapesAndComments) {
  auto c =
      ok("a = \"x\\\"y\" 'p#q' # comment\n"
         "b = one\\ntwo\\t\\r\\b\\z\n"
         "c = `back`tick\n"
         "d=   spaced out   \n"
         "  # whole comment line\n"
         "e = x\\#y\n");
  // Two quoted runs and the blank between them form one value. The quotes around them go, the
  // escaped one stays, and the # inside single quotes is data, while the bare # starts the
  // comment.
  EXPECT_EQ(get(c.get(), nullptr, "a"), "x\"y p#q");
  // The parser sees a backslash and a letter here, not a control character. It turns n, t, r and b
  // into control characters; z has no such meaning and just loses its backslash.
  EXPECT_EQ(get(c.get(), nullptr, "b"), "one\ntwo\t\r\bz");
  // The backtick quotes as well, and a quoted run may touch plain text without a gap.
  EXPECT_EQ(get(c.get(), nullptr, "c"), "backtick");
  EXPECT_EQ(get(c.get(), nullptr, "d"), "spaced out");
  EXPECT_EQ(get(c.get(), nullptr, "e"), "x#y");
}

TEST_F(ConfParser, Win32Syntax) {
  auto c =
      ok("a = \"say \"\"hi\"\"\" ; not a comment\n"
         "  ; a comment\n"
         "b = #hash 'single' back\\slash\n",
         NCONF_WIN32());
  // Inside quotes this syntax writes a quote by doubling it, and the semicolon there does not
  // start a comment.
  EXPECT_EQ(get(c.get(), nullptr, "a"), "say \"hi\" ; not a comment");
  // The default syntax's comment sign, single quotes and escape are ordinary characters here.
  EXPECT_EQ(get(c.get(), nullptr, "b"), "#hash 'single' back\\slash");
  EXPECT_STREQ(NCONF_WIN32()->name, "WIN32");
  EXPECT_STREQ(NCONF_default()->name, "Tessrel default");
}

TEST_F(ConfParser, SectionsAndSectionPrefixedNames) {
  auto c =
      ok("top = 1\n"
         "[ first ]\n"
         "x = in first\n"
         "[two  words ] trailing text ignored\n"
         "y = 2\n"
         "other::z = elsewhere\n"
         "[first]\n"
         "w = again\n");
  EXPECT_EQ(get(c.get(), "first", "x"), "in first");
  // A repeated header reopens its section instead of replacing it, so x from the first block and w
  // from the second are both found.
  EXPECT_EQ(get(c.get(), "first", "w"), "again");
  // Blanks are trimmed at the ends of a section name only; the two inner spaces belong to it and
  // the lookup must repeat them.
  EXPECT_EQ(get(c.get(), "two  words", "y"), "2");
  // The prefix sends z to a section that has no header of its own, although "two  words" is the
  // current section on that line.
  EXPECT_EQ(get(c.get(), "other", "z"), "elsewhere");
  EXPECT_EQ(get(c.get(), "first", "top"), "1") << "the default section backs every section";
  EXPECT_EQ(get(c.get(), nullptr, "x"), "<null>") << "no section: only the default one";
  TESSREL_STACK* names = NCONF_get_section_names(c.get());
  ASSERT_NE(names, nullptr);
  std::string all;
  for (int i = 0; i < TESSREL_sk_num(names); ++i)
    all += std::string(static_cast<const char*>(TESSREL_sk_value(names, i))) + "|";
  TESSREL_sk_free(names);
  // The names come sorted, not in order of appearance: "other" is created after "two  words" but
  // stands before it. "first" is listed once despite its two headers.
  EXPECT_EQ(all, "default|first|other|two  words|");
}

TEST_F(ConfParser, VariableExpansion) {
  host::fake::set_env("TSRL_CONF_TEST_VAR", "from-env");
  auto c =
      ok("base = /opt\n"
         "[s]\n"
         "dir = $base/lib\n"
         "b1 = ${base}x\n"
         "b2 = $(base)y\n"
         "own = mine\n"
         "q = $s::own+${s::own}\n"
         "e = $ENV::TSRL_CONF_TEST_VAR\n"
         "[ENV]\n"
         "TSRL_CONF_OVERRIDE = file\n"
         "[t]\n"
         "o = ${ENV::TSRL_CONF_OVERRIDE}\n"
         "lit = 'no $expansion' \\$x\n");
  // A name without braces ends at the first character that cannot belong to it, here the slash.
  // base is not in [s], so the default section supplies it.
  EXPECT_EQ(get(c.get(), "s", "dir"), "/opt/lib");
  // Without the braces the name would run on into "basex"; parentheses on the next line do the
  // same job.
  EXPECT_EQ(get(c.get(), "s", "b1"), "/optx");
  EXPECT_EQ(get(c.get(), "s", "b2"), "/opty");
  EXPECT_EQ(get(c.get(), "s", "q"), "mine+mine");
  // The file's [ENV] section comes only later, so this value can only come from the process
  // environment.
  EXPECT_EQ(get(c.get(), "s", "e"), "from-env");
  // Nothing in this test sets this variable in the environment, so the value shows that an [ENV]
  // section in the file answers the same kind of reference.
  EXPECT_EQ(get(c.get(), "t", "o"), "file");
  // Single quotes switch expansion off for a whole run, a backslash for one dollar sign.
  EXPECT_EQ(get(c.get(), "t", "lit"), "no $expansion $x");
  // The section "ENV" falls back to the environment in lookups too.
  EXPECT_EQ(get(c.get(), "ENV", "TSRL_CONF_TEST_VAR"), "from-env");
}

TEST_F(ConfParser, ErrorsCarryTheirLineNumbers) {
  struct Case {
    const char* text;
    int reason;
    long line;
  };
  const Case cases[] = {
      {"a=1\n[sect\n", CONF_R_MISSING_CLOSE_SQUARE_BRACKET, 2},
      {"[se(ct]\n", CONF_R_MISSING_CLOSE_SQUARE_BRACKET, 1},
      {"a=1\nb=2\nnovalue\n", CONF_R_MISSING_EQUAL_SIGN, 3},
      {"a = ${b\n", CONF_R_NO_CLOSE_BRACE, 1},
      {"a = $(b}\n", CONF_R_NO_CLOSE_BRACE, 1},
      {"\n\na = $nowhere\n", CONF_R_VARIABLE_HAS_NO_VALUE, 3},
      {"a = cost $ 5\n", CONF_R_VARIABLE_HAS_NO_VALUE, 1},
      {".pragma\n", CONF_R_MISSING_EQUAL_SIGN, 1},
      {".pragma dollarid\n", CONF_R_INVALID_PRAGMA, 1},
      {".pragma :on\n", CONF_R_INVALID_PRAGMA, 1},
      {".pragma dollarid:\n", CONF_R_INVALID_PRAGMA, 1},
      {".pragma dollarid:maybe\n", CONF_R_INVALID_PRAGMA, 1},
      {".pragma abspath:on\n.include rel.cnf\n", CONF_R_RELATIVE_PATH, 2},
      {".pragma abspath:true\n.include Varkel:rel.cnf\n", CONF_R_RELATIVE_PATH, 2},
  };
  for (const Case& k : cases) fails(k.text, k.reason, k.line);
}

TEST_F(ConfParser, MissingEqualSignShowsTheRest) {
  ConfPtr c(NCONF_new(nullptr));
  EXPECT_EQ(load_text(c.get(), "name rest of it\n"), 0);
  auto errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].data, "HERE-->rest of itline 1");
}

TEST_F(ConfParser, ContinuationAndLongLines) {
  const std::string long_value(1500, 'v');
  auto c =
      ok("a = one\\\ntwo\n"
         "b = ends\\\\\n"
         "# comment \\\nc = swallowed\n"
         "d = " +
         long_value +
         "\n"
         "e = last\\");
  // The backslash and the line end both vanish and nothing takes their place, so the halves join
  // without a blank.
  EXPECT_EQ(get(c.get(), nullptr, "a"), "onetwo");
  // The line ends in two backslashes: the first escapes the second, so the line does not continue
  // and one backslash is stored.
  EXPECT_EQ(get(c.get(), nullptr, "b"), "ends\\");
  // Lines are joined before comments are removed, so the comment takes in the whole next line and
  // c is never defined.
  EXPECT_EQ(get(c.get(), nullptr, "c"), "<null>");
  // All 1500 bytes must come back, so a long line is neither cut nor split.
  EXPECT_EQ(get(c.get(), nullptr, "d"), long_value);
  // A backslash at the very end of the input has nothing to continue and is dropped.
  EXPECT_EQ(get(c.get(), nullptr, "e"), "last");
  // CR LF line ends count one line each.
  fails("a=1\r\nb=2\r\nbad\r\n", CONF_R_MISSING_EQUAL_SIGN, 3);
}

TEST_F(ConfParser, ByteOrderMarkOnlyAtTheStartOfTheLoad) {
  // The literal is split on purpose: a hex escape takes every hex digit that follows, so an "a"
  // right after \xBF would become part of it.
  auto c =
      ok("\xEF\xBB\xBF"
         "a = 1\n");
  EXPECT_EQ(get(c.get(), nullptr, "a"), "1");
  // In an included file the same bytes stay, and no name may start with them.
  write_file("bom.cnf",
             "\xEF\xBB\xBF"
             "b = 2\n");
  ConfPtr d(NCONF_new(nullptr));
  EXPECT_EQ(load_text(d.get(), "a = 1\n.include Varkel:bom.cnf\n"), 0);
  auto errs = take_errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_MISSING_EQUAL_SIGN);
  EXPECT_EQ(errs.back().data,
            "HERE-->\xEF\xBB\xBF"
            "b = 2line 3");
}

TEST_F(ConfParser, DollarIdPragma) {
  auto c =
      ok("x = 5\n"
         ".pragma = dollarid : on\n"
         "na$me = cost $5 and ${x}\n");
  EXPECT_EQ(get(c.get(), nullptr, "na$me"), "cost $5 and 5");
  EXPECT_EQ(c.get()->flag_dollarid, 1);
  auto d = ok(".pragma unknown:whatever\na = 1\n");
  EXPECT_EQ(get(d.get(), nullptr, "a"), "1");
}

TEST_F(ConfParser, ExpansionLengthLimit) {
  // "$v" is two bytes of a three-byte logical value: a value of 65535 bytes reaches exactly
  // 65536, one more byte is too long.
  for (size_t n : {size_t{65535}, size_t{65536}}) {
    host::fake::set_env("TSRL_CONF_BIG", std::string(n, 'x').c_str());
    ConfPtr c(NCONF_new(nullptr));
    const int r = load_text(c.get(), "a = $ENV::TSRL_CONF_BIG\n");
    // The two sizes sit on either side of the limit, so a check that is off by one fails in one of
    // the branches.
    if (n == 65535) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(get(c.get(), nullptr, "a").size(), n);
    } else {
      EXPECT_EQ(r, 0);
      auto errs = take_errors();
      ASSERT_FALSE(errs.empty());
      EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_VARIABLE_EXPANSION_TOO_LONG);
    }
  }
}

TEST_F(ConfParser, IncludesOfFilesAndDirectories) {
  write_file("inc1.cnf", "[inc]\nv = from include\n");
  make_dir("conf.d");
  write_file("conf.d/part.cnf", "dirval = 1\n");
  auto c =
      ok("a = 1\n"
         ".include Varkel:inc1.cnf\n"
         "b = after ${inc::v}\n"
         ".include = Varkel:conf.d\n"
         "c = 3\n");
  EXPECT_EQ(get(c.get(), "inc", "v"), "from include");
  // The included file leaves [inc] as the current section, so b lands there and not in the default
  // section where the include stands.
  EXPECT_EQ(get(c.get(), "inc", "b"), "after from include") << "the includer's section goes on";
  // The platform's directory listing yields nothing: a directory include adds nothing.
  EXPECT_EQ(get(c.get(), nullptr, "dirval"), "<null>");
  EXPECT_EQ(get(c.get(), "inc", "c"), "3");
  // The directory include is silent as well: it adds no values and queues no error.
  EXPECT_TRUE(take_errors().empty());
}

TEST_F(ConfParser, MissingIncludeIsQueuedNotFatal) {
  ConfPtr c(NCONF_new(nullptr));
  // The load succeeds and the lines after the include are still read, although the file does not
  // exist.
  EXPECT_EQ(load_text(c.get(), ".include Varkel:absent.cnf\nz = 1\n"), 1);
  EXPECT_EQ(get(c.get(), nullptr, "z"), "1");
  auto errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  // The entry comes from the system library and names the failed call and path, without the "line
  // N" of a syntax error.
  EXPECT_EQ(ERR_GET_LIB(errs[0].code), ERR_LIB_SYS);
  EXPECT_EQ(errs[0].data, "calling stat(Varkel:absent.cnf)");
}

TEST_F(ConfParser, IncludeDirectoryFromPragmaAndEnvironment) {
  make_dir("a");
  make_dir("b");
  write_file("a/x.cnf", "src = pragma\n");
  write_file("b/x.cnf", "src = environment\n");
  auto c = ok(".pragma includedir:Varkel:a\n.include x.cnf\n");
  EXPECT_EQ(get(c.get(), nullptr, "src"), "pragma");
  EXPECT_STREQ(c.get()->includedir, "Varkel:a");
  host::fake::set_env("TESSREL_CONF_INCLUDE", (root() + "/b/").c_str());
  auto d = ok(".pragma includedir:Varkel:a\n.include x.cnf\n");
  EXPECT_EQ(get(d.get(), nullptr, "src"), "environment");
  // With abspath, a path the include directory made absolute is accepted.
  host::fake::set_env("TESSREL_CONF_INCLUDE", root().c_str());
  // The path as written is relative and would be refused. It passes because the check sees it
  // after the include directory has been put in front.
  auto e = ok(".pragma abspath:on\n.include a/x.cnf\n");
  EXPECT_EQ(get(e.get(), nullptr, "src"), "pragma");
}

TEST_F(ConfParser, ErrorInsideAnIncludedFileStopsTheLoad) {
  write_file("broken.cnf", "good = 1\n[unclosed\n");
  ConfPtr c(NCONF_new(nullptr));
  long eline = 0;
  EXPECT_EQ(load_text(c.get(), "a = 1\n.include Varkel:broken.cnf\nb = 2\n", &eline), 0);
  EXPECT_EQ(eline, 4) << "the line counter runs over every input";
  auto errs = take_errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_MISSING_CLOSE_SQUARE_BRACKET);
}

TEST_F(ConfParser, SecondLoadIntoALoadedObjectFails) {
  auto c = ok("a = first\n");
  EXPECT_EQ(load_text(c.get(), "a = second\n"), 0);
  auto errs = take_errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_UNABLE_TO_CREATE_NEW_SECTION);
  // The refused second load leaves the earlier values untouched, whereas a failed first load
  // leaves no data at all.
  EXPECT_EQ(get(c.get(), nullptr, "a"), "first");
}

TEST_F(ConfParser, DumpListsSectionsAndValues) {
  auto c = ok("a = 1\n[s]\nb = two\n");
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(NCONF_dump_bio(c.get(), out), 1);
  const std::string text = bio::pending_text(out);
  BIO_free(out);
  // The hash table's order: compare the set of lines.
  for (const char* line : {"[[default]]\n", "[[s]]\n", "[default] a=1\n", "[s] b=two\n"})
    EXPECT_NE(text.find(line), std::string::npos) << text;
  // find() shows only that the expected lines are present. Counting two section lines and two
  // value lines also rules out extra ones.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(ConfParser, LoadFromFileAndMissingFile) {
  write_file("t.cnf", "k = v\n");
  ConfPtr c(NCONF_new(nullptr));
  EXPECT_EQ(NCONF_load(c.get(), "Varkel:t.cnf", nullptr), 1);
  EXPECT_EQ(get(c.get(), nullptr, "k"), "v");
  ConfPtr d(NCONF_new(nullptr));
  EXPECT_EQ(NCONF_load(d.get(), "Varkel:none.cnf", nullptr), 0);
  auto errs = take_errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(ERR_GET_LIB(errs.back().code), ERR_LIB_CONF);
  // The file named in the call must exist, unlike an included one. The latest entry is the
  // configuration library's own reason.
  EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_NO_SUCH_FILE);
  EXPECT_EQ(NCONF_load(nullptr, "x", nullptr), 0);
  errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CONF_R_NO_CONF);
}

// Adds nothing to the fixture; it gives the database tests a suite name of their own while they
// keep ok() and fails().
class ConfDatabase : public ConfParser {};

TEST_F(ConfDatabase, RedefinitionKeepsTheLastValueAtTheEnd) {
  auto c = ok("[s]\na = 1\nb = 2\na = 3\n");
  TESSREL_STACK* sk = NCONF_get_section(c.get(), "s");
  ASSERT_NE(sk, nullptr);
  ASSERT_EQ(TESSREL_sk_num(sk), 2);
  auto* v0 = static_cast<CONF_VALUE*>(TESSREL_sk_value(sk, 0));
  auto* v1 = static_cast<CONF_VALUE*>(TESSREL_sk_value(sk, 1));
  // The second a removes the first and is appended, so the order a, b, a ends as b, a.
  EXPECT_STREQ(v0->name, "b");
  EXPECT_STREQ(v1->name, "a");
  EXPECT_STREQ(v1->value, "3");
  EXPECT_STREQ(v1->section, "s");
}

TEST_F(ConfDatabase, Numbers) {
  auto c =
      ok("max = 2147483647\nover = 2147483648\nempty =\nmixed = 12abc\nneg = -5\n"
         "word = abc\n");
  struct Case {
    const char* name;
    int ok;
    long value;
  };
  // The number is read from the leading digits: "12abc" gives 12, while an empty value, "-5" and
  // "abc" have none and give 0 with success. One above 2147483647 is refused, not clipped.
  for (const Case& k : {Case{"max", 1, 2147483647L}, Case{"over", 0, 0}, Case{"empty", 1, 0},
                        Case{"mixed", 1, 12}, Case{"neg", 1, 0}, Case{"word", 1, 0}}) {
    // No case expects -1, so a success that forgets to store its result is caught.
    long r = -1;
    EXPECT_EQ(NCONF_get_number_e(c.get(), nullptr, k.name, &r), k.ok) << k.name;
    if (k.ok) {
      EXPECT_EQ(r, k.value) << k.name;
    }
    auto errs = take_errors();
    if (!k.ok) {
      ASSERT_EQ(errs.size(), 1u);
      EXPECT_EQ(ERR_GET_REASON(errs[0].code), CONF_R_NUMBER_TOO_LARGE);
    }
  }
  long r = 0;
  // The value itself is fine; the call fails because there is nowhere to put the result.
  EXPECT_EQ(NCONF_get_number_e(c.get(), nullptr, "max", nullptr), 0);
  EXPECT_EQ(NCONF_get_number_e(c.get(), nullptr, "absent", &r), 0);
  take_errors();
}

TEST_F(ConfDatabase, LookupsAndTheirErrors) {
  auto c = ok("[s]\na = 1\n");
  // A section that does not exist is a plain null without an error; passing no section name at all
  // queues one.
  EXPECT_EQ(NCONF_get_section(c.get(), "absent"), nullptr);
  EXPECT_TRUE(take_errors().empty());
  EXPECT_EQ(NCONF_get_section(c.get(), nullptr), nullptr);
  auto errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CONF_R_NO_SECTION);

  EXPECT_EQ(NCONF_get_string(c.get(), "s", "b"), nullptr);
  errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CONF_R_NO_VALUE);
  EXPECT_EQ(errs[0].data, "group=s name=b");

  host::fake::set_env("TSRL_CONF_ONLY_ENV", "e");
  // With no configuration object the lookup goes to the environment alone, and a miss there has
  // its own reason, not the "no value" one.
  EXPECT_STREQ(NCONF_get_string(nullptr, nullptr, "TSRL_CONF_ONLY_ENV"), "e");
  EXPECT_EQ(NCONF_get_string(nullptr, nullptr, "TSRL_CONF_NOT_SET"), nullptr);
  errs = take_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CONF_R_NO_CONF_OR_ENVIRONMENT_VARIABLE);
}

TEST_F(ConfDatabase, PrivilegedProcessIgnoresTheEnvironment) {
  host::fake::set_env("TSRL_CONF_PRIV", "secret-path");
  host::fake::set_privileged(true);
  EXPECT_EQ(NCONF_get_string(nullptr, nullptr, "TSRL_CONF_PRIV"), nullptr);
  take_errors();
  host::fake::set_privileged(false);
  // The same lookup works again once the flag is cleared, which shows that the variable was set
  // all along and only the privilege hid it.
  EXPECT_STREQ(NCONF_get_string(nullptr, nullptr, "TSRL_CONF_PRIV"), "secret-path");
}

TEST_F(ConfDatabase, OlderCallsOverABareTable) {
  BIO* in = BIO_new_mem_buf("n = 42\n[s]\nv = x\n", -1);
  // A null table asks the call to make one, which the test must release with CONF_free().
  TESSREL_LHASH* h = CONF_load_bio(nullptr, in, nullptr);
  BIO_free(in);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CONF_get_number(h, nullptr, "n"), 42);
  // The older call cannot tell a missing number from a stored 0: it returns 0 for both and leaves
  // no error behind.
  EXPECT_EQ(CONF_get_number(h, nullptr, "absent"), 0);
  EXPECT_TRUE(take_errors().empty());
  EXPECT_STREQ(CONF_get_string(h, "s", "v"), "x");
  EXPECT_EQ(TESSREL_sk_num(CONF_get_section(h, "s")), 1);
  CONF_free(h);
  write_file("old.cnf", "k = file\n");
  TESSREL_LHASH* f = CONF_load(nullptr, "Varkel:old.cnf", nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(CONF_get_string(f, nullptr, "k"), "file");
  CONF_free(f);
}

}  // namespace
}  // namespace tsrl::test::conf
