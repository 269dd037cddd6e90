// The property language: interning, parsing of definitions and queries with their errors,
// scoring, merging, lookup, the text form and the definition cache.
#include "internal/property.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

// Parses short property texts into lists within a library context and compares the outcome with
// literal expectations. Lists made through defn() and query() pass through keep(), which leaves
// the tests free to drop or reassign their pointers. clauses() shows a list in its stored order,
// sorted by name index, while text() goes through the library's own writer. Indexes are handed out
// in order of first use, so a test that expects a number such as 7 depends on no other name having
// been interned before it. Errors come from the error queue, where the oldest entry gives the
// cause and the newest the parser's conclusion.
class PropertyTest : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    // The lists are released before the base class tears down, the reverse of the order in which
    // things were set up.
    for (TSRL_PROPERTY_LIST* l : lists_) tsrl_property_free(l);
    LibCtxTest::TearDown();
  }
  // The lists made here are freed at the end of the test.
  TSRL_PROPERTY_LIST* keep(TSRL_PROPERTY_LIST* l) {
    // A null from a failed parse is handed back unrecorded, so defn() and query() can stand
    // directly inside a check for nullptr.
    if (l != nullptr) lists_.push_back(l);
    return l;
  }
  TSRL_PROPERTY_LIST* defn(const char* s) { return keep(tsrl_parse_property(ctx_, s)); }
  // With create 0 a value that was never interned stays unknown, and the clause ends up undefined
  // or with index 0. A test that needs the value's text back has to pass 1 or have a definition
  // intern it first.
  TSRL_PROPERTY_LIST* query(const char* s, int create = 0) {
    return keep(tsrl_parse_query(ctx_, s, create));
  }
  // The final 0 asks for a lookup without interning. An unknown name gives 0, and the check itself
  // does not disturb the indexes that later checks count on.
  int32_t name_idx(const char* n) { return tsrl_property_name_index(ctx_, n, 0); }
  int32_t value_idx(const char* v) { return tsrl_property_value_index(ctx_, v, 0); }
  // "name=value" per clause, in list order, with the operator and flags spelt out.
  std::vector<std::string> clauses(const TSRL_PROPERTY_LIST* l) {
    // The list must not be null, since it is read at once; a parse that may fail needs its own
    // check first.
    std::vector<std::string> out;
    for (int i = 0; i < l->num_properties; ++i) {
      const TSRL_PROPERTY_DEFINITION& p = l->properties()[i];
      std::string s = p.optional ? "?" : "";
      const char* n = tsrl_property_name_text(ctx_, p.name_idx);
      s += n != nullptr ? n : "<0>";
      // An override carries no value, so it is finished here before the type is looked at: "-fips"
      // comes out as written.
      if (p.oper == TSRL_PROPERTY_OVERRIDE) {
        out.push_back("-" + s);
        continue;
      }
      s += p.oper == TSRL_PROPERTY_OPER_NE ? "!=" : "=";
      if (p.type == TSRL_PROPERTY_TYPE_NUMBER) {
        // The '#' tells a number from a string of the same digits: my.foo=1 gives "my.foo=#1",
        // while a string value would appear without the mark.
        s += "#" + std::to_string(p.value);
      } else if (p.type == TSRL_PROPERTY_TYPE_STRING) {
        const char* v = tsrl_property_value_text(ctx_, tsrl_property_string_index(&p));
        s += v != nullptr ? v : "<0>";
      } else {
        s += "<undefined>";
      }
      out.push_back(s);
    }
    return out;
  }
  std::string text(const TSRL_PROPERTY_LIST* l) {
    // The first call only measures. The size includes the terminator, so even an empty list needs
    // 1 and a result of 0 can only mean failure. The buffer is then filled with 0x7f, because with
    // zeros the terminator check below would pass even if nothing had been written.
    const size_t n = tsrl_property_list_text(ctx_, l, nullptr, 0);
    if (n == 0) return "<failed>";
    std::string buf(n, '\x7f');
    EXPECT_EQ(tsrl_property_list_text(ctx_, l, buf.data(), n), n);
    EXPECT_EQ(buf[n - 1], '\0');
    return buf.substr(0, n - 1);
  }
  std::vector<TSRL_PROPERTY_LIST*> lists_;
};

