// Distinguished names: decoding keeps the received DER and numbers the RDNs, the canonical
// encoding, the one-line form, and the flag-driven printer against the examples of RFC 2253
// section 5 and RFC 4514 section 4.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/x509.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// The RFC 2253 flag set: string escapes with UTF-8 conversion and DER dumps, "," and "+",
// reversed order, short names, unknown fields dumped.
constexpr unsigned long kStrRfc2253 = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                      ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT |
                                      ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER;
constexpr unsigned long kRfc2253 = kStrRfc2253 | XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV |
                                   XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;
// One line with ", " and " = ", quoting instead of escaping where allowed.
constexpr unsigned long kOneline =
    kStrRfc2253 | ASN1_STRFLGS_ESC_QUOTE | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_SPC_EQ | XN_FLAG_FN_SN;
// One entry a line, long names aligned.
constexpr unsigned long kMultiline = ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB |
                                     XN_FLAG_SEP_MULTILINE | XN_FLAG_SPC_EQ | XN_FLAG_FN_LN |
                                     XN_FLAG_FN_ALIGN;

// A DER element with a definite length.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  // Lengths up to 127 fit in one octet, the short form; DER allows the long form only from 128 on.
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    // Each pass puts the next higher octet in front, which leaves the most significant one first.
    // For 200 octets len is C8 and the length field becomes 81 C8; for 256 it is 82 01 00.
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Attribute types by their content octets (X.690 section 8.19).
const Bytes kC = from_hex("550406");
// The first octet packs two arcs as 40 * 2 + 5 = 85 = 0x55, so 55 04 0A reads 2.5.4.10.
const Bytes kO = from_hex("55040A");
const Bytes kOU = from_hex("55040B");
const Bytes kCN = from_hex("550403");
const Bytes kSN = from_hex("550404");
const Bytes kDC = from_hex("0992268993F22C640119");
const Bytes kUID = from_hex("0992268993F22C640101");
// The arc 22970 takes three base-128 digits, the high bit marking that more follow: 81 B3 3A is 1
// * 16384 + 51 * 128 + 58.
const Bytes kUnknownOid = from_hex("2B0601040181B33A00");  // 1.3.6.1.4.1.22970.0

// The tag is free and the value raw, so a test can also build entries the decoder must refuse,
// such as one with the OCTET STRING tag 0x04.
struct Atv {
  Bytes oid;
  unsigned char tag;
  Bytes value;
};
Bytes atv(const Atv& a) { return tlv(0x30, cat({tlv(0x06, a.oid), tlv(a.tag, a.value)})); }
// A Name: each inner list one RDN, in wire order.
Bytes name_der(const std::vector<std::vector<Atv>>& rdns) {
  Bytes seq;
  for (const auto& rdn : rdns) {
    Bytes set;
    // Entries are joined in the order given and not sorted as DER asks of a SET OF, so the caller
    // decides the wire order that the printer and the canonical encoding start from.
    for (const Atv& a : rdn) set = cat({set, atv(a)});
    seq = cat({seq, tlv(0x31, set)});
  }
  return tlv(0x30, seq);
}

constexpr unsigned char kUtf8 = 0x0C;
constexpr unsigned char kPrintable = 0x13;
constexpr unsigned char kIa5 = 0x16;
constexpr unsigned char kNumeric = 0x12;

