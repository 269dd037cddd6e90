// The small extension types: basic constraints in both forms, object-identifier lists, key
// identifiers and octet strings, the NULL markers, the private key usage period and the
// issuer's signing tools: their DER (typed from RFC 5280 and X.690), text in both directions,
// and the refusals of bad text.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509v3.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using V3SmallTypes = OpenerTest;

// Adapts X509V3_conf_free to the void* callback that TESSREL_sk_pop_free takes.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// The value built from one-line text through the NID's v2i, or null.
void* from_text(int nid, const char* text, X509V3_CTX* ctx = nullptr) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  TESSREL_STACK* list = X509V3_parse_list(text);
  EXPECT_NE(list, nullptr);
  void* v = m->v2i(m, ctx, list);
  // The parsed list goes before the value is returned, so the value may not keep pointers into its
  // strings. The result can be null, and each caller checks for that.
  TESSREL_sk_pop_free(list, conf_free);
  return v;
}

// The value's i2v pairs as "name:value" joined by ", ", the way the printer shows them.
std::string listed(int nid, void* value) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  // With a null third argument i2v starts a new list, which is freed below.
  TESSREL_STACK* list = m->i2v(m, value, nullptr);
  std::string out;
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list, i));
    if (i) out += ", ";
    // Either half of a pair may be null, and then the other is shown alone without a colon.
    if (v->name == nullptr)
      out += v->value;
    else if (v->value == nullptr)
      out += v->name;
    else
      out += std::string(v->name) + ":" + v->value;
  }
  TESSREL_sk_pop_free(list, conf_free);
  return out;
}

std::string der_of(int nid, void* value) {
  X509_EXTENSION* ex = X509V3_EXT_i2d(nid, 0, value);
  EXPECT_NE(ex, nullptr);
  // EXPECT_NE records the failure but does not stop, so this check keeps the null pointer from
  // being read.
  if (ex == nullptr) return "";
  const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(ex);
  std::string s(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->length));
  X509_EXTENSION_free(ex);
  return s;
}

// Frees through the record of the NID, so the value must have been made for that same NID.
void value_free(int nid, void* v) { tsrl_v3_value_free(X509V3_EXT_get_nid(nid), v); }

TEST_F(V3SmallTypes, BasicConstraints) {
  struct Case {
    int nid;
    const char* text;
    std::string der;  // empty: refused
    const char* shown;
    int reason;
    const char* data;
  };
  // FALSE is the default and is left out, so "CA:FALSE" encodes as an empty SEQUENCE, 30 00. A
  // repeated name overwrites the earlier one and hexadecimal is read: pathlen:0 then pathlen:0x10
  // ends as 16. Names are matched by case, so "ca" is refused, while the value "true" is accepted.
  const Case cases[] = {
      {NID_basicConstraints, "CA:TRUE, pathlen:3",
       std::string("\x30\x06\x01\x01\xff\x02\x01\x03", 8), "CA:TRUE, pathlen:3", 0, nullptr},
      {NID_basicConstraints, "CA:FALSE", std::string("\x30\x00", 2), "CA:FALSE", 0, nullptr},
      {NID_basicConstraints, "CA:true,pathlen:0,pathlen:0x10",
       std::string("\x30\x06\x01\x01\xff\x02\x01\x10", 8), "CA:TRUE, pathlen:16", 0, nullptr},
      {NID_basicConstraints, "pathlen:-1", std::string("\x30\x03\x02\x01\xff", 5),
       "CA:FALSE, pathlen:-1", 0, nullptr},
      {NID_basicConstraints, "ca:TRUE", "", nullptr, X509V3_R_INVALID_NAME, "name=ca, value=TRUE"},
      {NID_basicConstraints, "CA:maybe", "", nullptr, X509V3_R_INVALID_BOOLEAN_STRING,
       "name=CA, value=maybe"},
      {NID_basicConstraints, "CA", "", nullptr, X509V3_R_INVALID_BOOLEAN_STRING,
       "name=CA, value=<NULL>"},
      {NID_basicConstraints, "pathlen:3x", "", nullptr, X509V3_R_BN_DEC2BN_ERROR,
       "name=pathlen, value=3x"},
      {NID_basicAttConstraints, "authority:YES, pathlen:2",
       std::string("\x30\x06\x01\x01\xff\x02\x01\x02", 8), "authority:TRUE, pathlen:2", 0, nullptr},
      {NID_basicAttConstraints, "CA:TRUE", "", nullptr, X509V3_R_INVALID_NAME,
       "name=CA, value=TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    void* v = from_text(c.nid, c.text);
    if (c.der.empty()) {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(last_reason(), c.reason);
      // The error data quotes the refused pair, with <NULL> standing for a name given without a
      // value.
      EXPECT_EQ(error_data(), c.data);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(der_of(c.nid, v), c.der);
    EXPECT_EQ(listed(c.nid, v), c.shown);
    value_free(c.nid, v);
  }
  // Decoding: a FALSE written out (not DER) still reads; a bad length does not.
  const unsigned char explicit_false[] = {0x30, 0x03, 0x01, 0x01, 0x00};
  // The decoder moves p forward, so a separate pointer is used and the array itself stays put.
  const unsigned char* p = explicit_false;
  BASIC_CONSTRAINTS* bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, sizeof explicit_false);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->ca, 0);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);
  // The SEQUENCE announces 6 content bytes and only 5 follow; the INTEGER inside lacks its one
  // content byte.
  const unsigned char truncated[] = {0x30, 0x06, 0x01, 0x01, 0xff, 0x02, 0x01};
  p = truncated;
  EXPECT_EQ(d2i_BASIC_CONSTRAINTS(nullptr, &p, sizeof truncated), nullptr);
  ERR_clear_error();
}

