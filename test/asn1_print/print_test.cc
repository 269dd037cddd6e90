// The template-driven printer: the text of a structure under each print flag, typed from the
// layout rules (labels, absent fields, lists, type names, bit strings with their dump, times,
// objects, ANY values), deep indents, choice selectors, and the print context's accessors.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "internal/asn1.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

// Doc ::= SEQUENCE { num INTEGER, flag BOOLEAN OPTIONAL, opt OCTET STRING OPTIONAL,
//   bits BIT STRING, oid OBJECT IDENTIFIER, when Time, name IA5String,
//   list SET OF INTEGER OPTIONAL, any ANY OPTIONAL }
struct Doc {
  ASN1_INTEGER* num;
  ASN1_BOOLEAN flag;
  ASN1_OCTET_STRING* opt;
  ASN1_BIT_STRING* bits;
  ASN1_OBJECT* oid;
  ASN1_TIME* when;
  ASN1_IA5STRING* name;
  TESSREL_STACK* list;
  ASN1_TYPE* any;
};

constexpr ASN1_TEMPLATE kDocFields[] = {
    {0, 0, offsetof(Doc, num), "num", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Doc, flag), "flag", ASN1_BOOLEAN_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Doc, opt), "opt", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(Doc, bits), "bits", ASN1_BIT_STRING_it},
    {0, 0, offsetof(Doc, oid), "oid", ASN1_OBJECT_it},
    {0, 0, offsetof(Doc, when), "when", ASN1_TIME_it},
    {0, 0, offsetof(Doc, name), "name", ASN1_IA5STRING_it},
    {ASN1_TFLG_OPTIONAL | ASN1_TFLG_SET_OF, 0, offsetof(Doc, list), "list", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(Doc, any), "any", ASN1_ANY_it},
};

const ASN1_ITEM* Doc_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kDocFields, 9, nullptr, sizeof(Doc), "Doc"};
  return &kItem;
}

// Pick ::= CHOICE { i INTEGER, s IA5String }
struct Pick {
  int type;
  union {
    ASN1_INTEGER* i;
    ASN1_IA5STRING* s;
  } d;
};
constexpr ASN1_TEMPLATE kPickFields[] = {
    {0, 0, offsetof(Pick, d.i), "i", ASN1_INTEGER_it},
    {0, 0, offsetof(Pick, d.s), "s", ASN1_IA5STRING_it},
};
const ASN1_ITEM* Pick_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_CHOICE, offsetof(Pick, type), kPickFields, 2,
                                      nullptr,           sizeof(Pick),         "Pick"};
  return &kItem;
}

// The full value: 42, TRUE, no opt, bits 10101 (3 unused), commonName, 2024-02-29 12:34:56Z,
// "abc", {1, 2}, and the ANY INTEGER -5.
const char* kDocDer =
    "302e"
    "02012a"
    "0101ff"
    "030203a8"
    "0603550403"
    "170d3234303232393132333435365a"
    "1603616263"
    "3106020101020102"
    "0201fb";
// The same without flag, list and any: an absent BOOLEAN and a missing stack.
const char* kBareDer =
    "3020"
    "02012a"
    "030203a8"
    "0603550403"
    "170d3234303232393132333435365a"
    "1603616263";

class Print : public OpenerTest {
 protected:
  void TearDown() override {
    if (item_ != nullptr) ASN1_item_free(value_, item_);
    OpenerTest::TearDown();
  }
  const ASN1_VALUE* decode(const char* hex, const ASN1_ITEM* it = Doc_it()) {
    const Bytes der = from_hex(hex);
    const unsigned char* p = der.data();
    item_ = it;
    value_ = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), it);
    EXPECT_NE(value_, nullptr);
    return value_;
  }
  // ASN1_item_print's text, or "<fail>" when it returns 0.
  std::string print(const ASN1_VALUE* v, unsigned long flags, int indent = 0,
                    const ASN1_ITEM* it = Doc_it(), bool default_ctx = false) {
    BIO* mem = BIO_new(BIO_s_mem());
    ASN1_PCTX* ctx = ASN1_PCTX_new();
    ASN1_PCTX_set_flags(ctx, flags);
    const int r = ASN1_item_print(mem, v, indent, it, default_ctx ? nullptr : ctx);
    std::string text = bio::pending_text(mem);
    ASN1_PCTX_free(ctx);
    BIO_free(mem);
    return r == 1 ? text : "<fail>";
  }
  const ASN1_ITEM* item_ = nullptr;
  ASN1_VALUE* value_ = nullptr;
};