// Fixture that owns one memory BIO for all prints of a test and every name that decode() returned.
// Freeing them in TearDown means that a failed ASSERT, which leaves the test body early, leaks
// neither.
class X509Name : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    bio_ = BIO_new(BIO_s_mem());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    for (X509_NAME* n : names_) X509_NAME_free(n);
    OpenerTest::TearDown();
  }
  // The result is borrowed: TearDown frees it, so a test must not. On failure the test is marked
  // failed and null comes back, hence the ASSERT_NE after most calls.
  X509_NAME* decode(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(n, nullptr) << to_hex(der);
    if (n != nullptr) {
      // The decoder moves p past what it read; ending exactly at the end shows that no octet was
      // left over.
      EXPECT_EQ(p, der.data() + der.size());
      names_.push_back(n);
    }
    return n;
  }
  std::string print(const X509_NAME* n, int indent, unsigned long flags) {
    const int r = X509_NAME_print_ex(bio_, n, indent, flags);
    // Draining empties the BIO, so the next print in the same test starts from nothing.
    const std::string out = bio::drain(bio_);
    // With flags the return value is the number of characters written, indent included. Flags of 0
    // choose the simple printer, which returns just 1 for success.
    if (flags != 0) {
      EXPECT_EQ(r, static_cast<int>(out.size()));
    } else {
      EXPECT_EQ(r, 1);
    }
    return out;
  }
  BIO* bio_ = nullptr;
  std::vector<X509_NAME*> names_;
};

TEST_F(X509Name, Rfc2253AndRfc4514Examples) {
  // XN_FLAG_DN_REV turns round the RDNs and also the entries inside each one: CN then OU on the
  // wire prints as "OU=Sales+CN=J. Smith". Control characters and octets above 0x7F become a
  // backslash and two hex digits, so a carriage return gives \0D and the UTF-8 pair C4 8D gives
  // \C4\8D. The dump in the last case is a whole element: tag 0C, length 02, then 48 69 for "Hi".
  const std::pair<Bytes, const char*> cases[] = {
      // RFC 2253 section 5.
      {name_der({{{kC, kPrintable, text("GB")}},
                 {{kO, kPrintable, text("Isode Limited")}},
                 {{kCN, kPrintable, text("Steve Kille")}}}),
       "CN=Steve Kille,O=Isode Limited,C=GB"},
      {name_der({{{kC, kPrintable, text("US")}},
                 {{kO, kPrintable, text("Widget Inc.")}},
                 {{kCN, kPrintable, text("J. Smith")}, {kOU, kPrintable, text("Sales")}}}),
       "OU=Sales+CN=J. Smith,O=Widget Inc.,C=US"},
      {name_der({{{kC, kPrintable, text("GB")}},
                 {{kO, kUtf8, text("Sue, Grabbit and Runn")}},
                 {{kCN, kPrintable, text("L. Eagle")}}}),
       "CN=L. Eagle,O=Sue\\, Grabbit and Runn,C=GB"},
      {name_der({{{kC, kPrintable, text("GB")}},
                 {{kO, kPrintable, text("Test")}},
                 {{kCN, kUtf8, text("Before\rAfter")}}}),
       "CN=Before\\0DAfter,O=Test,C=GB"},
      {name_der({{{kSN, kUtf8, from_hex("4C75C48D69C487")}}}), "SN=Lu\\C4\\8Di\\C4\\87"},
      // RFC 4514 section 4.
      {name_der({{{kDC, kIa5, text("net")}},
                 {{kDC, kIa5, text("example")}},
                 {{kUID, kUtf8, text("jsmith")}}}),
       "UID=jsmith,DC=example,DC=net"},
      {name_der({{{kDC, kIa5, text("net")}},
                 {{kDC, kIa5, text("example")}},
                 {{kCN, kUtf8, text("J.  Smith")}, {kOU, kUtf8, text("Sales")}}}),
       "OU=Sales+CN=J.  Smith,DC=example,DC=net"},
      {name_der({{{kDC, kIa5, text("net")}},
                 {{kDC, kIa5, text("example")}},
                 {{kCN, kUtf8, text("James \"Jim\" Smith, III")}}}),
       "CN=James \\\"Jim\\\" Smith\\, III,DC=example,DC=net"},
      // An attribute type without a name: its dotted form and the DER of its value.
      {name_der({{{kDC, kIa5, text("com")}}, {{kUnknownOid, kUtf8, text("Hi")}}}),
       "1.3.6.1.4.1.22970.0=#0C024869,DC=com"},
  };
  for (const auto& [der, want] : cases) {
    SCOPED_TRACE(want);
    X509_NAME* n = decode(der);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(print(n, 0, kRfc2253), want);
  }
}