// Holds its own copy of the text, so clearing the queue or raising another error does not change a
// result already taken.
struct Err {
  int reason;
  std::string data;
};

Err last_prop_error() {
  const char* data = nullptr;
  int flags = 0;
  // This reads the newest entry. The data counts as text only when ERR_TXT_STRING is set;
  // otherwise the result carries an empty string.
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PROP);
  return Err{ERR_GET_REASON(e), (flags & ERR_TXT_STRING) != 0 && data ? data : ""};
}

TEST_F(PropertyTest, WellKnownNamesAndValuesHaveFixedIndexes) {
  for (TSRL_LIB_CTX* ctx : {ctx_, static_cast<TSRL_LIB_CTX*>(nullptr)}) {
    const char* names[] = {"provider", "version", "fips", "output", "input", "structure"};
    // Indexes run from 1 to 6 for the predefined names, which leaves 0 free to mean "not found"
    // and makes 7 the first index a new name can get.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(tsrl_property_name_index(ctx, names[i], 0), i + 1);
      EXPECT_STREQ(tsrl_property_name_text(ctx, i + 1), names[i]);
    }
    EXPECT_EQ(tsrl_property_value_index(ctx, "yes", 0), TSRL_PROPERTY_TRUE);
    EXPECT_EQ(tsrl_property_value_index(ctx, "no", 0), TSRL_PROPERTY_FALSE);
    EXPECT_EQ(tsrl_property_name_text(ctx, 7), nullptr);
    EXPECT_EQ(tsrl_property_name_text(ctx, 0), nullptr);
  }
  // Names and values are separate index spaces.
  EXPECT_EQ(tsrl_property_value_index(ctx_, "fips", 0), 0);
  // Each space counts on its own: the first new value takes 3, behind yes and no, while the first
  // new name takes 7, behind the six predefined ones.
  EXPECT_EQ(tsrl_property_value_index(ctx_, "fips", 1), 3);
  EXPECT_EQ(tsrl_property_name_index(ctx_, "yes", 1), 7);
}

// When an interned text cannot be kept, its index goes back too: otherwise every later index
// would name the wrong text.
TEST_F(PropertyTest, FailedInterningStepsTheIndexBack) {
  ERR_raise(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);  // the error queue exists before failures
  ERR_clear_error();
  std::vector<std::string> names;
  std::vector<int32_t> indexes;
  int failures = 0;
  for (int k = 0; k < 60; ++k) {
    const std::string name = "user.name" + std::to_string(k);
    int32_t idx = 0;
    // The same name is tried with a budget of 0, then 1, 2 and so on until it is interned, so the
    // failure moves to a later allocation with each try. The setting goes back to -1 before the
    // result is examined, which keeps the checks themselves out of the experiment.
    for (long budget = 0; idx == 0 && budget < 20; ++budget) {
      host::fake::fail_pool_alloc_after(budget);
      idx = tsrl_property_name_index(ctx_, name.c_str(), 1);
      host::fake::fail_pool_alloc_after(-1);
      if (idx == 0) {
        ++failures;
        // A failed attempt must leave nothing behind that a lookup could find, not even when the
        // failure came at a late step.
        EXPECT_EQ(name_idx(name.c_str()), 0) << name;
      }
    }
    ASSERT_NE(idx, 0) << name;
    names.push_back(name);
    indexes.push_back(idx);
  }
  EXPECT_GT(failures, 60);  // some names failed at more than one allocation
  ERR_clear_error();
  for (size_t i = 0; i < names.size(); ++i) {
    // The 60 names must hold 7 to 66 without a gap, although more than 60 attempts failed in
    // between. A single index lost to a failure would shift every name after it.
    EXPECT_EQ(indexes[i], static_cast<int32_t>(7 + i));
    EXPECT_STREQ(tsrl_property_name_text(ctx_, indexes[i]), names[i].c_str());
  }
  // A new name after all of that still lands right behind them.
  const int32_t next = tsrl_property_name_index(ctx_, "user.last", 1);
  EXPECT_EQ(next, static_cast<int32_t>(7 + names.size()));
  EXPECT_STREQ(tsrl_property_name_text(ctx_, next), "user.last");
}