TEST_F(V3SmallTypes, ObjectIdentifierLists) {
  for (int nid : {NID_extendedKeyUsage, NID_acceptableResponses, NID_acceptableCertPolicies,
                  NID_acceptablePrivPolicies}) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(from_text(nid, "serverAuth, clientAuth:1.2.3.4"));
    ASSERT_NE(eku, nullptr);
    ASSERT_EQ(TESSREL_sk_num(eku), 2);
    // SEQUENCE { id-kp-serverAuth 1.3.6.1.5.5.7.3.1, 1.2.3.4 } (the value wins over the name)
    EXPECT_EQ(
        der_of(nid, eku),
        std::string("\x30\x0f\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01\x06\x03\x2a\x03\x04", 17));
    // An object known to the table is listed by its long name, one without a name in dotted form.
    EXPECT_EQ(listed(nid, eku), "TLS Web Server Authentication, 1.2.3.4");
    value_free(nid, eku);
  }
  // One bad entry refuses the whole list, even though serverAuth before it is valid, and the error
  // data names the culprit.
  EXPECT_EQ(from_text(NID_extendedKeyUsage, "serverAuth, notAnObject"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_INVALID_OBJECT_IDENTIFIER);
  EXPECT_EQ(error_data(), "notAnObject");
  ERR_clear_error();
  // A dotted form longer than the 80-byte text buffer is cut to 79 characters.
  std::string dotted = "1.2";
  while (dotted.size() < 100) dotted += ".123456";
  // Each round adds 7 characters to the first 3, so dotted ends at 3 + 14 * 7 = 101 characters,
  // well past the buffer.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(from_text(NID_extendedKeyUsage, dotted.c_str()));
  ASSERT_NE(eku, nullptr);
  // One of the 80 bytes goes to the terminating zero, which leaves 79.
  EXPECT_EQ(listed(NID_extendedKeyUsage, eku), dotted.substr(0, 79));
  value_free(NID_extendedKeyUsage, eku);
}

// i2s returns an allocated string, so it is copied and then released with TSRL_free. A null result
// becomes "(null)" and fails the comparison instead of crashing.
std::string text_of(int nid, void* value) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  char* t = m->i2s(m, value);
  std::string s = t != nullptr ? t : "(null)";
  TSRL_free(t);
  return s;
}

