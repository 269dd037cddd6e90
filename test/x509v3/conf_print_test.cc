// Extensions from configuration text (the value syntax, the generic DER and ASN1 forms,
// sections and the section adder's order and replacement) and printing (one value through its
// method, the unknown-extension modes, name/value lists, whole lists with names).
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "support/bio_test_util.h"
#include "support/err_peek.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"
#include "x509v3/v3_conf_fixture.h"

namespace tsrl::test {
namespace {

using bio::drain;

// Takes void* because TESSREL_sk_pop_free hands its callback untyped elements; the cast is right
// only for stacks of X509_EXTENSION. Lists of name/value pairs need conf_free instead.
void ext_free(void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); }
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Copies the value by pointer and length, so DER with zero bytes inside compares whole. The octet
// string still belongs to ex, and the returned copy outlives it.
std::string value_of(X509_EXTENSION* ex) {
  const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(ex);
  return std::string(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->length));
}

// The order and spelling of lines matter. [order] puts authorityKeyIdentifier ahead of
// subjectKeyIdentifier to set off the swap, and [bad] has a good line before the one with
// lower-case "ca", so a failure comes after something was already added. [empty] is a section that
// exists but has no lines, unlike a name that is not there at all.
constexpr char kSections[] =
    "[bc]\nCA = TRUE\npathlen = 2\n"
    "[empty]\n"
    "[order]\nkeyUsage = digitalSignature\nauthorityKeyIdentifier = keyid\n"
    "nsComment = middle\nsubjectKeyIdentifier = hash\nbasicConstraints = CA:FALSE\n"
    "[again]\nkeyUsage = critical, keyCertSign\n"
    "[bad]\nkeyUsage = digitalSignature\nbasicConstraints = ca:TRUE\n"
    "[strings]\nname = value\n";

// Hands kSections to the base fixture as the configuration database. A test that needs a
// certificate stores it in cert_ instead of a local, so that it is freed even when an ASSERT
// leaves the test early.
class V3Conf : public V3ConfFixture {
 protected:
  V3Conf() : V3ConfFixture(kSections) {}
  void TearDown() override {
    // Runs before the base teardown, because the fixture counts the blocks still allocated. Tests
    // that make no certificate pass null here.
    X509_free(cert_);
    V3ConfFixture::TearDown();
  }
  // A context in test mode over the database.
  X509V3_CTX test_ctx(int flags = X509V3_CTX_TEST) { return ctx(flags); }
  X509* cert_ = nullptr;
};