TEST_F(PropertyTest, DefinitionsSortByNameIndexAndIgnoreBlanks) {
  const TSRL_PROPERTY_LIST* a = defn("provider=default,fips=yes");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(clauses(a), (std::vector<std::string>{"provider=default", "fips=yes"}));
  EXPECT_EQ(a->properties()[0].name_idx, 1);
  EXPECT_EQ(a->properties()[1].name_idx, 3);
  // The clauses are written the other way round, yet the list is the same, because provider has
  // index 1 and fips has index 3.
  const TSRL_PROPERTY_LIST* b = defn("  fips = yes ,\tprovider =  default  ");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(clauses(b), clauses(a));
  EXPECT_FALSE(a->has_optional);
  // A name alone means "yes"; names and unquoted values fold to lower case.
  EXPECT_EQ(clauses(defn("FIPS,Provider=Default")),
            (std::vector<std::string>{"provider=default", "fips=yes"}));
  // Blank text is valid and gives a list without clauses. Only a null text gives a null list, so
  // callers can tell "no conditions" from "no list".
  for (const char* empty : {"", "   ", "\t\n"}) {
    const TSRL_PROPERTY_LIST* d = defn(empty);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_properties, 0);
    const TSRL_PROPERTY_LIST* q = query(empty);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->num_properties, 0);
  }
  EXPECT_EQ(tsrl_parse_property(ctx_, nullptr), nullptr);
}

TEST_F(PropertyTest, QuotedValuesKeepTheirCase) {
  EXPECT_EQ(
      clauses(defn("provider=default,fips=yes,output=pem,structure=X9.62")),
      (std::vector<std::string>{"provider=default", "fips=yes", "output=pem", "structure=x9.62"}));
  EXPECT_EQ(clauses(defn("structure='X9.62'")), (std::vector<std::string>{"structure=X9.62"}));
  // A quoted value ends at the next mark of the kind that opened it, so either kind of quote can
  // stand inside the other.
  EXPECT_EQ(clauses(defn("structure=\"it's\"")), (std::vector<std::string>{"structure=it's"}));
  EXPECT_EQ(clauses(defn("structure='say \"hi\"'  ,fips")),
            (std::vector<std::string>{"fips=yes", "structure=say \"hi\""}));
}

TEST_F(PropertyTest, UserNamesNeedADot) {
  EXPECT_EQ(defn("foo=1"), nullptr);
  Err e = last_prop_error();
  EXPECT_EQ(e.reason, PROP_R_PARSE_FAILED);
  EXPECT_EQ(e.data, "Unknown name HERE-->foo=1");
  EXPECT_EQ(name_idx("foo"), 0);

  const TSRL_PROPERTY_LIST* d = defn("my.foo=1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(clauses(d), (std::vector<std::string>{"my.foo=#1"}));
  // 7 is the first free index, which also shows that the rejected foo did not use one up.
  EXPECT_EQ(name_idx("my.foo"), 7);

  // A query accepts a name without an index.
  const TSRL_PROPERTY_LIST* q = query("bar=yes");
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->num_properties, 1);
  // The clause stays in the list under index 0, which belongs to no name, so the query is not
  // rejected for asking about something unknown.
  EXPECT_EQ(q->properties()[0].name_idx, 0);
}

TEST_F(PropertyTest, DuplicatedNamesFail) {
  // The two fips clauses are not neighbours in the text; the provider clause between them does not
  // hide the repetition.
  EXPECT_EQ(defn("fips=yes,provider=x,fips=no"), nullptr);
  const Err e = last_prop_error();
  EXPECT_EQ(e.reason, PROP_R_PARSE_FAILED);
  EXPECT_EQ(e.data, "Duplicated name `fips'");
  EXPECT_EQ(query("fips,fips=no"), nullptr);
}

