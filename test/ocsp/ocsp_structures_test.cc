// The OCSP structures, certificate ids, extension lists, nonces and status texts, checked
// against requests made by GnuTLS's ocsptool and certificates made by certtool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ocsp/ocsp_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::ocsp_data;
using tsrl::test::OcspPtr;

// Checks the OCSP data types without verifying a signature: decoding and encoding, certificate
// ids, nonces, other extensions and the text tables. Expected values come from a request file made
// by another tool, from DER bytes written out in the tests, or from reading back what a builder
// has just made. The small helpers turn files and extension values into byte vectors, so
// comparisons are made on exact encodings. Each fixture class only groups tests by name and adds
// no state.
class OcspStructures : public tsrl::test::OpenerTest {};
class OcspNonce : public tsrl::test::OpenerTest {};
class OcspExtensions : public tsrl::test::OpenerTest {};
class OcspTexts : public tsrl::test::OpenerTest {};

// Converts the file's characters to unsigned char, the element type of der_of, so that the two can
// be compared directly.
std::vector<unsigned char> read_der(const std::string& name) {
  const std::string s = tsrl::test::read_file(ocsp_data(name));
  return {s.begin(), s.end()};
}

// An empty needle counts as not found. std::search would report a match at the start, and since
// der_of returns an empty vector when encoding fails, a failed encoding would otherwise pass as
// contained.
bool contains(const std::vector<unsigned char>& hay, const std::vector<unsigned char>& needle) {
  return !needle.empty() &&
         std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(OcspStructures, PeerRequestDecodesAndReencodesUnchanged) {
  const auto der = read_der("req.der");
  ASSERT_FALSE(der.empty());
  // The decoder moves this pointer forward, so it gets a copy and der.data() stays available for
  // the comparison.
  const unsigned char* p = der.data();
  OcspPtr<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(req, nullptr);
  // The pointer must end up exactly behind the last byte: nothing was left unread.
  EXPECT_EQ(p, der.data() + der.size());
  EXPECT_EQ(der_of(req.get(), i2d_OCSP_REQUEST), der);
  // The peer's request has no request extensions, and so no nonce.
  EXPECT_EQ(OCSP_REQUEST_get_ext_count(req.get()), 0);
}

TEST_F(OcspStructures, CertIdMatchesTheOneInThePeerRequest) {
  auto ca = load_cert("ca.pem");
  auto leaf = load_cert("leaf.pem");
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(leaf, nullptr);
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
  ASSERT_NE(id, nullptr);
  // The id's whole encoding, with algorithm, both hashes and serial, must occur byte for byte in
  // the peer's request. This also pins the digest used when none is named.
  EXPECT_TRUE(contains(read_der("req.der"), der_of(id.get(), i2d_OCSP_CERTID)));

  // The issuer's own id: same hashes, empty serial.
  OcspPtr<OCSP_CERTID> issuer(OCSP_cert_to_id(nullptr, nullptr, ca.get()));
  ASSERT_NE(issuer, nullptr);
  // The issuer comparison looks at algorithm and hashes only, while OCSP_id_cmp includes the
  // serial. That is why the same pair is equal here and different on the next line.
  EXPECT_EQ(OCSP_id_issuer_cmp(issuer.get(), id.get()), 0);
  EXPECT_NE(OCSP_id_cmp(issuer.get(), id.get()), 0);

  auto leaf2 = load_cert("leaf2.pem");
  // SHA-1 is named here while id was made with a null digest. The issuer parts compare equal,
  // which shows that SHA-1 is the default.
  OcspPtr<OCSP_CERTID> id2(OCSP_cert_to_id(EVP_sha1(), leaf2.get(), ca.get()));
  ASSERT_NE(id2, nullptr);
  EXPECT_EQ(OCSP_id_issuer_cmp(id.get(), id2.get()), 0);
  EXPECT_NE(OCSP_id_cmp(id.get(), id2.get()), 0);
  OcspPtr<OCSP_CERTID> copy(OCSP_CERTID_dup(id.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(OCSP_id_cmp(copy.get(), id.get()), 0);

  // Another digest changes the algorithm and the hashes.
  OcspPtr<OCSP_CERTID> id256(OCSP_cert_to_id(EVP_sha256(), leaf.get(), ca.get()));
  ASSERT_NE(id256, nullptr);
  EXPECT_NE(OCSP_id_issuer_cmp(id256.get(), id.get()), 0);
}

TEST_F(OcspStructures, TruncatedRequestsAndResponsesAreRefused) {
  const auto der = read_der("req.der");
  // Runs over every proper prefix, from 0 bytes to one byte short of the whole; the complete
  // request is left out because it would decode.
  for (size_t n = 0; n < der.size(); ++n) {
    const unsigned char* p = der.data();
    OcspPtr<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(n)));
    EXPECT_EQ(req, nullptr) << n;
    // Set back to the start, since the previous call may have moved the pointer.
    p = der.data();
    OcspPtr<OCSP_RESPONSE> resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(n)));
    EXPECT_EQ(resp, nullptr) << n;
  }
  ERR_clear_error();
}

