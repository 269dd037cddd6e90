// Attribute certificates (RFC 5755) built here, decoded back byte for byte, verified and
// printed; the setters' rules, the IETF attribute syntax, attributes from a configuration
// section, and the targeting, admission and attribute-list extension values.
#include <gtest/gtest.h>

#include <string>

#include "x509_acert/acert_fixture.h"

namespace tsrl::test::acert {
namespace {
using bio::expect_error;

// Follows one certificate through PEM and back. The decoded copy, back, is verified and then
// altered, while the untouched original, a, is kept for the printing checks in the second half.
// Changing a before those prints would break the expected text.
TEST_F(AcertTest, DecodesBackVerifiesAndPrints) {
  Ptr<X509_ACERT> a = build();
  const Bytes der = der_of(a.get());
  Ptr<BIO> mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_X509_ACERT(mem.get(), a.get()), 1);
  // rfind with start position 0 can match at the very beginning alone, so comparing its result
  // with 0 is a prefix test.
  EXPECT_EQ(bio::pending_text(mem.get()).rfind("-----BEGIN ATTRIBUTE CERTIFICATE-----\n", 0), 0u);
  Ptr<X509_ACERT> back(PEM_read_bio_X509_ACERT(mem.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(back, nullptr);
  // Equal bytes matter beyond tidiness: the signature covers the encoded body, so a re-encoding
  // that differed in one byte would no longer verify.
  EXPECT_EQ(der_of(back.get()), der);
  EXPECT_EQ(X509_ACERT_verify(back.get(), key_.get()), 1);
  EXPECT_EQ(X509_ACERT_get_version(back.get()), X509_ACERT_VERSION_2);
  EXPECT_EQ(X509_ACERT_get_signature_nid(back.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_NAME_cmp(X509_ACERT_get0_issuerName(back.get()), name_of("AA", "Example").get()),
            0);
  const TSRL_ISSUER_SERIAL* base = X509_ACERT_get0_holder_baseCertId(back.get());
  ASSERT_NE(base, nullptr);
  // 4660 is 0x1234. The printer shows serials in hexadecimal, which is why the expected text
  // further down reads 1234 for this same number.
  EXPECT_EQ(ASN1_INTEGER_get(TSRL_ISSUER_SERIAL_get0_serial(base)), 4660);
  EXPECT_EQ(X509_ACERT_get_attr_count(back.get()), 1);
  // A changed serial no longer verifies.
  Ptr<ASN1_STRING> serial(ASN1_INTEGER_new());
  ASN1_INTEGER_set(serial.get(), 99);
  // set1 leaves the caller's object with the caller, so serial is still released by its own Ptr.
  ASSERT_EQ(X509_ACERT_set1_serialNumber(back.get(), serial.get()), 1);
  // The result is 0, a signature that does not match, and not a negative value for a check that
  // could not be carried out. The queue is cleared afterwards so that nothing left by the failed
  // verification reaches later checks.
  EXPECT_EQ(X509_ACERT_verify(back.get(), key_.get()), 0);
  ERR_clear_error();

  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(X509_ACERT_print_ex(out.get(), a.get(), XN_FLAG_COMPAT, X509_FLAG_NO_SIGDUMP), 1);
  // id-aca-group is 12 characters: 13 spaces before the colon; the SEQUENCE value is dumped.
  const std::string text = bio::pending_text(out.get());
  // The comparison stops after the attribute's heading line. What follows is the dump of the
  // SEQUENCE value, whose layout is not pinned here.
  const std::string head =
      "Attribute Certificate:\n"
      "    Data:\n"
      "        Version: 2 (0x1)\n"
      "        Serial Number: 1234\n"
      "        Holder:\n"
      "            Name: email:alice@example.com\n"
      "            Issuer: O=Example, CN=Issuer CA\n"
      "            Serial: 1234\n"
      "        Issuer: O=Example, CN=AA\n"
      "        Validity\n"
      "            Not Before: Jan  1 00:00:00 2025 GMT\n"
      "            Not After : Jun 15 12:30:45 2035 GMT\n"
      "        Attributes:\n"
      "            id-aca-group             :\n";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  Ptr<BIO> ml(BIO_new(BIO_s_mem()));
  // The last argument names the sections to leave out. Inverting the one flag sets the other bits,
  // so the issuer is the section that remains, and finding it at offset 0 shows that nothing was
  // printed before it. With the multiline name style the name starts on a line of its own, so the
  // heading ends right after its colon.
  ASSERT_EQ(X509_ACERT_print_ex(ml.get(), a.get(), XN_FLAG_SEP_MULTILINE, ~X509_FLAG_NO_ISSUER), 1);
  EXPECT_EQ(bio::pending_text(ml.get()).rfind("        Issuer:\n", 0), 0u);
  // The encoded version is one less than the version's name: v2 is stored as 1 and printed above
  // as "2 (0x1)". A stored 0 is therefore no known version, and the printer reports it as Unknown
  // with the raw number instead of failing.
  X509_ACERT_set_version(a.get(), 0);
  Ptr<BIO> v(BIO_new(BIO_s_mem()));
  ASSERT_EQ(X509_ACERT_print_ex(v.get(), a.get(), 0, ~X509_FLAG_NO_VERSION), 1);
  EXPECT_EQ(bio::pending_text(v.get()), "        Version: Unknown (0)\n");
}

TEST_F(AcertTest, SettersKeepToTheProfile) {
  // A new, unsigned certificate is enough here, since the setters are checked without encoding or
  // verifying anything. Asking it for an issuer name before one is set gives null.
  Ptr<X509_ACERT> a(X509_ACERT_new());
  EXPECT_EQ(X509_ACERT_get0_issuerName(a.get()), nullptr);
  Ptr<ASN1_STRING> utc(ASN1_UTCTIME_new());
  ASSERT_EQ(ASN1_UTCTIME_set_string(utc.get(), "250101000000Z"), 1);
  // Validity times in an attribute certificate are GeneralizedTime. A UTCTime naming the same
  // instant is refused with 0, and the empty error queue shows that callers have the return value
  // alone to go by.
  EXPECT_EQ(X509_ACERT_set1_notBefore(a.get(), utc.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  Ptr<ASN1_STRING> gt = gentime("20250101000000Z");
  ASSERT_EQ(X509_ACERT_set1_notBefore(a.get(), gt.get()), 1);
  // The stored time is a copy, so the caller's object and the certificate's can be released
  // independently.
  EXPECT_NE(X509_ACERT_get0_notBefore(a.get()), gt.get());
  const ASN1_GENERALIZEDTIME* stored = X509_ACERT_get0_notBefore(a.get());
  // Passing the certificate its own stored time must also succeed. A setter that released the old
  // value before copying the new one would read freed memory here.
  EXPECT_EQ(X509_ACERT_set1_notBefore(a.get(), stored), 1);
  // Two names in the v2Form: no single directory name to give.
  ASSERT_EQ(X509_ACERT_set1_issuerName(a.get(), name_of("AA", "Example").get()), 1);
  ASSERT_NE(X509_ACERT_get0_issuerName(a.get()), nullptr);
  GENERAL_NAME* second = GENERAL_NAME_new();
  ASSERT_EQ(GENERAL_NAME_set1_X509_NAME(&second, name_of("BB", "Example").get()), 1);
  // The second name is pushed straight into the issuer's name list, because the setter above
  // leaves a single name. The list now owns second, so it is not freed here.
  TESSREL_sk_push(a->acinfo->issuer->u.v2Form->issuerName, second);
  EXPECT_EQ(X509_ACERT_get0_issuerName(a.get()), nullptr);
  // One attribute of each type.
  const Bytes group = group_value();
  ASSERT_EQ(X509_ACERT_add1_attr_by_NID(a.get(), NID_id_aca_group, V_ASN1_SEQUENCE, group.data(),
                                        static_cast<int>(group.size())),
            1);
  // The same type is added twice with the same value. The second call fails and reports the
  // duplicate in the error queue, so a caller who wants to change an attribute cannot simply add
  // it again.
  EXPECT_EQ(X509_ACERT_add1_attr_by_NID(a.get(), NID_id_aca_group, V_ASN1_SEQUENCE, group.data(),
                                        static_cast<int>(group.size())),
            0);
  expect_error(ERR_LIB_X509, X509_R_DUPLICATE_ATTRIBUTE);
}

TEST_F(AcertTest, IetfAttributeSyntaxValuesShareOneType) {
  Ptr<TSRL_IETF_ATTR_SYNTAX> syntax(TSRL_IETF_ATTR_SYNTAX_new());
  ASN1_STRING* s = ASN1_UTF8STRING_new();
  ASN1_STRING_set(s, "admins", 6);
  // In spite of add1 in its name, a successful call stores the pointer itself: get0_value below
  // returns s, not a copy. From here on syntax owns s, and freeing it here as well would release
  // it twice.
  ASSERT_EQ(TSRL_IETF_ATTR_SYNTAX_add1_value(syntax.get(), TSRL_IETFAS_STRING, s), 1);
  ASN1_OBJECT* oid = OBJ_nid2obj(NID_id_aca_role);
  ASN1_OBJECT* mine = OBJ_dup(oid);
  // The first value added fixed the type of the list to string, so an OID is refused. Ownership
  // moves on success alone, which is why mine has to be freed by this test.
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_add1_value(syntax.get(), TSRL_IETFAS_OID, mine), 0);
  expect_error(ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
  ASN1_OBJECT_free(mine);  // still ours after the refusal
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_add1_value(syntax.get(), TSRL_IETFAS_STRING, nullptr), 0);
  // Neither refusal, the wrong type or the null value, left a trace in the list.
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_get_value_num(syntax.get()), 1);
  int type = -1;
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_get0_value(syntax.get(), 0, &type), s);
  EXPECT_EQ(type, TSRL_IETFAS_STRING);
  // With one value stored the valid index is 0, so index 1 is just past the end and gives null.
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_get0_value(syntax.get(), 1, &type), nullptr);
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(TSRL_IETF_ATTR_SYNTAX_print(out.get(), syntax.get(), 0), 1);
  EXPECT_EQ(bio::pending_text(out.get()), "admins\n");

  // SEQUENCE { SEQUENCE { OID 1.2.3.4, UTF8String "x" } }: values of two types.
  const Bytes mixed = from_hex("300a300806032a03040c0178");
  // The decoder advances the pointer it is given, so it works on a separate variable. The bytes
  // are well-formed DER: the OID takes 5 bytes and the string 3, giving the inner length 08, and
  // two more header bytes give the outer 0a. The refusal thus comes from the rule on types, with
  // the same reason code as in the adder.
  const unsigned char* p = mixed.data();
  EXPECT_EQ(d2i_TSRL_IETF_ATTR_SYNTAX(nullptr, &p, static_cast<long>(mixed.size())), nullptr);
  expect_error(ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
}

TEST_F(AcertTest, AttributesFromAConfigurationSection) {
  Ptr<CONF> conf(NCONF_new(nullptr));
  // The length -1 makes the BIO measure the text up to its terminator. The BIO reads from the text
  // in place, which works because a string literal outlives it.
  Ptr<BIO> in(
      BIO_new_mem_buf("[attrs]\nid-aca-group = ASN1:UTF8String:admins\n"
                      "role = plain text\n[bad]\nid-aca-group = one\nrole = ASN1:NOSUCHTYPE:x\n",
                      -1));
  long line = 0;
  ASSERT_EQ(NCONF_load_bio(conf.get(), in.get(), &line), 1);
  Ptr<X509_ACERT> a(X509_ACERT_new());
  // Attributes are appended in the order of the section's lines, so index 0 below is id-aca-group
  // and index 1 is role.
  ASSERT_EQ(X509_ACERT_add_attr_nconf(conf.get(), "attrs", a.get()), 1);
  ASSERT_EQ(X509_ACERT_get_attr_count(a.get()), 2);
  const ASN1_TYPE* v0 = X509_ATTRIBUTE_get0_type(X509_ACERT_get_attr(a.get(), 0), 0);
  ASSERT_NE(v0, nullptr);
  // The value built as a SEQUENCE holding the DER of the UTF8String encodes as that string.
  unsigned char* enc = nullptr;
  // With enc null on entry the encoder allocates the buffer, which must then be released with
  // CRYPTO_free. The result reads as tag 0c for UTF8String, length 06, and the six letters of
  // "admins".
  const int enclen = i2d_ASN1_TYPE(v0, &enc);
  ASSERT_GT(enclen, 0);
  EXPECT_EQ(to_hex(Bytes(enc, enc + enclen)), "0c0661646d696e73");
  CRYPTO_free(enc, __FILE__, __LINE__);
  const ASN1_TYPE* v1 = X509_ATTRIBUTE_get0_type(X509_ACERT_get_attr(a.get(), 1), 0);
  ASSERT_NE(v1, nullptr);
  // A value without the ASN1: prefix is not parsed as a type description. Its text becomes the
  // contents of an OCTET STRING.
  EXPECT_EQ(v1->type, V_ASN1_OCTET_STRING);
  // The string is built from pointer and length, so the check does not depend on a terminator
  // after the data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v1->value.octet_string->data),
                        v1->value.octet_string->length),
            "plain text");
  EXPECT_EQ(X509_ACERT_add_attr_nconf(conf.get(), "missing", a.get()), 0);
  Ptr<X509_ACERT> b(X509_ACERT_new());
  // The section fails at its second line, after the first was already added. There is no rollback:
  // the count of 1 shows that a caller who gets 0 may hold a partly filled certificate. The new
  // object b keeps attributes of the earlier section out of that count.
  EXPECT_EQ(X509_ACERT_add_attr_nconf(conf.get(), "bad", b.get()), 0);
  EXPECT_EQ(X509_ACERT_get_attr_count(b.get()), 1);
  ERR_clear_error();
}

// A subject directory attributes value (RFC 5280 section 4.2.1.8) through its method record:
// encoded as an extension, decoded back and printed one attribute type per line.
TEST_F(AcertTest, AttributeListsPrintEachTypeWithItsValues) {
  TSRL_ATTRIBUTES_SYNTAX* list = TSRL_ATTRIBUTES_SYNTAX_new();
  X509_ATTRIBUTE* c = X509_ATTRIBUTE_create_by_NID(nullptr, NID_C, V_ASN1_PRINTABLESTRING, "US", 2);
  // Type 0 with no data creates an attribute whose value set is empty, the case that prints as <No
  // Values>.
  X509_ATTRIBUTE* o = X509_ATTRIBUTE_create_by_NID(nullptr, NID_O, 0, nullptr, -1);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(o, nullptr);
  TESSREL_sk_push(list, c);
  TESSREL_sk_push(list, o);
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subjectDirectoryAttributes, 0, list);
  // The extension already holds the encoded bytes, so the list can go. Freeing it also releases c
  // and o, which it has owned since the pushes.
  TSRL_ATTRIBUTES_SYNTAX_free(list);
  ASSERT_NE(ext, nullptr);
  const X509V3_EXT_METHOD* m = X509V3_EXT_get(ext);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->ext_flags & X509V3_EXT_MULTILINE, 0u);
  auto* back = static_cast<TSRL_ATTRIBUTES_SYNTAX*>(X509V3_EXT_d2i(ext));
  ASSERT_NE(back, nullptr);
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  // With indent 2 the type names start at column 2 and their values four further in, at column 6.
  ASSERT_EQ(m->i2r(m, back, out.get(), 2), 1);
  EXPECT_EQ(bio::pending_text(out.get()),
            "  countryName:\n      US\n  organizationName:\n      <No Values>\n");
  TSRL_ATTRIBUTES_SYNTAX* empty = TSRL_ATTRIBUTES_SYNTAX_new();
  Ptr<BIO> e(BIO_new(BIO_s_mem()));
  // An empty list and a null one are both printed successfully, each with its own marker. They
  // share one BIO, so the expected text is the two lines joined.
  ASSERT_EQ(m->i2r(m, empty, e.get(), 0), 1);
  ASSERT_EQ(m->i2r(m, nullptr, e.get(), 0), 1);
  EXPECT_EQ(bio::pending_text(e.get()), "<Empty Attributes>\n<No Attributes>\n");
  TSRL_ATTRIBUTES_SYNTAX_free(empty);
  TSRL_ATTRIBUTES_SYNTAX_free(back);
  X509_EXTENSION_free(ext);
  EXPECT_NE(X509V3_EXT_get_nid(NID_associatedInformation), nullptr);
}