TEST_F(X509Name, SeparatorsFieldNamesAndIndent) {
  X509_NAME* n = decode(name_der({{{kC, kPrintable, text("US")}}, {{kO, kUtf8, text("Ex")}}}));
  ASSERT_NE(n, nullptr);
  // One name under flags that differ in one aspect at a time. Alignment has no effect on dotted
  // types, as the row with XN_FLAG_FN_OID and XN_FLAG_FN_ALIGN shows, and the row with 0 goes
  // through the simple printer.
  const std::pair<unsigned long, const char*> flat[] = {
      {XN_FLAG_SEP_CPLUS_SPC, "C=US, O=Ex"},
      {XN_FLAG_SEP_COMMA_PLUS, "C=US,O=Ex"},
      {XN_FLAG_SEP_SPLUS_SPC, "C=US; O=Ex"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV, "O=Ex, C=US"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_SPC_EQ, "C = US, O = Ex"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_LN, "countryName=US, organizationName=Ex"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_OID, "2.5.4.6=US, 2.5.4.10=Ex"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_NONE, "US, Ex"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_OID | XN_FLAG_FN_ALIGN, "2.5.4.6=US, 2.5.4.10=Ex"},
      {kOneline, "C = US, O = Ex"},
      {0, "C=US, O=Ex"},
  };
  for (const auto& [flags, want] : flat) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(print(n, 0, flags), want);
  }
  // Short names are padded to 10 columns, so "C" gets nine spaces, and the indent is repeated on
  // each line.
  EXPECT_EQ(print(n, 2, XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_ALIGN),
            "  C         =US\n  O         =Ex");
  // Long names are padded to 25 columns: "countryName" has 11 characters and gets 14 spaces, and
  // the fifteenth belongs to the " = " of XN_FLAG_SPC_EQ.
  EXPECT_EQ(print(n, 1, kMultiline),
            " countryName               = US\n organizationName          = Ex");
  // A negative indent counts as 0.
  EXPECT_EQ(print(n, -3, XN_FLAG_SEP_CPLUS_SPC), "C=US, O=Ex");
  // With a separator that stays on one line the indent is written once, in front of the first
  // entry.
  EXPECT_EQ(print(n, 3, XN_FLAG_SEP_CPLUS_SPC), "   C=US, O=Ex");
  // A separator field the printer does not know.
  EXPECT_EQ(X509_NAME_print_ex(bio_, n, 0, 5UL << 16), -1);
  // Flags that are not 0 must name a separator. String escapes alone leave that field empty and
  // are refused, although flags of 0 are accepted.
  EXPECT_EQ(X509_NAME_print_ex(bio_, n, 0, ASN1_STRFLGS_ESC_2253), -1);
  // A null BIO counts without writing.
  EXPECT_EQ(X509_NAME_print_ex(nullptr, n, 2, XN_FLAG_SEP_CPLUS_SPC), 12);
}

TEST_F(X509Name, TheItemPrinterShowsANameWithTheContextsNameFlags) {
  X509_NAME* n = decode(name_der({{{kC, kPrintable, text("US")}}, {{kO, kUtf8, text("Ex")}}}));
  ASSERT_NE(n, nullptr);
  ASN1_PCTX* ctx = ASN1_PCTX_new();
  ASSERT_NE(ctx, nullptr);
  const std::pair<unsigned long, const char*> cases[] = {
      {XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV, "X509_NAME: O=Ex,C=US\n"},
      {XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_LN, "X509_NAME: countryName=US, organizationName=Ex\n"},
  };
  // The same context serves both cases, so the second also shows that setting the flags replaces
  // the earlier ones instead of adding to them.
  for (const auto& [flags, want] : cases) {
    SCOPED_TRACE(want);
    ASN1_PCTX_set_name_flags(ctx, flags);
    EXPECT_EQ(ASN1_item_print(bio_, reinterpret_cast<const ASN1_VALUE*>(n), 0, X509_NAME_it(), ctx),
              1);
    EXPECT_EQ(bio::drain(bio_), want);
  }
  // A separator the name printer refuses fails the item print.
  ASN1_PCTX_set_name_flags(ctx, 5UL << 16);
  // The item printer reports failure as 0, where X509_NAME_print_ex returns -1 for the same
  // separator.
  EXPECT_EQ(ASN1_item_print(bio_, reinterpret_cast<const ASN1_VALUE*>(n), 0, X509_NAME_it(), ctx),
            0);
  ASN1_PCTX_free(ctx);
}