// The value of the first Nonce extension of a request.
std::vector<unsigned char> request_nonce(OCSP_REQUEST* req) {
  // Starting from -1 makes the search include index 0. A negative result means there is no nonce,
  // which becomes an empty vector.
  const int i = OCSP_REQUEST_get_ext_by_NID(req, NID_Nonce, -1);
  if (i < 0) return {};
  // The extension's value is itself DER, so the returned bytes include the tag and length of the
  // inner OCTET STRING and not just the nonce.
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(OCSP_REQUEST_get_ext(req, i));
  const unsigned char* d = ASN1_STRING_get0_data(v);
  return {d, d + ASN1_STRING_length(v)};
}

TEST_F(OcspNonce, RandomNonceIsAnOctetStringAndIsReplaced) {
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nullptr, 0), 1);
  auto first = request_nonce(req.get());
  // A length of 0 selects the default of 16 random bytes. With the header 04 10 (OCTET STRING, 16
  // bytes) the value is 2 + 16 = 18 bytes long.
  ASSERT_EQ(first.size(), 18u);
  EXPECT_EQ(first[0], 0x04);
  EXPECT_EQ(first[1], 0x10);
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nullptr, 0), 1);
  // Adding a nonce replaces the earlier one; the count would be 2 if it were appended.
  EXPECT_EQ(OCSP_REQUEST_get_ext_count(req.get()), 1);
  EXPECT_NE(request_nonce(req.get()), first);

  unsigned char fixed[3] = {1, 2, 3};
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), fixed, 3), 1);
  // Given bytes are wrapped unchanged: 04 03 followed by 1, 2, 3.
  EXPECT_EQ(request_nonce(req.get()), (std::vector<unsigned char>{0x04, 0x03, 1, 2, 3}));
  EXPECT_EQ(X509_EXTENSION_get_critical(OCSP_REQUEST_get_ext(req.get(), 0)), 0);
}

TEST_F(OcspNonce, CheckAndCopy) {
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  ASSERT_NE(req, nullptr);
  ASSERT_NE(bs, nullptr);
  // The test walks through all results of the check: 2 when neither side has a nonce, 3 when only
  // the response has one, 0 when both have one and they differ, 1 when they are equal, and -1 when
  // only the request has one.
  EXPECT_EQ(OCSP_check_nonce(req.get(), bs.get()), 2);
  // Copying from a request without a nonce gives 2, not an error. Callers that accept only 1 would
  // reject such requests.
  EXPECT_EQ(OCSP_copy_nonce(bs.get(), req.get()), 2);
  ASSERT_EQ(OCSP_basic_add1_nonce(bs.get(), nullptr, 8), 1);
  EXPECT_EQ(OCSP_check_nonce(req.get(), bs.get()), 3);
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nullptr, -1), 1);
  EXPECT_EQ(OCSP_check_nonce(req.get(), bs.get()), 0);

  // The copy replaces the response's stale nonce, so the check then matches.
  EXPECT_EQ(OCSP_copy_nonce(bs.get(), req.get()), 1);
  EXPECT_EQ(OCSP_BASICRESP_get_ext_count(bs.get()), 1);
  EXPECT_EQ(OCSP_check_nonce(req.get(), bs.get()), 1);

  OcspPtr<OCSP_BASICRESP> empty(OCSP_BASICRESP_new());
  EXPECT_EQ(OCSP_check_nonce(req.get(), empty.get()), -1);
}