// Encodes a value as the extension of nid, decodes it back and prints it with its record.
std::string through_record(int nid, void* value, int indent, int* result) {
  // The value is only read for encoding and stays with the caller, who frees it or, as the
  // admission test does, changes it and passes it in again.
  X509_EXTENSION* ext = X509V3_EXT_i2d(nid, 0, value);
  EXPECT_NE(ext, nullptr);
  // On this path *result is not written, so callers must give it a value beforehand.
  if (ext == nullptr) return {};
  const X509V3_EXT_METHOD* m = X509V3_EXT_get(ext);
  void* back = X509V3_EXT_d2i(ext);
  EXPECT_NE(back, nullptr);
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  *result = m->i2r(m, back, out.get(), indent);
  // The C++ type behind back is unknown here, so it is freed through the ASN.1 item of the same
  // record that decoded it.
  ASN1_item_free(static_cast<ASN1_VALUE*>(back), m->it());
  X509_EXTENSION_free(ext);
  return bio::pending_text(out.get());
}

// Ownership passes along a chain: set0 hands the string to the name, and the returned name belongs
// to the caller, who here gives it to a target.
GENERAL_NAME* dns(const char* name) {
  GENERAL_NAME* g = GENERAL_NAME_new();
  ASN1_STRING* s = ASN1_IA5STRING_new();
  ASN1_STRING_set(s, name, -1);
  GENERAL_NAME_set0_value(g, GEN_DNS, s);
  return g;
}

