// The "stbl_section" module: string rules from the configuration by short or long name, with
// sizes in any strtoul base, masks through the installed mask reader, and the flags words;
// refused lines name the field or the entry that failed, and earlier lines stay applied.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conf_test_util.h"
#include "internal/asn1.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test::conf {
namespace {

class ConfStbl : public ConfTest {
 protected:
  void TearDown() override {
    CONF_modules_unload(1);
    ConfTest::TearDown();
  }
  // Loads the module with one section of rules; the load's result.
  int load(const std::string& rules) {
    ConfPtr c(NCONF_new(nullptr));
    EXPECT_EQ(load_text(c.get(), "tessrel_conf = s\n[s]\nstbl_section = rules\n[rules]\n" + rules),
              1);
    return CONF_modules_load(c.get(), nullptr, 0);
  }
  // The module's own entries, without the one the configuration layer adds after them.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (auto& e : take_errors())
      if (ERR_GET_LIB(e.code) == ERR_LIB_ASN1)
        out.push_back(std::to_string(ERR_GET_REASON(e.code)) + ":" + e.data);
    return out;
  }
};

TEST_F(ConfStbl, RulesByLongAndShortNameInAnyBase) {
  ASSERT_EQ(load("commonName = min:1, max:64, flags:nomask\nL = min:0x10,max:010\n"
                 "name = flags:none\n"),
            1);
  const ASN1_STRING_TABLE* cn = ASN1_STRING_TABLE_get(NID_commonName);
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(cn->minsize, 1);
  EXPECT_EQ(cn->maxsize, 64);
  EXPECT_EQ(cn->mask, 0x2806u);
  EXPECT_EQ(cn->flags, static_cast<unsigned long>(STABLE_FLAGS_MALLOC | STABLE_NO_MASK));
  // Without the global mask the directory types narrow to PrintableString again.
  ASN1_STRING* s = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("ab"), -1,
                                          MBSTRING_ASC, NID_commonName);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, V_ASN1_PRINTABLESTRING);
  ASN1_STRING_free(s);
  const ASN1_STRING_TABLE* l = ASN1_STRING_TABLE_get(15);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->minsize, 16);
  EXPECT_EQ(l->maxsize, 8);
  const ASN1_STRING_TABLE* name = ASN1_STRING_TABLE_get(173);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->flags, static_cast<unsigned long>(STABLE_FLAGS_MALLOC));
  // Finishing the module frees the added rules: the built-in rows are back.
  CONF_modules_finish();
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_commonName)->maxsize, 64);
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_commonName)->flags, 0u);
  EXPECT_EQ(ASN1_STRING_TABLE_get(15)->minsize, 1);
}

TEST_F(ConfStbl, MasksGoThroughTheMaskReader) {
  EXPECT_EQ(load("CN = mask:IA5\n"), 1);
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_commonName)->mask,
            static_cast<unsigned long>(B_ASN1_IA5STRING));
  EXPECT_EQ(load("O = mask:DIR|IA5\n"), 1);
  EXPECT_EQ(ASN1_STRING_TABLE_get(17 /* organizationName */)->mask,
            0x2906ul | B_ASN1_IA5STRING);  // "DIR" is 0x2906, with UniversalString
  reasons();
  // A name the mask reader does not know refuses the line.
  EXPECT_EQ(load("OU = mask:NOSUCH\n"), -1);
  EXPECT_EQ(reasons().front(),
            std::to_string(ASN1_R_INVALID_STRING_TABLE_VALUE) + ":field=mask, value=NOSUCH");
}

TEST_F(ConfStbl, RefusedLinesNameTheFieldOrTheEntry) {
  struct Case {
    const char* rules;
    const char* data;
  };
  const Case cases[] = {
      {"CN = size:3\n", "field=size, value=3"},
      {"CN = min:12x\n", "field=min, value=12x"},
      {"CN = min:\n", "name=CN, value=min:"},
      {"CN = min\n", "field=min, value=min"},
      {"CN = flags:never\n", "field=flags, value=never"},
      {"noSuchObject = min:1\n", "name=noSuchObject, value=min:1"},
      {"CN = ,min:1\n", "name=CN, value=,min:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    EXPECT_EQ(load(c.rules), -1);
    EXPECT_EQ(reasons(), (std::vector<std::string>{
                             std::to_string(ASN1_R_INVALID_STRING_TABLE_VALUE) + ":" + c.data,
                             std::to_string(ASN1_R_INVALID_VALUE) + ":"}));
    CONF_modules_finish();
  }
  // The module stops at the failing line; the configuration layer then finishes the failed
  // module, which frees the rules of the lines before it too.
  EXPECT_EQ(load("O = max:5\nOU = max:oops\nL = max:7\n"), -1);
  EXPECT_EQ(ASN1_STRING_TABLE_get(17)->maxsize, 64);
  EXPECT_EQ(ASN1_STRING_TABLE_get(17)->flags, 0u);
  EXPECT_EQ(ASN1_STRING_TABLE_get(15)->maxsize, 128);
  reasons();
  // A section that does not exist.
  ConfPtr c(NCONF_new(nullptr));
  ASSERT_EQ(load_text(c.get(), "tessrel_conf = s\n[s]\nstbl_section = nowhere\n"), 1);
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), -1);
  EXPECT_EQ(reasons().front(), std::to_string(ASN1_R_ERROR_LOADING_SECTION) + ":");
}

}  // namespace
}  // namespace tsrl::test::conf