// Runs a table of name and value pairs through the by-name builder, then repeats a few through the
// NID and bare-hash entry points, which skip parts of that path.
TEST_F(V3Conf, ValueSyntax) {
  struct Case {
    const char* name;
    const char* value;
    // Otherwise the critical flag the built extension must carry, 0 or 1.
    int crit;         // -1: refused
    std::string der;  // the value's bytes
    int reason;
    // Text attached to the error entry. It is null in rows that build, where neither it nor the
    // reason is read.
    const char* data;
  };
  // Byte strings carry an explicit length because a literal with \x00 in it would otherwise be cut
  // there. For @bc, 30 06 01 01 ff 02 01 02 is a SEQUENCE of 6 bytes: BOOLEAN TRUE from "CA =
  // TRUE" and INTEGER 2 from "pathlen = 2". The rows also fix that "critical," is matched by case,
  // that spaces after it are skipped, and that the long display name works with the generic DER:
  // form but not with the extension's own syntax.
  const Case cases[] = {
      {"basicConstraints", "critical,CA:TRUE", 1, std::string("\x30\x03\x01\x01\xff", 5), 0,
       nullptr},
      {"basicConstraints", "critical,  CA:TRUE", 1, std::string("\x30\x03\x01\x01\xff", 5), 0,
       nullptr},
      {"basicConstraints", "CA:TRUE", 0, std::string("\x30\x03\x01\x01\xff", 5), 0, nullptr},
      {"basicConstraints", "Critical,CA:TRUE", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=basicConstraints, value=Critical,CA:TRUE"},
      {"basicConstraints", "@bc", 0, std::string("\x30\x06\x01\x01\xff\x02\x01\x02", 8), 0,
       nullptr},
      {"basicConstraints", "@nowhere", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=basicConstraints, value=@nowhere"},
      {"basicConstraints", "@empty", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=basicConstraints, value=@empty"},
      {"1.2.3.4", "DER:01:02:03", 0, std::string("\x01\x02\x03", 3), 0, nullptr},
      {"nsComment", "DER:0a0b", 0, std::string("\x0a\x0b", 2), 0, nullptr},
      {"basicConstraints", "critical,DER:05:00", 1, std::string("\x05\x00", 2), 0, nullptr},
      {"1.2.3.4", "DER:", -1, "", X509V3_R_EXTENSION_VALUE_ERROR, "value="},
      {"not.an.oid", "DER:05:00", -1, "", X509V3_R_EXTENSION_NAME_ERROR, "name=not.an.oid"},
      {"X509v3 Basic Constraints", "CA:TRUE", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=X509v3 Basic Constraints, value=CA:TRUE"},
      {"X509v3 Basic Constraints", "DER:30:00", 0, std::string("\x30\x00", 2), 0, nullptr},
      {"1.2.3.5", "ASN1:UTF8String:hello", 0, std::string("\x0c\x05hello", 7), 0, nullptr},
      {"nsComment", "critical, a note", 1,
       std::string("\x16\x06"
                   "a note",
                   8),
       0, nullptr},
      {"noAssertion", "whatever", 0, std::string("\x05\x00", 2), 0, nullptr},
      {"privateKeyUsagePeriod", "now", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=privateKeyUsagePeriod, value=now"},
      {"keyUsage", "digitalsignature", -1, "", X509V3_R_ERROR_IN_EXTENSION,
       "name=keyUsage, value=digitalsignature"},
  };
  // One context serves all the rows and the NID calls after them, so no call may leave state in it
  // that changes the next.
  X509V3_CTX ctx = test_ctx();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    X509_EXTENSION* ex = X509V3_EXT_nconf(conf_, &ctx, c.name, c.value);
    if (c.crit < 0) {
      EXPECT_EQ(ex, nullptr);
      // Reason and text are read before the queue is cleared. The clearing is needed too: a later
      // row that builds expects an empty queue.
      EXPECT_EQ(last_reason(), c.reason);
      EXPECT_EQ(error_data(), c.data);
      ERR_clear_error();
      continue;
    }
    // Stops the test on null, since the checks below dereference ex.
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(X509_EXTENSION_get_critical(ex), c.crit);
    EXPECT_EQ(value_of(ex), c.der);
    X509_EXTENSION_free(ex);
    // A successful build must leave nothing behind, not even entries from lookups that failed on
    // the way.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // The NID forms take the same syntax and add no "error in extension".
  X509_EXTENSION* ex = X509V3_EXT_nconf_nid(conf_, &ctx, NID_basicConstraints, "critical,CA:TRUE");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(X509_EXTENSION_get_critical(ex), 1);
  X509_EXTENSION_free(ex);
  ex = X509V3_EXT_nconf_nid(conf_, &ctx, NID_basicConstraints, "DER:30:00");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ex)), NID_basicConstraints);
  X509_EXTENSION_free(ex);
  // The parser's own reason is the newest entry here; through X509V3_EXT_nconf the same kind of
  // mistake ends in X509V3_R_ERROR_IN_EXTENSION. The name is matched by case: "CA" is taken, "cA"
  // is not.
  EXPECT_EQ(X509V3_EXT_nconf_nid(conf_, &ctx, NID_basicConstraints, "cA:TRUE"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_INVALID_NAME);
  // A valid NID is not enough: sha256 names a digest and has no extension syntax to parse "x"
  // with.
  EXPECT_EQ(X509V3_EXT_nconf_nid(conf_, &ctx, NID_sha256, "x"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_UNKNOWN_EXTENSION);
  ERR_clear_error();
  // Over a bare hash: the database's own.
  ex = X509V3_EXT_conf(conf_->data, &ctx, "basicConstraints", "@bc");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(value_of(ex), std::string("\x30\x06\x01\x01\xff\x02\x01\x02", 8));
  X509_EXTENSION_free(ex);
  // Neither a database nor a context is needed when the value refers to no section and no
  // certificate.
  ex = X509V3_EXT_conf_nid(nullptr, nullptr, NID_keyUsage, "keyCertSign");
  ASSERT_NE(ex, nullptr);
  X509_EXTENSION_free(ex);
}

TEST_F(V3Conf, LongLists) {
  // Ten thousand entries build; one bad among them is named.
  std::string ku;
  std::string eku;
  for (int i = 0; i < 10000; ++i) {
    // The same name ten thousand times sets one bit again and again, so the result stays as small
    // as for a single entry.
    ku += i ? ",digitalSignature" : "digitalSignature";
    eku += (i ? ",1.2.3." : "1.2.3.") + std::to_string(i);
  }
  X509V3_CTX ctx = test_ctx();
  X509_EXTENSION* ex = X509V3_EXT_nconf(conf_, &ctx, "keyUsage", ku.c_str());
  ASSERT_NE(ex, nullptr);
  // BIT STRING of 2 bytes: 7 unused bits, then 80, which is bit 0 alone, digitalSignature.
  EXPECT_EQ(value_of(ex), std::string("\x03\x02\x07\x80", 4));
  X509_EXTENSION_free(ex);
  ex = X509V3_EXT_nconf(conf_, &ctx, "extendedKeyUsage", eku.c_str());
  ASSERT_NE(ex, nullptr);
  auto* objs = static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(ex));
  ASSERT_NE(objs, nullptr);
  EXPECT_EQ(TESSREL_sk_num(objs), 10000);
  EXTENDED_KEY_USAGE_free(objs);
  X509_EXTENSION_free(ex);
  // "x.y" is no object identifier. It comes last, so the build fails with ten thousand finished
  // entries in hand, which it must release itself.
  EXPECT_EQ(X509V3_EXT_nconf(conf_, &ctx, "extendedKeyUsage", (eku + ",x.y").c_str()), nullptr);
  ERR_clear_error();
}

// Reduces a list to its kinds in list order, so one comparison checks both the content and the
// order.
std::vector<int> nids_of(const TESSREL_STACK* list) {
  std::vector<int> out;
  for (int i = 0; i < X509v3_get_ext_count(list); ++i)
    out.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509v3_get_ext(list, i))));
  return out;
}