TEST_F(AcertTest, TargetingInformationPrintsTargetsAtTheirIndents) {
  TSRL_TARGETING_INFORMATION* ti = TSRL_TARGETING_INFORMATION_new();
  TSRL_TARGETS* targets = TSRL_TARGETS_new();
  TSRL_TARGET* named = TSRL_TARGET_new();
  // The type selects which member of the choice union is live: 0 goes with targetName and, below,
  // 2 with targetCert. Both are set by hand, so they must agree, or encoding and freeing would
  // treat the pointer as the wrong structure.
  named->type = 0;
  named->choice.targetName = dns("server.example");
  TESSREL_sk_push(targets, named);
  // A target certificate whose digest info has the unassigned digested-object type 5.
  TSRL_TARGET* cert = TSRL_TARGET_new();
  cert->type = 2;
  cert->choice.targetCert =
      static_cast<TSRL_TARGET_CERT*>(static_cast<void*>(ASN1_item_new(TSRL_TARGET_CERT_it())));
  TSRL_TARGET_CERT* tc = cert->choice.targetCert;
  ASSERT_EQ(TSRL_ISSUER_SERIAL_set1_issuer(tc->targetCertificate, name_of("CA", "Example").get()),
            1);
  ASN1_INTEGER_set(&tc->targetCertificate->serial, 7);
  tc->certDigestInfo = TSRL_OBJECT_DIGEST_INFO_new();
  // The printed text below goes straight from the digest info heading to the algorithm: an
  // unassigned type gets no line of its own, and the printer still succeeds.
  ASN1_ENUMERATED_set(&tc->certDigestInfo->digestedObjectType, 5);
  X509_ALGOR_set0(&tc->certDigestInfo->digestAlgorithm, OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF,
                  nullptr);
  const unsigned char digest[2] = {0xab, 0xcd};
  ASN1_BIT_STRING_set(&tc->certDigestInfo->objectDigest, const_cast<unsigned char*>(digest), 2);
  TESSREL_sk_push(targets, cert);
  TESSREL_sk_push(ti, targets);
  int result = 0;
  // The starting indent 4 places "Targets:" at column 4, and the nested headings step in by two
  // from there: Target at 6, Target Name at 8.
  const std::string text = through_record(NID_targetInformation, ti, 4, &result);
  TSRL_TARGETING_INFORMATION_free(ti);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text,
            "    Targets:\n"
            "      Target:\n"
            "        Target Name: DNS:server.example\n"
            "      Target:\n"
            "        Target Cert:\n"
            "          Target Certificate:\n"
            "            Issuer Names:\n"
            "              DirName:O = Example, CN = CA\n"
            "            Issuer Serial: 07\n"
            "          Certificate Digest Info:\n"
            "            Signature Algorithm: sha256\n"
            "\n"
            "            Signature Value: \n"
            "                ab:cd\n"
            "\n");
}