TEST_F(PropertyTest, QueryValuesThatDoNotExist) {
  // Values are not created by a query: an unquoted one becomes undefined, a quoted one index 0.
  const TSRL_PROPERTY_LIST* q = query("output=nonesuch,structure='Nonesuch'");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(clauses(q), (std::vector<std::string>{"output=<undefined>", "structure=<0>"}));
  EXPECT_EQ(value_idx("nonesuch"), 0);
  // With creation they are interned.
  q = query("output=nonesuch", 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(clauses(q), (std::vector<std::string>{"output=nonesuch"}));
}

TEST_F(PropertyTest, QueryForms) {
  const TSRL_PROPERTY_LIST* q = query("-fips");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(clauses(q), (std::vector<std::string>{"-fips"}));
  EXPECT_FALSE(q->has_optional);
  // The values are created here because legacy has not been interned before; with create 0 the
  // clause would have an undefined value. The expected order follows the indexes: provider 1, fips
  // 3, output 4.
  q = query("?fips=yes, provider != legacy, output", 1);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->has_optional);
  EXPECT_TRUE(tsrl_property_list_has_optional(q));
  EXPECT_EQ(clauses(q), (std::vector<std::string>{"provider!=legacy", "?fips=yes", "output=yes"}));
}

TEST_F(PropertyTest, Numbers) {
  // A lower-case 0x starts a hexadecimal number and a leading 0 an octal one, so 017 is 1 * 8 + 7
  // = 15. The last three rows reach the largest value in each base; in octal that is 21 sevens, 21
  // * 3 = 63 bits.
  struct {
    const char* text;
    int64_t value;
  } const good[] = {
      {"n.v=0x1F", 31},
      {"n.v=0x1f", 31},
      {"n.v=017", 15},
      {"n.v=-5", -5},
      {"n.v=+7", 7},
      {"n.v=0", 0},
      {"n.v=9223372036854775807", INT64_MAX},
      {"n.v=0x7fffffffffffffff", INT64_MAX},
      {"n.v=0777777777777777777777", INT64_MAX},
  };
  for (const auto& c : good) {
    const TSRL_PROPERTY_LIST* d = defn(c.text);
    ASSERT_NE(d, nullptr) << c.text;
    ASSERT_EQ(d->num_properties, 1);
    EXPECT_EQ(d->properties()[0].type, TSRL_PROPERTY_TYPE_NUMBER) << c.text;
    EXPECT_EQ(d->properties()[0].value, c.value) << c.text;
    EXPECT_EQ(tsrl_property_number_value(&d->properties()[0]), c.value);
  }
  // An upper-case 0X is no prefix, so the number is read as decimal and fails at the X. The
  // reported text starts after whatever was already consumed: 018 is reported as "18" and 0x1g as
  // "1g". The sign is consumed first and the magnitude must itself fit, so -9223372036854775808 is
  // refused and reported without its minus.
  struct {
    const char* text;
    int reason;
    const char* data;
  } const bad[] = {
      {"n.v=0X1F", PROP_R_NOT_A_DECIMAL_DIGIT, "HERE-->0X1F"},
      {"n.v=018", PROP_R_NOT_AN_OCTAL_DIGIT, "HERE-->18"},
      {"n.v=08", PROP_R_NOT_AN_OCTAL_DIGIT, "HERE-->8"},
      {"n.v=9223372036854775808", PROP_R_PARSE_FAILED, "Property 9223372036854775808 overflows"},
      {"n.v=-9223372036854775808", PROP_R_PARSE_FAILED, "Property 9223372036854775808 overflows"},
      {"n.v=0x8000000000000000", PROP_R_PARSE_FAILED, "Property 8000000000000000 overflows"},
      {"n.v=01000000000000000000000", PROP_R_PARSE_FAILED,
       "Property 1000000000000000000000 overflows"},
      {"n.v=0xg", PROP_R_NOT_AN_HEXADECIMAL_DIGIT, "g"},
      {"n.v=0x1g", PROP_R_NOT_AN_HEXADECIMAL_DIGIT, "HERE-->1g"},
      {"n.v=12a", PROP_R_NOT_A_DECIMAL_DIGIT, "HERE-->12a"},
      {"n.v=+x", PROP_R_NOT_A_DECIMAL_DIGIT, "HERE-->x"},
  };
  for (const auto& c : bad) {
    // Without this the oldest entry would still be the one from an earlier row.
    ERR_clear_error();
    EXPECT_EQ(defn(c.text), nullptr) << c.text;
    // The value's own error comes first, then "no value" for the clause.
    const char* data = nullptr;
    int flags = 0;
    const unsigned long first = ERR_peek_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_REASON(first), c.reason) << c.text;
    EXPECT_STREQ(data, c.data) << c.text;
    const Err last = last_prop_error();
    EXPECT_EQ(last.reason, PROP_R_NO_VALUE) << c.text;
    EXPECT_EQ(last.data, std::string("HERE-->") + c.text) << c.text;
  }
  // In a query the failed number is undefined and the cursor stays: the rest is trailing.
  ERR_clear_error();
  EXPECT_EQ(query("n.v=12a"), nullptr);
  EXPECT_EQ(last_prop_error().reason, PROP_R_TRAILING_CHARACTERS);
}