// One list is carried through the steps, so each count depends on those before: 5 after [order], 6
// after [again], 5 after each replacing run, and 6 after the half-finished [bad].
TEST_F(V3Conf, SectionAdder) {
  X509V3_CTX ctx = test_ctx();
  // Starts as null; the first call that has an extension to store creates the stack.
  TESSREL_STACK* list = nullptr;
  // The authority key identifier comes before the subject's in the section: the two swap.
  ASSERT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "order", &list), 1);
  EXPECT_EQ(nids_of(list), (std::vector<int>{NID_keyUsage, NID_subjectKeyIdentifier, NID_nsComment,
                                             NID_authorityKeyIdentifier, NID_basicConstraints}));
  // Without the replace bit a second keyUsage is appended; with it (test mode or not) the old
  // one goes.
  ASSERT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "again", &list), 1);
  EXPECT_EQ(X509v3_get_ext_count(list), 6);
  // The first pass finds two keyUsage entries, one from [order] and one from [again]. Both must go
  // for the count to fall from 6 to 5 with the new one at the end. The second pass swaps one for
  // one and leaves the same five.
  for (int flags : {X509V3_CTX_REPLACE, X509V3_CTX_REPLACE | X509V3_CTX_TEST}) {
    X509V3_CTX replace = test_ctx(flags);
    ASSERT_EQ(X509V3_EXT_add_nconf_sk(conf_, &replace, "again", &list), 1);
    EXPECT_EQ(nids_of(list),
              (std::vector<int>{NID_subjectKeyIdentifier, NID_nsComment, NID_authorityKeyIdentifier,
                                NID_basicConstraints, NID_keyUsage}));
    // Index 4 is the keyUsage just added. Its critical flag comes from [again]; the line in
    // [order] has none.
    EXPECT_EQ(X509_EXTENSION_get_critical(X509v3_get_ext(list, 4)), 1);
  }
  // A failing line stops the section; what was added stays.
  EXPECT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "bad", &list), 0);
  EXPECT_EQ(last_reason(), X509V3_R_ERROR_IN_EXTENSION);
  EXPECT_EQ(error_data(), "section=bad, name=basicConstraints, value=ca:TRUE");
  ERR_clear_error();
  // Five entries plus the keyUsage of [bad], which was appended because ctx lacks the replace bit.
  EXPECT_EQ(X509v3_get_ext_count(list), 6);
  TESSREL_sk_pop_free(list, ext_free);
  // Only building; a missing section; an empty one.
  EXPECT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "order", nullptr), 1);
  EXPECT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "nowhere", nullptr), 0);
  ERR_clear_error();
  TESSREL_STACK* none = nullptr;
  EXPECT_EQ(X509V3_EXT_add_nconf_sk(conf_, &ctx, "empty", &none), 1);
  // No stack is made for a section without lines, so there is nothing to free.
  EXPECT_EQ(none, nullptr);
  // Into a certificate, also over the bare hash.
  cert_ = X509_new();
  ASSERT_EQ(X509V3_EXT_add_nconf(conf_, &ctx, "again", cert_), 1);
  ASSERT_EQ(X509V3_EXT_add_conf(conf_->data, &ctx, "again", cert_), 1);
  // Each call appended its own keyUsage, again because the replace bit is not set.
  EXPECT_EQ(X509_get_ext_count(cert_), 2);
  EXPECT_EQ(X509V3_EXT_add_nconf(conf_, &ctx, "again", nullptr), 1);
}