TEST_F(X509Name, MultiValuedRdnsAndQuoting) {
  X509_NAME* n = decode(name_der(
      {{{kC, kPrintable, text("US")}}, {{kCN, kUtf8, text("a")}, {kOU, kUtf8, text(" b,c")}}}));
  ASSERT_NE(n, nullptr);
  // Entries form one flat list across the RDNs, so two RDNs give a count of 3.
  ASSERT_EQ(X509_NAME_entry_count(n), 3);
  // The set number is the index of the RDN an entry came from. CN and OU share 1, and that is what
  // makes the printers join them with "+" instead of the separator between RDNs.
  EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(n, 0)), 0);
  EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(n, 1)), 1);
  EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(n, 2)), 1);
  // Both ends are checked: an index equal to the count and a negative one give null and not a
  // neighbouring entry.
  EXPECT_EQ(X509_NAME_get_entry(n, 3), nullptr);
  EXPECT_EQ(X509_NAME_get_entry(n, -1), nullptr);
  // A space needs its backslash only at the start or end of a value, a comma anywhere. With
  // ASN1_STRFLGS_ESC_QUOTE, as in the next check, one pair of quotes round the value replaces both
  // backslashes.
  EXPECT_EQ(print(n, 0, XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_ESC_2253), "C=US,CN=a+OU=\\ b\\,c");
  EXPECT_EQ(print(n, 0, XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE),
            "C=US, CN=a + OU=\" b,c\"");
  EXPECT_EQ(print(n, 0, 0), "C=US, CN=a+OU= b,c");
  char* line = X509_NAME_oneline(n, nullptr, 0);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "/C=US/CN=a+OU= b,c");
  // Given no buffer, X509_NAME_oneline allocates the text, and the caller has to free it.
  CRYPTO_free(line, __FILE__, __LINE__);
}

TEST_F(X509Name, UnknownFieldsAndBadValues) {
  X509_NAME* n = decode(name_der({{{kUnknownOid, kPrintable, text("x y")}}}));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(print(n, 0, XN_FLAG_SEP_COMMA_PLUS), "1.3.6.1.4.1.22970.0=x y");
  // Without ASN1_STRFLGS_DUMP_DER the dump holds the content octets alone, 78 20 79 for "x y".
  // With it, as in the next check, the tag 13 and the length 03 come first.
  EXPECT_EQ(print(n, 0, XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS),
            "1.3.6.1.4.1.22970.0=#782079");
  EXPECT_EQ(
      print(n, 0, XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_DUMP_DER),
      "1.3.6.1.4.1.22970.0=#1303782079");
  // A BMPString of odd length (set after decoding, which refuses it) fails the whole print.
  X509_NAME* bad = decode(name_der({{{kCN, 0x1E, from_hex("0041")}}}));
  ASSERT_NE(bad, nullptr);
  // The length is passed explicitly because the data starts with a zero octet, where a length
  // taken from the text would stop at once. Three octets cannot be split into the two-octet units
  // of a BMPString.
  ASSERT_TRUE(ASN1_STRING_set(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(bad, 0)), "\0A\0", 3));
  ERR_clear_error();
  EXPECT_EQ(X509_NAME_print_ex(bio_, bad, 0, XN_FLAG_SEP_CPLUS_SPC), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_INVALID_BMPSTRING_LENGTH);
  // A print that fails midway may already have written part of its text; without this drain it
  // would show up in front of the next result.
  bio::drain(bio_);
  // A NumericString prints as it is.
  X509_NAME* num = decode(name_der({{{kCN, kNumeric, text("12 34")}}}));
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(print(num, 0, kRfc2253), "CN=12 34");
}