TEST_F(PropertyTest, StringsAndTheirErrors) {
  // The reported position depends on the error. An unclosed string points at its opening quote,
  // trailing characters at the first one after any blanks ("em", not the tab before it), and a
  // missing value at the start of the whole clause.
  struct {
    const char* text;
    int reason;
    const char* data;
  } const bad[] = {
      {"n.v='abc", PROP_R_NO_MATCHING_STRING_DELIMITER, "HERE-->'abc"},
      {"n.v=\"abc'", PROP_R_NO_MATCHING_STRING_DELIMITER, "HERE-->\"abc'"},
      {"n.v='abc'def", PROP_R_TRAILING_CHARACTERS, "HERE-->def"},
      {"output=p\tem", PROP_R_TRAILING_CHARACTERS, "HERE-->em"},
      {"n.v=abc\x01", PROP_R_NOT_AN_ASCII_CHARACTER, "HERE-->\x01"},
      {"n.v=", PROP_R_NO_VALUE, "HERE-->n.v="},
      {"n.v=!", PROP_R_NO_VALUE, "HERE-->n.v=!"},
      {"1abc", PROP_R_NOT_AN_IDENTIFIER, "HERE-->1abc"},
      {"a..b", PROP_R_NOT_AN_IDENTIFIER, "HERE-->a..b"},
      {"fips=yes x", PROP_R_TRAILING_CHARACTERS, "HERE-->x"},
  };
  for (const auto& c : bad) {
    ERR_clear_error();
    EXPECT_EQ(defn(c.text), nullptr) << c.text;
    const char* data = nullptr;
    int flags = 0;
    const unsigned long first = ERR_peek_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_LIB(first), ERR_LIB_PROP) << c.text;
    EXPECT_EQ(ERR_GET_REASON(first), c.reason) << c.text;
    EXPECT_STREQ(data, c.data) << c.text;
  }
}