TEST_F(AcertTest, AdmissionsPrintTheirNamingAuthoritiesAndProfessions) {
  ADMISSION_SYNTAX* as = ADMISSION_SYNTAX_new();
  ADMISSIONS* entry = ADMISSIONS_new();
  NAMING_AUTHORITY* na = NAMING_AUTHORITY_new();
  ASN1_IA5STRING* url = ASN1_IA5STRING_new();
  ASN1_STRING_set(url, "http://na.example", -1);
  // set0 hands url to na, and na then goes to entry in the same way. The getter returns the very
  // pointer, so na stays usable here for the later change while as owns the whole tree.
  NAMING_AUTHORITY_set0_authorityURL(na, url);
  ADMISSIONS_set0_namingAuthority(entry, na);
  EXPECT_EQ(ADMISSIONS_get0_namingAuthority(entry), na);
  PROFESSION_INFO* pi = PROFESSION_INFO_new();
  ASN1_STRING* item = ASN1_UTF8STRING_new();
  ASN1_STRING_set(item, "Doctor", -1);
  TESSREL_sk_push(pi->professionItems, item);
  ASN1_PRINTABLESTRING* reg = ASN1_PRINTABLESTRING_new();
  ASN1_STRING_set(reg, "42", -1);
  PROFESSION_INFO_set0_registrationNumber(pi, reg);
  TESSREL_sk_push(entry->professionInfos, pi);
  TESSREL_sk_push(as->contentsOfAdmissions, entry);
  int result = 0;
  EXPECT_EQ(through_record(NID_x509ExtAdmission, as, 0, &result),
            "Entry 1:\n"
            "namingAuthority:   namingAuthorityUrl: http://na.example\n"
            "  Profession Info Entry 1:\n"
            "    registrationNumber: 42\n"
            "    Info Entries:\n"
            "      Doctor\n");
  EXPECT_EQ(result, 1);
  // A naming authority without any field fails the whole printer.
  NAMING_AUTHORITY_set0_authorityURL(na, nullptr);
  through_record(NID_x509ExtAdmission, as, 0, &result);
  EXPECT_EQ(result, 0);
  ADMISSION_SYNTAX_free(as);
}

}  // namespace
}  // namespace tsrl::test::acert