TEST_F(V3Conf, ContextAndDatabase) {
  // Left uninitialised on purpose of the next call: X509V3_set_ctx has to set the database fields
  // itself, which the check of db relies on.
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(ctx.db, nullptr);
  EXPECT_EQ(X509V3_get_string(&ctx, "strings", "name"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_OPERATION_NOT_DEFINED);
  EXPECT_EQ(X509V3_get_section(&ctx, "strings"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_OPERATION_NOT_DEFINED);
  ERR_clear_error();
  // Freeing a null string must also work while no database is attached.
  X509V3_string_free(&ctx, nullptr);
  // Runs the same lookups over the CONF object and over its bare hash; both must give equal
  // results through the same context functions.
  for (bool hash : {false, true}) {
    if (hash)
      X509V3_set_conf_lhash(&ctx, conf_->data);
    else
      X509V3_set_nconf(&ctx, conf_);
    char* s = X509V3_get_string(&ctx, "strings", "name");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "value");
    // Strings and sections go back through the context they came from while its database is still
    // attached, because the database's method decides how they are released.
    X509V3_string_free(&ctx, s);
    TESSREL_STACK* sec = X509V3_get_section(&ctx, "bc");
    EXPECT_EQ(TESSREL_sk_num(sec), 2);
    X509V3_section_free(&ctx, sec);
  }
  // set_ctx detaches the database again; an issuer key needs a subject certificate.
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(ctx.db_meth, nullptr);
  // The address of ctx merely serves as a pointer that is not null, which saves making a real key.
  auto* key = reinterpret_cast<EVP_PKEY*>(&ctx);  // only stored, never read
  EXPECT_EQ(X509V3_set_issuer_pkey(&ctx, key), 0);
  // Both sides pass through ERR_GET_REASON, so only the reason part of the codes is compared.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
  EXPECT_EQ(X509V3_set_issuer_pkey(&ctx, nullptr), 1);
  cert_ = X509_new();
  // The context borrows the certificate; TearDown still frees it through cert_.
  ctx.subject_cert = cert_;
  EXPECT_EQ(X509V3_set_issuer_pkey(&ctx, key), 1);
  EXPECT_EQ(ctx.issuer_pkey, key);
  // A null context is reported as an error instead of being written to.
  X509V3_set_ctx(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
}

using V3Print = OpenerTest;

// Wraps arbitrary bytes as an extension value without parsing them, which lets the printing tests
// feed in malformed DER. The extension keeps its own copy of the octets, so d is freed here, and
// the caller owns the result.
X509_EXTENSION* raw_ext(int nid, const std::string& der, int crit = 0) {
  ASN1_OCTET_STRING* d = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(d, reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<int>(der.size()));
  X509_EXTENSION* ex = X509_EXTENSION_create_by_NID(nullptr, nid, crit, d);
  ASN1_OCTET_STRING_free(d);
  return ex;
}

TEST_F(V3Print, OneExtension) {
  struct Case {
    int nid;
    std::string der;
    unsigned long flags;
    // For X509V3_EXT_DUMP_UNKNOWN this is the number of characters written: 2 of indent, 7 for
    // "0000 - ", 48 for the hex columns, 2 spaces, 2 for the text and the line break make 62.
    int ret;
    const char* out;
  };
  // Worked example: 03 02 05 a0 has 5 unused bits and a0, binary 10100000, so bits 0 and 2 are set
  // and two names are printed. An empty BIT STRING or SEQUENCE returns 0 and writes nothing, not
  // even the indent. 04 01 00 is an OCTET STRING where a BIT STRING is due, and the flags choose
  // between failure and a placeholder.
  const Case cases[] = {
      {NID_keyUsage, std::string("\x03\x02\x05\xa0", 4), 0, 1,
       "  Digital Signature, Key Encipherment"},
      {NID_keyUsage, std::string("\x03\x01\x00", 3), 0, 0, ""},
      {NID_keyUsage, std::string("\x04\x01\x00", 3), 0, 0, ""},
      {NID_keyUsage, std::string("\x04\x01\x00", 3), X509V3_EXT_ERROR_UNKNOWN, 1,
       "  <Parse Error>"},
      {NID_sha256, std::string("\x05\x00", 2), 0, 0, ""},
      {NID_sha256, std::string("\x05\x00", 2), X509V3_EXT_ERROR_UNKNOWN, 1, "  <Not Supported>"},
      {NID_sha256, std::string("\x05\x00", 2), 0x40000, 1, ""},
      {NID_sha256, std::string("\x01\x02", 2), X509V3_EXT_DUMP_UNKNOWN, 62,
       "  0000 - 01 02                                             ..\n"},
      {NID_nsComment, std::string("\x16\x02hi", 4), 0, 1, "  hi"},
      {NID_nsComment, std::string("\x16\x00", 2), 0, 0, ""},
      {NID_basicConstraints, std::string("\x30\x06\x01\x01\xff\x02\x01\x00", 8), 0, 1,
       "  CA:TRUE, pathlen:0"},
      {NID_extendedKeyUsage, std::string("\x30\x00", 2), 0, 0, ""},
      {NID_noAssertion, std::string("\x05\x00", 2), 0, 1, "  NULL"},
      // SEQUENCE { [0] 0A1B, [2] 01 }: one pair per line, no break after the last
      {NID_authorityKeyIdentifier, std::string("\x30\x07\x80\x02\x0a\x1b\x82\x01\x01", 9), 0, 1,
       "  keyid:0A:1B\n  serial:01"},
      {NID_authorityKeyIdentifier, std::string("\x30\x04\x80\x02\x0a\x1b", 6), 0, 1, "  0A:1B"},
      {NID_CRLReason, std::string("\x0a\x01\x01", 3), 0, 1, "  Key Compromise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OBJ_nid2sn(c.nid) + std::string(" ") + std::to_string(c.flags));
    X509_EXTENSION* ex = raw_ext(c.nid, c.der);
    // A fresh memory BIO per row keeps the output of one out of the next.
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(X509V3_EXT_print(out, ex, c.flags, 2), c.ret);
    EXPECT_EQ(drain(out), c.out);
    BIO_free(out);
    X509_EXTENSION_free(ex);
    // Rows that fail to decode may leave entries in the queue.
    ERR_clear_error();
  }
}

TEST_F(V3Print, ValueLists) {
  TESSREL_STACK* list = nullptr;
  // The first call creates the stack, since list is null. The next two leave out the name or the
  // value, and the printer then writes the one that is there without a colon.
  X509V3_add_value("a", "1", &list);
  X509V3_add_value(nullptr, "b", &list);
  X509V3_add_value("c", nullptr, &list);
  BIO* out = BIO_new(BIO_s_mem());
  // A last argument of 0 joins the entries on one line with a single indent; 1 gives each its own
  // indented line, with no break after the last.
  X509V3_EXT_val_prn(out, list, 3, 0);
  EXPECT_EQ(drain(out), "   a:1, b, c");
  X509V3_EXT_val_prn(out, list, 3, 1);
  EXPECT_EQ(drain(out), "   a:1\n   b\n   c");
  TESSREL_STACK* empty = TESSREL_sk_new_null();
  // An empty stack prints a marker with a line break, while a null one prints nothing.
  X509V3_EXT_val_prn(out, empty, 2, 1);
  EXPECT_EQ(drain(out), "  <EMPTY>\n");
  X509V3_EXT_val_prn(out, nullptr, 2, 1);
  EXPECT_EQ(drain(out), "");
  TESSREL_sk_free(empty);
  TESSREL_sk_pop_free(list, conf_free);
  BIO_free(out);
}

TEST_F(V3Print, ExtensionList) {
  TESSREL_STACK* exts = nullptr;
  for (X509_EXTENSION* ex :
       {raw_ext(NID_basicConstraints, std::string("\x30\x03\x01\x01\xff", 5), 1),
        raw_ext(NID_subjectKeyIdentifier, std::string("\x04\x02\xab\xcd", 4)),
        raw_ext(NID_sha256, std::string("ab", 2))}) {
    // Position -1 appends. The list holds its own copy, so each raw extension is freed right
    // after.
    ASSERT_NE(X509v3_add_ext(&exts, ex, -1), nullptr);
    X509_EXTENSION_free(ex);
  }
  BIO* out = BIO_new(BIO_s_mem());
  // Indent 4 puts the title at column 4, the names at 8 and the values at 12. The sha256 entry has
  // no printer, so its two bytes appear as they are.
  EXPECT_EQ(X509V3_extensions_print(out, "X509v3 extensions", exts, 0, 4), 1);
  EXPECT_EQ(drain(out),
            "    X509v3 extensions:\n"
            "        X509v3 Basic Constraints: critical\n"
            "            CA:TRUE\n"
            "        X509v3 Subject Key Identifier: \n"
            "            AB:CD\n"
            "        sha256: \n"
            "            ab\n");
  // Without a title the names move out to the indent itself, here 0, and the values to 4.
  EXPECT_EQ(X509V3_extensions_print(out, nullptr, exts, X509_FLAG_EXTENSIONS_ONLY_KID, 0), 1);
  EXPECT_EQ(drain(out), "X509v3 Subject Key Identifier: \n    AB:CD\n");
  // A title stands even when every extension is skipped; an empty list prints nothing.
  TESSREL_STACK* one = nullptr;
  ASSERT_NE(X509v3_add_ext(&one, X509v3_get_ext(exts, 0), -1), nullptr);
  EXPECT_EQ(X509V3_extensions_print(out, "T", one, X509_FLAG_EXTENSIONS_ONLY_KID, 0), 1);
  EXPECT_EQ(drain(out), "T:\n");
  EXPECT_EQ(X509V3_extensions_print(out, "T", nullptr, 0, 0), 1);
  EXPECT_EQ(drain(out), "");
  // The two lists share no elements, as adding to one copied the extension; each is freed in full.
  TESSREL_sk_pop_free(one, ext_free);
  TESSREL_sk_pop_free(exts, ext_free);
  BIO_free(out);
}

}  // namespace
}  // namespace tsrl::test