TEST_F(PropertyTest, LengthLimits) {
  // "a." and 97 letters make 99 characters, the longest name accepted; one more is refused. Values
  // stop at 999 characters in the same way, and the enclosing quotes are not counted.
  const std::string name99 = "a." + std::string(97, 'b');
  const std::string name100 = name99 + "c";
  EXPECT_NE(defn(name99.c_str()), nullptr);
  EXPECT_EQ(defn(name100.c_str()), nullptr);
  Err e = last_prop_error();
  EXPECT_EQ(e.reason, PROP_R_NAME_TOO_LONG);
  EXPECT_EQ(e.data, "HERE-->" + name100);

  const std::string v999(999, 'v');
  const std::string v1000(1000, 'v');
  EXPECT_NE(defn(("n.v=" + v999).c_str()), nullptr);
  EXPECT_NE(defn(("n.v='" + v999 + "'").c_str()), nullptr);
  ERR_clear_error();
  EXPECT_EQ(defn(("n.v=" + v1000).c_str()), nullptr);
  const char* data = nullptr;
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error_data(&data, nullptr)), PROP_R_STRING_TOO_LONG);
  ERR_clear_error();
  EXPECT_EQ(defn(("n.v='" + v1000 + "'").c_str()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), PROP_R_STRING_TOO_LONG);
  // In a query an unquoted value that is too long is skipped, and the query goes on.
  ERR_clear_error();
  const TSRL_PROPERTY_LIST* q = query(("output=" + v1000 + ",fips").c_str());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(clauses(q), (std::vector<std::string>{"fips=yes", "output=<undefined>"}));
}

TEST_F(PropertyTest, Scores) {
  // A failed mandatory clause makes the score -1; otherwise it is the number of clauses that hold,
  // with overrides adding nothing. For provider=default,?fips=yes,?output=pem against
  // provider=default,output=pem that is 1 + 0 + 1 = 2. A missing name satisfies fips=no and any of
  // the != rows here.
  struct {
    const char* query;
    const char* defn;
    int score;
  } const cases[] = {
      {"fips=yes", "provider=default,fips=yes", 1},
      {"fips=yes", "provider=default", -1},  // a missing property counts as false
      {"fips=yes", "provider=legacy", -1},
      {"?fips=yes", "provider=default", 0},
      {"?fips=yes", "provider=legacy", 0},
      {"?fips=yes", "fips=yes", 1},
      {"fips=no", "provider=default", 1},
      {"fips!=yes", "provider=default", 1},
      {"provider!=legacy", "fips=yes", 1},
      {"provider!=legacy", "provider=legacy", -1},
      {"provider!=legacy", "provider=default", 1},
      {"n.v=5", "provider=default", -1},  // a number never holds against a missing name
      {"?n.v=5", "provider=default", 0},
      {"n.v=5", "n.v=5", 1},
      {"n.v=5", "n.v=6", -1},
      {"n.v!=5", "n.v=6", 1},
      {"-fips", "fips=yes", 0},
      {"-fips", "", 0},
      {"provider=default,?fips=yes,?output=pem", "provider=default,output=pem", 2},
      {"output=nonesuch", "provider=default", -1},  // undefined value: only != holds
      {"output!=nonesuch", "provider=default", 1},
      {"", "provider=default", 0},
  };
  for (const auto& c : cases) {
    // The definition first: a query does not create the values it names.
    const TSRL_PROPERTY_LIST* d = defn(c.defn);
    const TSRL_PROPERTY_LIST* q = query(c.query);
    ASSERT_NE(q, nullptr) << c.query;
    ASSERT_NE(d, nullptr) << c.defn;
    EXPECT_EQ(tsrl_property_query_score(q, d), c.score) << c.query << " vs " << c.defn;
  }
}

TEST_F(PropertyTest, MergeTakesTheFirstListsClauses) {
  const TSRL_PROPERTY_LIST* a = query("-fips,output=der", 1);
  const TSRL_PROPERTY_LIST* dflt = query("fips=yes,provider=default,?input=pem", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(dflt, nullptr);
  // Where both lists have a name, the first list's clause is taken whole, so -fips replaces
  // fips=yes; other names come through from either side. Against provider=default,output=der the
  // result scores 1 for provider and 1 for output, and nothing for the override or the optional
  // input that is missing.
  TSRL_PROPERTY_LIST* m = keep(tsrl_property_list_merge(a, dflt));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(clauses(m),
            (std::vector<std::string>{"provider=default", "-fips", "output=der", "?input=pem"}));
  EXPECT_TRUE(m->has_optional);
  // The override clause wins over the default's fips, so fips no longer counts.
  EXPECT_EQ(tsrl_property_query_score(m, defn("provider=default,output=der")), 2);

  const TSRL_PROPERTY_LIST* empty = query("");
  // Merging with an empty list still has to return a list of its own. Both dflt and the result are
  // recorded by keep(), so handing dflt back would free it twice in TearDown.
  TSRL_PROPERTY_LIST* copy = keep(tsrl_property_list_merge(dflt, empty));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(clauses(copy), clauses(dflt));
  copy = keep(tsrl_property_list_merge(empty, dflt));
  EXPECT_EQ(clauses(copy), clauses(dflt));
  TSRL_PROPERTY_LIST* none = keep(tsrl_property_list_merge(empty, empty));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->num_properties, 0);

  const TSRL_PROPERTY_LIST* same = query("fips=no,provider=legacy", 1);
  TSRL_PROPERTY_LIST* first = keep(tsrl_property_list_merge(same, dflt));
  EXPECT_EQ(clauses(first), (std::vector<std::string>{"provider=legacy", "fips=no", "?input=pem"}));
}