// BIO_dump_indent of the one bit-string octet a8 at indent 4.
const std::string kBitsDump = "    0000 - a8 " + std::string(45, ' ') + "  .\n";

TEST_F(Print, DefaultContextShowsAbsentFields) {
  const ASN1_VALUE* v = decode(kDocDer);
  const std::string want =
      "Doc: \n"
      "  num: 42\n"
      "  flag: TRUE\n"
      "  opt: <ABSENT>\n"
      "  bits:  (3 unused bits)\n" +
      kBitsDump +
      "  oid: commonName (2.5.4.3)\n"
      "  when: Feb 29 12:34:56 2024 GMT\n"
      "  name: abc\n"
      "  list:\n"
      "    1\n"
      "\n"
      "    2\n"
      "  any: INTEGER:-5\n";
  EXPECT_EQ(print(v, 0, 0, Doc_it(), true), want);
  EXPECT_EQ(print(v, ASN1_PCTX_FLAGS_SHOW_ABSENT), want);
}

TEST_F(Print, SequencesListsAndTypeNames) {
  const ASN1_VALUE* v = decode(kDocDer);
  const std::string want =
      "Doc:  {\n"
      "  num: INTEGER:42\n"
      "  flag: BOOLEAN:TRUE\n"
      "  bits: BIT STRING: (3 unused bits)\n" +
      kBitsDump +
      "  oid: OBJECT:commonName (2.5.4.3)\n"
      "  when: UTCTIME:Feb 29 12:34:56 2024 GMT\n"
      "  name: IA5STRING:abc\n"
      "  SET OF list {\n"
      "    INTEGER:1\n"
      "\n"
      "    INTEGER:2\n"
      "  }\n"
      "  any: INTEGER:-5\n"
      "}\n";
  EXPECT_EQ(print(v, ASN1_PCTX_FLAGS_SHOW_SEQUENCE | ASN1_PCTX_FLAGS_SHOW_SSOF |
                         ASN1_PCTX_FLAGS_SHOW_TYPE),
            want);
}

TEST_F(Print, NamesComeAndGoWithTheirFlags) {
  const ASN1_VALUE* v = decode(kBareDer);
  // No field names; absent fields skipped, the missing list still says so.
  EXPECT_EQ(print(v, ASN1_PCTX_FLAGS_NO_FIELD_NAME | ASN1_PCTX_FLAGS_NO_ANY_TYPE),
            "Doc: \n  42\n  BOOL ABSENT\n   (3 unused bits)\n" + kBitsDump +
                "  commonName (2.5.4.3)\n  Feb 29 12:34:56 2024 GMT\n  abc\n    <ABSENT>\n");
  // Item names beside field names, and no top-level name.
  EXPECT_EQ(print(v, ASN1_PCTX_FLAGS_SHOW_FIELD_STRUCT_NAME),
            "Doc: \n  num (ASN1_INTEGER): 42\n  flag (ASN1_BOOLEAN): BOOL ABSENT\n"
            "  bits (ASN1_BIT_STRING):  (3 unused bits)\n" +
                kBitsDump +
                "  oid (ASN1_OBJECT): commonName (2.5.4.3)\n"
                "  when (ASN1_TIME): Feb 29 12:34:56 2024 GMT\n"
                "  name (ASN1_IA5STRING): abc\n  list:\n    <ABSENT>\n");
  EXPECT_EQ(print(v, ASN1_PCTX_FLAGS_SHOW_FIELD_STRUCT_NAME | ASN1_PCTX_FLAGS_NO_STRUCT_NAME),
            "  num: 42\n  flag: BOOL ABSENT\n  bits:  (3 unused bits)\n" + kBitsDump +
                "  oid: commonName (2.5.4.3)\n  when: Feb 29 12:34:56 2024 GMT\n"
                "  name: abc\n  list:\n    <ABSENT>\n");
}