namespace tsrl::test::acert {
namespace {

// The extensions section prints each value through its record: the NULL marker and the audit
// identity's octets.
TEST_F(AcertTest, ExtensionsPrintThroughTheirRecords) {
  Ptr<X509_ACERT> a = build();
  ASSERT_NE(a, nullptr);
  ASN1_NULL* marker = ASN1_NULL_new();
  // The value is encoded into the certificate during the call, so marker can be freed at once. The
  // last two arguments are the critical flag and the add mode; the 1 passed for the audit identity
  // below is what prints as "critical".
  ASSERT_EQ(X509_ACERT_add1_ext_i2d(a.get(), NID_noRevAvail, marker, 0, 0), 1);
  ASN1_NULL_free(marker);
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>("\x01\xab"), 2), 1);
  ASSERT_EQ(X509_ACERT_add1_ext_i2d(a.get(), NID_ac_auditIdentity, id, 1, 0), 1);
  ASN1_OCTET_STRING_free(id);
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  // Everything except the extensions is suppressed, so the whole output can be compared, not just
  // a prefix.
  ASSERT_EQ(X509_ACERT_print_ex(out.get(), a.get(), XN_FLAG_COMPAT, ~X509_FLAG_NO_EXTENSIONS), 1);
  EXPECT_EQ(bio::pending_text(out.get()),
            "        Extensions:\n"
            "            X509v3 No Revocation Available: \n"
            "                    NULL\n"
            "            ac-auditIdentity: critical\n"
            "                    01:AB\n");
}

}  // namespace
}  // namespace tsrl::test::acert