TEST_F(PropertyTest, FindEnabledAndValues) {
  const TSRL_PROPERTY_LIST* d = defn("provider=default,fips=yes,output=pem,n.v=-3");
  ASSERT_NE(d, nullptr);
  const TSRL_PROPERTY_DEFINITION* p = tsrl_property_find(d, ctx_, "output");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tsrl_property_type(p), TSRL_PROPERTY_TYPE_STRING);
  EXPECT_STREQ(tsrl_property_string_value(ctx_, p), "pem");
  // Asking for the wrong type gives 0, or null for a string, so these results alone do not tell a
  // real 0 from a value of another type.
  EXPECT_EQ(tsrl_property_number_value(p), 0);
  p = tsrl_property_find(d, ctx_, "n.v");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tsrl_property_number_value(p), -3);
  EXPECT_EQ(tsrl_property_string_value(ctx_, p), nullptr);
  EXPECT_EQ(tsrl_property_find(d, ctx_, "input"), nullptr);
  EXPECT_EQ(tsrl_property_find(d, ctx_, "never.seen"), nullptr);
  EXPECT_EQ(name_idx("never.seen"), 0);  // looking up creates nothing
  EXPECT_EQ(tsrl_property_find(nullptr, ctx_, "fips"), nullptr);
  EXPECT_EQ(tsrl_property_find(d, ctx_, nullptr), nullptr);

  // A property is enabled only by a mandatory clause that amounts to yes, which is "=yes" or
  // "!=no". An optional clause, an override or a number does not count, nor does a list that never
  // mentions the name.
  struct {
    const char* list;
    int enabled;
  } const cases[] = {
      {"fips=yes", 1},  {"fips", 1},  {"fips=no", 0},    {"fips!=yes", 0}, {"fips!=no", 1},
      {"?fips=yes", 0}, {"-fips", 0}, {"output=pem", 0}, {"fips=3", 0},
  };
  for (const auto& c : cases) {
    const TSRL_PROPERTY_LIST* q = query(c.list);
    ASSERT_NE(q, nullptr) << c.list;
    EXPECT_EQ(tsrl_property_enabled(ctx_, "fips", q), c.enabled) << c.list;
  }
}