TEST_F(V3SmallTypes, KeyIdentifiersAndOctets) {
  const X509V3_EXT_METHOD* skid = X509V3_EXT_get_nid(NID_subjectKeyIdentifier);
  const X509V3_EXT_METHOD* audit = X509V3_EXT_get_nid(NID_ac_auditIdentity);
  // The record is part of the case because the same text can differ by type: "none" is an empty
  // identifier for skid and an error for audit.
  struct Case {
    const X509V3_EXT_METHOD* m;
    const char* text;
    int length;  // -1: refused
    const char* shown;
  };
  X509V3_CTX test_ctx{};
  test_ctx.flags = X509V3_CTX_TEST;
  // Colons are optional and either letter case is read, while the output has upper case with
  // colons. A digit outside hexadecimal, as in "0g", or an odd number of digits, as in "abc", is
  // refused.
  const Case cases[] = {
      {skid, "00:11:22", 3, "00:11:22"},
      {skid, "0a1bff", 3, "0A:1B:FF"},
      {skid, "none", 0, ""},
      {audit, "none", -1, nullptr},
      {skid, "0g", -1, nullptr},
      {skid, "abc", -1, nullptr},
      {audit, "DEAD:beef", 4, "DE:AD:BE:EF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto* oct = static_cast<ASN1_OCTET_STRING*>(c.m->s2i(c.m, nullptr, c.text));
    if (c.length < 0) {
      EXPECT_EQ(oct, nullptr);
      // Only the presence of an error is checked for these texts, not its reason.
      EXPECT_NE(ERR_peek_error(), 0u);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(oct, nullptr);
    EXPECT_EQ(oct->length, c.length);
    EXPECT_EQ(text_of(c.m->ext_nid, oct), c.shown);
    ASN1_OCTET_STRING_free(oct);
  }
  // "hash": empty in test mode, refused without a subject.
  auto* empty = static_cast<ASN1_OCTET_STRING*>(skid->s2i(skid, &test_ctx, "hash"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  ASN1_OCTET_STRING_free(empty);
  // Has neither the test flag nor a subject, so there is no key to hash. A null context below
  // gives the same reason.
  X509V3_CTX no_subject{};
  EXPECT_EQ(skid->s2i(skid, &no_subject, "hash"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_NO_SUBJECT_DETAILS);
  EXPECT_EQ(skid->s2i(skid, nullptr, "hash"), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_NO_SUBJECT_DETAILS);
  EXPECT_EQ(tsrl_x509_pubkey_hash(nullptr), nullptr);
  EXPECT_EQ(last_reason(), X509V3_R_NO_PUBLIC_KEY);
  ERR_clear_error();
}

TEST_F(V3SmallTypes, NullMarkers) {
  for (int nid : {NID_noRevAvail, NID_sOAIdentifier, NID_indirectIssuer, NID_noAssertion,
                  NID_singleUse, NID_groupAC}) {
    SCOPED_TRACE(OBJ_nid2sn(nid));
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
    // The text is ignored: whatever is written, the value is an ASN.1 NULL, tag 05 with length 0.
    void* v = m->s2i(m, nullptr, "anything at all");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(der_of(nid, v), std::string("\x05\x00", 2));
    EXPECT_EQ(text_of(nid, v), "NULL");
    void* r = m->r2i(m, nullptr, "section");
    ASSERT_NE(r, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    // Printing reports success yet writes nothing, which the pending count of 0 confirms.
    EXPECT_EQ(m->i2r(m, r, out, 4), 1);
    EXPECT_EQ(BIO_ctrl_pending(out), 0u);
    BIO_free(out);
    value_free(nid, v);
    value_free(nid, r);
  }
}

std::string printed(int nid, void* value, int indent) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(m->i2r(m, value, out, indent), 1);
  // Sized by the pending bytes, so the read takes everything and the callers can see that no
  // newline is added at the end.
  std::string s(BIO_ctrl_pending(out), '\0');
  EXPECT_EQ(BIO_read(out, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
  BIO_free(out);
  return s;
}

TEST_F(V3SmallTypes, PrivateKeyUsagePeriod) {
  // SEQUENCE { [1] IMPLICIT GeneralizedTime "20300101000000Z" }
  const std::string only_after(
      "\x30\x11\x81\x0f"
      "20300101000000Z",
      19);
  const auto* p = reinterpret_cast<const unsigned char*>(only_after.data());
  PKEY_USAGE_PERIOD* pkup =
      d2i_PKEY_USAGE_PERIOD(nullptr, &p, static_cast<long>(only_after.size()));
  ASSERT_NE(pkup, nullptr);
  // Both times are optional; tag [1] fills notAfter and the one not present stays null.
  EXPECT_EQ(pkup->notBefore, nullptr);
  // The indent goes before the text, and a one-digit day is padded to two columns, hence the two
  // spaces after "Jan".
  EXPECT_EQ(printed(NID_privateKeyUsagePeriod, pkup, 2), "  Not After: Jan  1 00:00:00 2030 GMT");
  EXPECT_EQ(der_of(NID_privateKeyUsagePeriod, pkup), only_after);
  // The structure takes over the new time and frees it in PKEY_USAGE_PERIOD_free.
  pkup->notBefore = ASN1_GENERALIZEDTIME_new();
  ASSERT_EQ(ASN1_GENERALIZEDTIME_set_string(pkup->notBefore, "20200615123000Z"), 1);
  EXPECT_EQ(printed(NID_privateKeyUsagePeriod, pkup, 0),
            "Not Before: Jun 15 12:30:00 2020 GMT, Not After: Jan  1 00:00:00 2030 GMT");
  ASN1_GENERALIZEDTIME_free(pkup->notAfter);
  // The field must be null after the free above; otherwise the printer would read freed memory and
  // the final free would release it twice.
  pkup->notAfter = nullptr;
  EXPECT_EQ(printed(NID_privateKeyUsagePeriod, pkup, 0), "Not Before: Jun 15 12:30:00 2020 GMT");
  PKEY_USAGE_PERIOD_free(pkup);
}

TEST_F(V3SmallTypes, IssuerSignTool) {
  // In the DER below the outer length 0x0e is 14: 8 bytes for "Tool 1" with its header and 2 for
  // each of the three empty strings.
  auto* ist = static_cast<ISSUER_SIGN_TOOL*>(from_text(NID_issuerSignTool, "signTool:Tool 1"));
  ASSERT_NE(ist, nullptr);
  // Four UTF8Strings, the three not named empty.
  EXPECT_EQ(der_of(NID_issuerSignTool, ist),
            std::string("\x30\x0e\x0c\x06Tool 1\x0c\x00\x0c\x00\x0c\x00", 16));
  // Labels are padded to 12 characters, the length of signToolCert, so the colons line up. Each
  // line gets the indent, and the last has no newline.
  EXPECT_EQ(printed(NID_issuerSignTool, ist, 2),
            "  signTool    : Tool 1\n  cATool      : \n  signToolCert: \n  cAToolCert  : ");
  ISSUER_SIGN_TOOL_free(ist);
  // The order in the text does not matter, since printing follows the order of the fields. Of the
  // two cATool entries the later one, c, is kept.
  ist = static_cast<ISSUER_SIGN_TOOL*>(
      from_text(NID_issuerSignTool, "cAToolCert:a, cATool:b, cATool:c, signToolCert:d"));
  ASSERT_NE(ist, nullptr);
  EXPECT_EQ(printed(NID_issuerSignTool, ist, 0),
            "signTool    : \ncATool      : c\nsignToolCert: d\ncAToolCert  : a");
  ISSUER_SIGN_TOOL_free(ist);
  EXPECT_EQ(from_text(NID_issuerSignTool, "tool:x"), nullptr);
  // Both sides go through ERR_GET_REASON because an ERR_R_ constant may carry more than the bare
  // reason number.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // Here the name is known but has no value, which is reported as a failure of the ASN.1 library
  // and not as a bad argument.
  EXPECT_EQ(from_text(NID_issuerSignTool, "signTool"), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_ASN1_LIB));
  ERR_clear_error();
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_issuerSignTool);
  // Compares the whole flag word, so multi-line must be the only flag set.
  EXPECT_EQ(m->ext_flags, static_cast<uint32_t>(X509V3_EXT_MULTILINE));
  // A null value is refused with 0 before the output is touched, as the BIO passed here is null as
  // well.
  EXPECT_EQ(m->i2r(m, nullptr, nullptr, 0), 0);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