TEST_F(X509Name, DecodingKeepsTheDerAndBuildsTheCanonicalEncoding) {
  const Bytes der = name_der({{{kCN, kPrintable, text("  Foo ")}}});
  X509_NAME* n = decode(der);
  ASSERT_NE(n, nullptr);
  // An unmodified name is encoded from the octets kept in n->bytes, so this must be 0 straight
  // after decoding.
  EXPECT_EQ(n->modified, 0);
  EXPECT_EQ(Bytes(n->bytes->data, n->bytes->data + n->bytes->length), der);
  ASSERT_NE(n->canon_enc, nullptr);
  // The canonical form has no outer SEQUENCE and begins with the first SET. "  Foo " is trimmed
  // and lowered to "foo", and its tag changes from 13 to 0C: 2 + 3 octets for the type and 2 + 3
  // for the value make 0A, and the entry header brings the SET to 0C.
  EXPECT_EQ(to_hex(Bytes(n->canon_enc, n->canon_enc + n->canon_enclen), true),
            "310C300A0603550403"
            "0C03666F6F");
  unsigned char* out = nullptr;
  // Encoding gives back the received octets with their spaces and capitals; the canonical form
  // serves for comparing and never replaces them.
  const int len = i2d_X509_NAME(n, &out);
  ASSERT_EQ(len, static_cast<int>(der.size()));
  EXPECT_EQ(Bytes(out, out + len), der);
  CRYPTO_free(out, __FILE__, __LINE__);

  // Case, outer and repeated white space and the choice of string type do not matter.
  X509_NAME* a = decode(name_der({{{kCN, kPrintable, text("Foo  Bar ")}}}));
  X509_NAME* b = decode(name_der({{{kCN, kUtf8, text("foo bar")}}}));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Bytes(a->canon_enc, a->canon_enc + a->canon_enclen),
            Bytes(b->canon_enc, b->canon_enc + b->canon_enclen));
  // A NumericString keeps its type; a BMPString becomes UTF-8 and folds.
  X509_NAME* c =
      decode(name_der({{{kCN, kNumeric, text("1 2")}, {kC, 0x1E, from_hex("00410042")}}}));
  ASSERT_NE(c, nullptr);
  // Entries within one RDN are sorted by their encoding. CN came first on the wire, but 30 09
  // sorts before 30 0A, so C now leads. The SET holds 11 + 12 = 23 = 0x17 octets.
  EXPECT_EQ(to_hex(Bytes(c->canon_enc, c->canon_enc + c->canon_enclen), true),
            "3117"
            "30090603550406"
            "0C026162"
            "300A0603550403"
            "1203312032");

  // A value of 128 bytes or more takes a long-form length at each level; RDNs of one and of
  // two entries follow each other.
  X509_NAME* d = decode(name_der({{{kCN, kPrintable, text(std::string(200, 'A'))}},
                                  {{kC, kPrintable, text("US")}, {kCN, kUtf8, text(" x ")}},
                                  {{kC, kPrintable, text("DE")}}}));
  ASSERT_NE(d, nullptr);
  // The lengths build up from the inside: 200 is C8, the value element takes 203 octets, the type
  // adds 5 for 208 = D0, and the entry's own header of 3 gives 211 = D3. The RDNs themselves stay
  // in wire order, US before DE; sorting happens only inside an RDN, where CN with length 08 goes
  // before C with 09.
  EXPECT_EQ(to_hex(Bytes(d->canon_enc, d->canon_enc + d->canon_enclen), true),
            "3181D3"
            "3081D0"
            "0603550403"
            "0C81C8" +
                repeat("61", 200) +
                "3115"
                "30080603550403"
                "0C0178"
                "30090603550406"
                "0C027573"
                "310B"
                "30090603550406"
                "0C026465");
  // A value that is not valid UTF-8 cannot be brought to its canonical form.
  const Bytes bad = name_der({{{kCN, kUtf8, from_hex("C328")}}});
  const unsigned char* bp = bad.data();
  // C3 opens a two-octet sequence and 28 is no continuation octet. The failure comes from decoding
  // itself, because the canonical form is built there.
  EXPECT_EQ(d2i_X509_NAME(nullptr, &bp, static_cast<long>(bad.size())), nullptr);
  ERR_clear_error();

  X509_NAME* empty = decode(from_hex("3000"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(X509_NAME_entry_count(empty), 0);
  // An empty name has no canonical buffer at all, so code that compares names must look at the
  // length before it touches the pointer.
  EXPECT_EQ(empty->canon_enc, nullptr);
  EXPECT_EQ(empty->canon_enclen, 0);
  EXPECT_EQ(print(empty, 0, kRfc2253), "");
  EXPECT_EQ(X509_NAME_entry_count(nullptr), 0);
}

TEST_F(X509Name, MalformedAndOversizedNamesAreRefused) {
  const Bytes bad[] = {
      from_hex("3003310130"),                              // truncated entry
      name_der({{{kCN, 0x04, text("octets")}}}),           // not a printable type
      tlv(0x30, tlv(0x30, atv({kCN, kUtf8, text("x")}))),  // RDN not a SET
      from_hex("30"),
  };
  for (const Bytes& der : bad) {
    SCOPED_TRACE(to_hex(der));
    const unsigned char* p = der.data();
    // The decoder gets an existing name to fill, to show what happens to it on failure: it is
    // freed and slot is set to null. Nothing is left to release here, and a caller must not keep
    // another pointer to it.
    X509_NAME* slot = X509_NAME_new();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(d2i_X509_NAME(&slot, &p, static_cast<long>(der.size())), nullptr);
    EXPECT_EQ(slot, nullptr);
  }
  // One name of more than 1,048,576 bytes is cut at that length and fails.
  const Bytes big = name_der({{{kCN, kUtf8, Bytes(0x100000, 'a')}}});
  const unsigned char* p = big.data();
  EXPECT_EQ(d2i_X509_NAME(nullptr, &p, static_cast<long>(big.size())), nullptr);
}

TEST_F(X509Name, OnelineForm) {
  X509_NAME* n =
      decode(name_der({{{kC, kPrintable, text("US")}}, {{kO, kUtf8, text("Example Widgets")}}}));
  ASSERT_NE(n, nullptr);
  char buf[20];
  // The full text has 23 characters and does not fit in 20. The entry that does not fit is left
  // out whole, not cut in the middle, and the text still ends in a zero.
  EXPECT_EQ(X509_NAME_oneline(n, buf, sizeof(buf)), buf);
  EXPECT_STREQ(buf, "/C=US");
  char big[64];
  EXPECT_STREQ(X509_NAME_oneline(n, big, sizeof(big)), "/C=US/O=Example Widgets");
  // A size of 0 together with a buffer gives null; only a null buffer asks for allocation.
  EXPECT_EQ(X509_NAME_oneline(n, big, 0), nullptr);
  // A null name gives a fixed text, cut to the size: four characters and the closing zero fill the
  // 5 octets.
  EXPECT_STREQ(X509_NAME_oneline(nullptr, big, 5), "NO X");

  X509_NAME* esc = decode(name_der({{{kCN, kUtf8, text("a/b+\n")}}}));
  ASSERT_NE(esc, nullptr);
  char* line = X509_NAME_oneline(esc, nullptr, 0);
  ASSERT_NE(line, nullptr);
  // "/" and "+" separate entries in this form, so inside a value they take a backslash; the
  // newline is written as \x0A.
  EXPECT_STREQ(line, "/CN=a\\/b\\+\\x0A");
  CRYPTO_free(line, __FILE__, __LINE__);
  // The simple printer cuts at "/" before a type and "=".
  EXPECT_EQ(X509_NAME_print(bio_, n, 0), 1);
  EXPECT_EQ(bio::drain(bio_), "C=US, O=Example Widgets");
}

}  // namespace
}  // namespace tsrl::test