TEST_F(PropertyTest, TextForm) {
  const TSRL_PROPERTY_LIST* d = defn("provider=default,fips=yes");
  ASSERT_NE(d, nullptr);
  // "fips=yes" has 8 characters, the comma 1 and "provider=default" 16, which with the terminator
  // makes 26.
  EXPECT_EQ(tsrl_property_list_text(ctx_, d, nullptr, 0), 26u);
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(tsrl_property_list_text(ctx_, d, buf, 0), 26u);
  EXPECT_EQ(buf[0], 'x');  // nothing stored
  // The text runs from the highest name index down, the reverse of the order clauses() shows, so
  // fips (3) comes before provider (1).
  EXPECT_EQ(text(d), "fips=yes,provider=default");

  // Quotes are written only where the characters call for them: a blank brings single quotes, an
  // apostrophe double ones, and upper case alone none. Numbers come out in decimal whatever base
  // they were read in.
  struct {
    const char* query;
    const char* text;
  } const cases[] = {
      {"?fips=yes,-output,provider!=legacy", "-output,?fips=yes,provider!=legacy"},
      {"structure=\"it's\"", "structure=\"it's\""},
      {"structure='a b'", "structure='a b'"},
      {"structure='X9.62'", "structure=X9.62"},
      {"n.v=-42,input=der", "n.v=-42,input=der"},
      {"n.v=0x7fffffffffffffff", "n.v=9223372036854775807"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const TSRL_PROPERTY_LIST* q = query(c.query, 1);
    ASSERT_NE(q, nullptr) << c.query;
    EXPECT_EQ(text(q), c.text) << c.query;
  }
  // A clause without a name index is left out; an undefined value cannot be written.
  EXPECT_EQ(text(query("bar=yes,fips")), "fips=yes");
  EXPECT_EQ(tsrl_property_list_text(ctx_, query("output=nonesuch"), buf, sizeof buf), 0u);
  // A null list is written as the empty text and needs 1 byte, unlike the 0 above, which reports
  // failure.
  EXPECT_EQ(tsrl_property_list_text(ctx_, nullptr, buf, sizeof buf), 1u);
  EXPECT_EQ(buf[0], '\0');
}

// Every buffer size gives the full size needed and a terminated prefix of the full text, quoted
// values and numbers included.
TEST_F(PropertyTest, TextFormIntoEveryBufferSize) {
  const TSRL_PROPERTY_LIST* q = query("structure='a b',n.v=-1234,?output=\"it's\",-input", 1);
  ASSERT_NE(q, nullptr);
  const std::string full = text(q);
  ASSERT_EQ(full, "n.v=-1234,structure='a b',-input,?output=\"it's\"");
  // The full text has 47 characters, so 48 is the first size that holds it with its terminator.
  // The loop runs from 1 to 50 and covers cuts inside the number and the quoted values, the exact
  // fit and sizes to spare. Size 0 is left out because nothing is stored then.
  for (size_t n = 1; n <= full.size() + 3; ++n) {
    // Eight bytes beyond the announced size keep the filler, so a write past the end shows up at
    // buf[n] and stays inside the string.
    std::string buf(n + 8, '\x7f');
    EXPECT_EQ(tsrl_property_list_text(ctx_, q, buf.data(), n), full.size() + 1) << n;
    const size_t len = std::min(n - 1, full.size());
    EXPECT_EQ(buf.substr(0, len), full.substr(0, len)) << n;
    EXPECT_EQ(buf[len], '\0') << n;
    EXPECT_EQ(buf[n], '\x7f') << n;  // nothing beyond the buffer
  }
}

TEST_F(PropertyTest, DefinitionCacheSharesListsOfEqualTexts) {
  EXPECT_EQ(tsrl_property_defn_cache_get(ctx_, "provider=test"), nullptr);
  // These lists bypass keep() because the cache takes them over; freeing them in TearDown as well
  // would release them twice.
  TSRL_PROPERTY_LIST* a = tsrl_parse_property(ctx_, "provider=test");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(tsrl_property_defn_cache_set(ctx_, "provider=test", &a), 1);
  EXPECT_EQ(tsrl_property_defn_cache_get(ctx_, "provider=test"), a);
  TSRL_PROPERTY_LIST* b = tsrl_parse_property(ctx_, "provider=test");
  ASSERT_NE(b, nullptr);
  // The call may change the pointer it is given. Afterwards only the new value of b may be used,
  // since the list it pointed to before is gone.
  ASSERT_EQ(tsrl_property_defn_cache_set(ctx_, "provider=test", &b), 1);
  EXPECT_EQ(b, a);  // the second list was freed and replaced
  EXPECT_EQ(tsrl_property_defn_cache_get(ctx_, "provider=test "), nullptr);  // exact text
  EXPECT_EQ(tsrl_property_defn_cache_set(ctx_, nullptr, &b), 1);
}

}  // namespace
