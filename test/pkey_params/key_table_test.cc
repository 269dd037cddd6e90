// The key-parameter table as data: its rows in order, each a getter for any key type, found by
// parameter key without regard to case.
#include <cstring>

#include "internal/ctrl_params_translate.h"
#include "params_fixture.h"

namespace pkeyparams {
namespace {

using namespace tsrl::xlate;

// One expected table row. It holds just the two columns that differ between rows; the others are
// the same throughout and are checked as constants in RowsInOrder.
struct Row {
  const char* key;
  unsigned type;
};

// Short names keep each row on one line. A row pairs its key with exactly one of these values,
// since data_type is compared for equality.
constexpr unsigned I = kTypeInt, U = kTypeUint, T = kTypeUtf8, C = kTypeCaller;

// The position is part of the expectation: LookupByKeyIgnoresCase uses the same row numbers.
// "rsa-factor1" is row 11, so "rsa-factor10" is 20; the exponents fill 21 to 30 and the nine
// coefficients 31 to 39.
constexpr Row kRows[] = {
    {"group", T},
    {"priv", U},
    {"pub", C},
    {"qx", U},
    {"qy", U},
    {"p", U},
    {"g", U},
    {"q", U},
    {"n", U},
    {"e", U},
    {"d", U},
    {"rsa-factor1", U},
    {"rsa-factor2", U},
    {"rsa-factor3", U},
    {"rsa-factor4", U},
    {"rsa-factor5", U},
    {"rsa-factor6", U},
    {"rsa-factor7", U},
    {"rsa-factor8", U},
    {"rsa-factor9", U},
    {"rsa-factor10", U},
    {"rsa-exponent1", U},
    {"rsa-exponent2", U},
    {"rsa-exponent3", U},
    {"rsa-exponent4", U},
    {"rsa-exponent5", U},
    {"rsa-exponent6", U},
    {"rsa-exponent7", U},
    {"rsa-exponent8", U},
    {"rsa-exponent9", U},
    {"rsa-exponent10", U},
    {"rsa-coefficient1", U},
    {"rsa-coefficient2", U},
    {"rsa-coefficient3", U},
    {"rsa-coefficient4", U},
    {"rsa-coefficient5", U},
    {"rsa-coefficient6", U},
    {"rsa-coefficient7", U},
    {"rsa-coefficient8", U},
    {"rsa-coefficient9", U},
    {"decoded-from-explicit", I},
};

TEST(KeyTable, RowsInOrder) {
  size_t count = 0;
  const Translation* table = key_table(&count);
  // Fatal on purpose: the loop indexes kRows up to the table's own count, so a longer table would
  // read past the end of kRows.
  ASSERT_EQ(count, sizeof(kRows) / sizeof(kRows[0]));
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(kRows[i].key);
    const Translation& t = table[i];
    EXPECT_STREQ(t.param_key, kRows[i].key);
    EXPECT_EQ(t.data_type, kRows[i].type);
    EXPECT_EQ(t.action, kActionGet);
    EXPECT_EQ(t.keytype1, -1);
    EXPECT_EQ(t.keytype2, -1);
    EXPECT_EQ(t.optype, -1);
    EXPECT_EQ(t.ctrl_num, 0);
    EXPECT_EQ(t.ctrl_str, nullptr);
    EXPECT_EQ(t.ctrl_hexstr, nullptr);
    EXPECT_NE(t.fixup, nullptr);
  }
}

TEST(KeyTable, LookupByKeyIgnoresCase) {
  size_t count = 0;
  const Translation* table = key_table(&count);
  struct Case {
    const char* key;
    ptrdiff_t row;  // -1: no row
  };
  // "rsa-factor11" and "rsa-coefficient10" lie one past the last numbered rows, so they must not
  // match a shorter key such as "rsa-factor1" by prefix.
  constexpr Case cases[] = {{"GROUP", 0}, {"Rsa-Factor10", 20}, {"rsa-coefficient9", 39},
                            {"QY", 4},    {"rsa-factor11", -1}, {"rsa-coefficient10", -1},
                            {"x", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Value-initialised, so the fields not set below are zero or null.
    Translation tmpl{};
    tmpl.action = kActionGet;
    tmpl.param_key = c.key;
    const Translation* t = lookup_translation_entry(&tmpl, table, count);
    // The branch keeps -1 out of the pointer sum, which would point before the table.
    if (c.row < 0)
      EXPECT_EQ(t, nullptr);
    else
      EXPECT_EQ(t, table + c.row);
    // The table serves gets only.
    tmpl.action = kActionSet;
    // Only the action has changed since the lookup above, so a key that was just found must now be
    // missed because of the action alone.
    EXPECT_EQ(lookup_translation_entry(&tmpl, table, count), nullptr);
  }
}

}  // namespace
}  // namespace pkeyparams