TEST_F(OcspExtensions, BuildersAndTypedAccess) {
  long num = 7;
  char url[] = "http://crl.test/ca.crl";
  char tim[] = "20260102030405Z";
  OcspPtr<X509_EXTENSION> crl(OCSP_crlID_new(url, &num, tim));
  ASSERT_NE(crl, nullptr);
  // The text is no valid GeneralizedTime, so the builder returns null and does not make an
  // extension without the time.
  OcspPtr<X509_EXTENSION> bad(OCSP_crlID_new(nullptr, nullptr, const_cast<char*>("garbage")));
  EXPECT_EQ(bad, nullptr);
  ERR_clear_error();

  char basic[] = "basicOCSPResponse";
  char none[] = "no.such.object.name";
  char dotted[] = "1.3.6.1.5.5.7.48.1.1";
  // The list ends at the null pointer. The unknown name is skipped and the other two, a short name
  // and a dotted form, stand for the same object, so the decoded list has 2 entries with the same
  // NID.
  char* oids[] = {basic, none, dotted, nullptr};
  OcspPtr<X509_EXTENSION> acc(OCSP_accept_responses_new(oids));
  ASSERT_NE(acc, nullptr);

  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  ASSERT_EQ(OCSP_REQUEST_add_ext(req.get(), acc.get(), -1), 1);
  // Position -1 appends and 0 inserts at the front. The CRL id therefore pushes the first
  // extension to index 1, where the next line finds it.
  ASSERT_EQ(OCSP_REQUEST_add_ext(req.get(), crl.get(), 0), 1);
  EXPECT_EQ(OCSP_REQUEST_get_ext_by_NID(req.get(), NID_acceptableResponses, -1), 1);
  int crit = 0;
  auto* list = static_cast<TESSREL_STACK*>(
      OCSP_REQUEST_get1_ext_d2i(req.get(), NID_acceptableResponses, &crit, nullptr));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(crit, 0);
  EXPECT_EQ(TESSREL_sk_num(list), 2);
  for (int i = 0; i < TESSREL_sk_num(list); ++i)
    EXPECT_EQ(OBJ_obj2nid(static_cast<ASN1_OBJECT*>(TESSREL_sk_value(list, i))),
              NID_basicOCSPResponse);
  // The get1 call hands over a decoded value of its own, so the stack and its objects are both
  // released here.
  TESSREL_sk_pop_free(list, [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });

  auto* cid =
      static_cast<OCSP_CRLID*>(OCSP_REQUEST_get1_ext_d2i(req.get(), NID_CrlID, &crit, nullptr));
  ASSERT_NE(cid, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(cid->crlNum), 7);
  // The string is built with its explicit length, because an ASN.1 string is defined by its length
  // and not by a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cid->crlUrl)),
                        ASN1_STRING_length(cid->crlUrl)),
            url);
  OCSP_CRLID_free(cid);
  EXPECT_EQ(OCSP_REQUEST_get1_ext_d2i(req.get(), NID_serviceLocator, &crit, nullptr), nullptr);
  // For an extension that is absent the result is null and crit becomes -1, which tells it apart
  // from one that is present but not critical, where crit is 0.
  EXPECT_EQ(crit, -1);
  // Deleting passes ownership of the removed extension to the caller, hence the smart pointer.
  OcspPtr<X509_EXTENSION> removed(OCSP_REQUEST_delete_ext(req.get(), 0));
  EXPECT_NE(removed, nullptr);
  EXPECT_EQ(OCSP_REQUEST_get_ext_count(req.get()), 1);

  auto ca = load_cert("ca.pem");
  const char* urls[] = {"http://ocsp.test/", "http://ocsp2.test/", nullptr};
  OcspPtr<X509_EXTENSION> loc(OCSP_url_svcloc_new(X509_get_subject_name(ca.get()), urls));
  ASSERT_NE(loc, nullptr);
  OcspPtr<OCSP_ONEREQ> one(OCSP_ONEREQ_new());
  ASSERT_EQ(OCSP_ONEREQ_add_ext(one.get(), loc.get(), -1), 1);
  auto* sloc = static_cast<OCSP_SERVICELOC*>(
      OCSP_ONEREQ_get1_ext_d2i(one.get(), NID_serviceLocator, &crit, nullptr));
  ASSERT_NE(sloc, nullptr);
  EXPECT_EQ(X509_NAME_cmp(sloc->issuer, X509_get_subject_name(ca.get())), 0);
  // One access description is made per URL up to the terminating null. Index 1 below is thus the
  // second URL.
  ASSERT_EQ(TESSREL_sk_num(sloc->locator), 2);
  auto* ad = static_cast<ACCESS_DESCRIPTION*>(TESSREL_sk_value(sloc->locator, 1));
  EXPECT_EQ(OBJ_obj2nid(ad->method), NID_OCSP);
  EXPECT_EQ(ad->location->type, GEN_URI);
  OCSP_SERVICELOC_free(sloc);

  char cutoff[] = "20250101000000Z";
  OcspPtr<X509_EXTENSION> arch(OCSP_archive_cutoff_new(cutoff));
  ASSERT_NE(arch, nullptr);
  OcspPtr<OCSP_SINGLERESP> single(OCSP_SINGLERESP_new());
  ASN1_OCTET_STRING* raw = ASN1_OCTET_STRING_new();
  // The bytes are 04 01 78, an OCTET STRING holding the single letter x. The escape \x01 ends
  // before the x because x is not a hex digit, so the length is 3.
  ASSERT_TRUE(ASN1_OCTET_STRING_set(raw, reinterpret_cast<const unsigned char*>("\x04\x01x"), 3));
  EXPECT_EQ(OCSP_SINGLERESP_add1_ext_i2d(single.get(), NID_Nonce, raw, 1, X509V3_ADD_APPEND), 1);
  // Add if absent refuses a second one.
  EXPECT_EQ(OCSP_SINGLERESP_add1_ext_i2d(single.get(), NID_Nonce, raw, 1, X509V3_ADD_SILENT), 0);
  ASN1_OCTET_STRING_free(raw);
  // The nonce was added as critical at index 0. The archive cutoff appended next is not critical,
  // so the search for 0 finds index 1.
  EXPECT_EQ(OCSP_SINGLERESP_get_ext_by_critical(single.get(), 1, -1), 0);
  ASSERT_EQ(OCSP_SINGLERESP_add_ext(single.get(), arch.get(), -1), 1);
  EXPECT_EQ(OCSP_SINGLERESP_get_ext_by_critical(single.get(), 0, -1), 1);
  EXPECT_EQ(OCSP_SINGLERESP_get_ext_by_OBJ(single.get(), OBJ_nid2obj(NID_archiveCutoff), -1), 1);
  EXPECT_EQ(OCSP_SINGLERESP_get_ext_count(single.get()), 2);
}