TEST_F(Print, DeepIndentsEmptyListsAndUnnamedObjects) {
  // An empty SET OF, an unknown object, and a negative INTEGER as ANY.
  const ASN1_VALUE* v = decode(
      "3022"
      "0201ff"
      "030203a8"
      "06032a0304"
      "170d3234303232393132333435365a"
      "1600"
      "3100"
      "0201ff");
  const std::string at45(45, ' ');
  const std::string at47(47, ' ');
  const std::string dump47 = std::string(49, ' ') + "0000 - a8 ";
  const std::string text = print(v, ASN1_PCTX_FLAGS_SHOW_SSOF, 45);
  EXPECT_EQ(text.substr(0, 45 + 6), at45 + "Doc: \n");
  EXPECT_NE(text.find(at47 + "num: -1\n"), std::string::npos) << text;
  // An identifier the table does not know has the NID 0, whose long name is "undefined".
  EXPECT_NE(text.find(at47 + "oid: undefined (1.2.3.4)\n"), std::string::npos) << text;
  EXPECT_NE(text.find(at47 + "name: \n"), std::string::npos) << text;
  EXPECT_NE(text.find(at47 + "SET OF list {\n" + std::string(49, ' ') + "<EMPTY>\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(at47 + "any: INTEGER:-1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(dump47), std::string::npos) << text;
}

TEST_F(Print, ChoicesAndTheirSelectors) {
  auto* p = reinterpret_cast<Pick*>(ASN1_item_new(Pick_it()));
  ASSERT_NE(p, nullptr);
  item_ = Pick_it();
  value_ = reinterpret_cast<ASN1_VALUE*>(p);
  EXPECT_EQ(print(value_, 0, 0, Pick_it()), "ERROR: selector [-1] invalid\n");
  p->type = 1;
  p->d.s = ASN1_IA5STRING_new();
  ASSERT_TRUE(ASN1_STRING_set(p->d.s, "hi", 2));
  EXPECT_EQ(print(value_, 0, 2, Pick_it()), "  s: hi\n");
  EXPECT_EQ(print(value_, ASN1_PCTX_FLAGS_SHOW_TYPE, 0, Pick_it()), "s: IA5STRING:hi\n");
}

TEST_F(Print, AFailedWriteFails) {
  const ASN1_VALUE* v = decode(kDocDer);
  static const char kData[] = "x";
  BIO* ro = BIO_new_mem_buf(kData, 1);
  EXPECT_EQ(ASN1_item_print(ro, v, 0, Doc_it(), nullptr), 0);
  BIO_free(ro);
  ERR_clear_error();
}

TEST_F(Print, ContextAccessors) {
  ASN1_PCTX* ctx = ASN1_PCTX_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ASN1_PCTX_get_flags(ctx), 0u);
  EXPECT_EQ(ASN1_PCTX_get_name_flags(ctx), 0u);
  EXPECT_EQ(ASN1_PCTX_get_cert_flags(ctx), 0u);
  EXPECT_EQ(ASN1_PCTX_get_oid_flags(ctx), 0u);
  EXPECT_EQ(ASN1_PCTX_get_string_flags(ctx), 0u);
  ASN1_PCTX_set_flags(ctx, 1);
  ASN1_PCTX_set_name_flags(ctx, 2);
  ASN1_PCTX_set_cert_flags(ctx, 3);
  ASN1_PCTX_set_oid_flags(ctx, 4);
  ASN1_PCTX_set_string_flags(ctx, 5);
  EXPECT_EQ(ASN1_PCTX_get_flags(ctx), 1u);
  EXPECT_EQ(ASN1_PCTX_get_name_flags(ctx), 2u);
  EXPECT_EQ(ASN1_PCTX_get_cert_flags(ctx), 3u);
  EXPECT_EQ(ASN1_PCTX_get_oid_flags(ctx), 4u);
  EXPECT_EQ(ASN1_PCTX_get_string_flags(ctx), 5u);
  ASN1_PCTX_free(ctx);
  int (*cb)(ASN1_SCTX*) = [](ASN1_SCTX*) { return 1; };
  ASN1_SCTX* s = ASN1_SCTX_new(cb);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ASN1_SCTX_get_item(s), nullptr);
  EXPECT_EQ(ASN1_SCTX_get_template(s), nullptr);
  EXPECT_EQ(ASN1_SCTX_get_flags(s), 0u);
  int data = 0;
  ASN1_SCTX_set_app_data(s, &data);
  EXPECT_EQ(ASN1_SCTX_get_app_data(s), &data);
  ASN1_SCTX_free(s);
}

}  // namespace
}  // namespace tsrl::test