TEST_F(OcspTexts, StatusAndReasonStrings) {
  struct Row {
    const char* (*fn)(long);
    long code;
    const char* text;
  };
  // Besides known codes the rows cover the edges: the gaps at response status 4 and CRL reason 7,
  // the first codes past the end (3 and 11), and a negative code. These must all give the fallback
  // text and not read outside a table.
  const Row rows[] = {
      {OCSP_response_status_str, 0, "successful"}, {OCSP_response_status_str, 3, "trylater"},
      {OCSP_response_status_str, 4, "(UNKNOWN)"},  {OCSP_response_status_str, 6, "unauthorized"},
      {OCSP_cert_status_str, 1, "revoked"},        {OCSP_cert_status_str, 3, "(UNKNOWN)"},
      {OCSP_crl_reason_str, 2, "cACompromise"},    {OCSP_crl_reason_str, 7, "(UNKNOWN)"},
      {OCSP_crl_reason_str, 10, "aACompromise"},   {OCSP_crl_reason_str, 11, "(UNKNOWN)"},
      {OCSP_crl_reason_str, -1, "(UNKNOWN)"},
  };
  for (const auto& r : rows) EXPECT_STREQ(r.fn(r.code), r.text) << r.code;

  // The texts are registered first, since the lookups below depend on them.
  ASSERT_EQ(ERR_load_OCSP_strings(), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OCSP, 0, OCSP_R_UNKNOWN_NID)),
               "unknown nid");
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_OCSP, 0, 0)), "OCSP routines");
}

}  // namespace
