// The revocation-list object on the lists certtool made for data/ (make_data.sh) and on lists
// built here: byte-exact re-encoding and signature checks, the decode-time cache of extensions
// and entry extensions, lookups (indirect entries, removal entries, sorting once, 100,000
// entries), the setters, cut and mutated encodings, the PEM forms and multi-object files, the
// store's list records, the file loader and the hashed directory's ".rN" files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/x509.h"
#include "support/crl_parts.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_info.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// Takes revocation lists from decoding through lookup to storage and reloading. Lists come from
// committed certtool files or are put together field by field, encoded and decoded again, because
// flags, entry reasons and entry issuers are worked out during decoding. A lookup may sort the
// entry stack in place, so checks that address entries by position depend on whether one has
// already run. Later tests move the same lists through PEM, a store, the file loader and a hashed
// directory.
std::string data_path(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/x509_crl/data/" + name;
}

// Returns null when decoding fails; otherwise the caller owns the list. The string just has to
// live through the call as far as p is concerned, since p is local.
X509_CRL* crl_of(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

// A whole DER INTEGER: tag 0x02, length 1, value 7. It serves as a proper list number and, put
// into a reason code, as a value of the wrong type.
const std::string kInteger7 = std::string("\x02\x01\x07", 3);

// The defaults leave the matching extension out: {5} is a bare serial, {6, 8} adds reason 8, and
// {5, 1, other} also names a certificate issuer. The name is borrowed and has to outlive the
// decoded_list call.
struct Entry {
  long serial;
  int reason = -1;
  const X509_NAME* cert_issuer = nullptr;
};

// An unsigned list of the given issuer name (signatures do not matter to the cache), read back
// from its encoding so that it carries the decode-time cache.
X509_CRL* decoded_list(const X509_NAME* issuer, const std::vector<Entry>& entries,
                       const std::vector<X509_EXTENSION*>& exts) {
  X509_CRL* c = X509_CRL_new();
  // Version number 1 means v2, the version that has extensions.
  EXPECT_EQ(X509_CRL_set_version(c, 1), 1);
  EXPECT_EQ(X509_CRL_set_issuer_name(c, issuer), 1);
  ASN1_TIME* t = ASN1_TIME_new();
  EXPECT_EQ(ASN1_TIME_set_string(t, "20260101000000Z"), 1);
  EXPECT_EQ(X509_CRL_set1_lastUpdate(c, t), 1);
  for (const Entry& e : entries) {
    X509_REVOKED* rev = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    EXPECT_EQ(ASN1_INTEGER_set(serial, e.serial), 1);
    EXPECT_EQ(X509_REVOKED_set_serialNumber(rev, serial), 1);
    ASN1_INTEGER_free(serial);
    EXPECT_EQ(X509_REVOKED_set_revocationDate(rev, t), 1);
    // A reason is an ENUMERATED (tag 0x0a) with one content byte, so reason 8 is encoded as 0a 01
    // 08. Zero is a real reason, which is why absence is marked by -1.
    if (e.reason >= 0)
      push_ext(&rev->extensions, make_ext(NID_CRLReason, false,
                                          tlv(0x0a, std::string(1, static_cast<char>(e.reason)))));
    // The value is a SEQUENCE of general names (0x30) holding one directory name (0xa4). The
    // extension is critical, so these lists also show that the decoder handles it.
    if (e.cert_issuer != nullptr)
      push_ext(&rev->extensions, make_ext(NID_certificateIssuer, true,
                                          tlv(0x30, tlv(0xa4, name_der(e.cert_issuer)))));
    EXPECT_EQ(X509_CRL_add0_revoked(c, rev), 1);
  }
  ASN1_TIME_free(t);
  for (X509_EXTENSION* ext : exts) push_ext(&c->crl.extensions, ext);
  // The identifiers inside and outside the signed body are both mandatory in the encoding, so they
  // are set although nothing is signed.
  X509_ALGOR_set0(&c->crl.sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  X509_ALGOR_set0(&c->sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  const std::string der = crl_der(c);
  // The built list is gone before decoding, so what the tests see in the result comes from the
  // encoding alone.
  X509_CRL_free(c);
  X509_CRL* back = crl_of(der);
  EXPECT_NE(back, nullptr);
  return back;
}

X509_NAME* name_of(const char* cn) {
  X509_NAME* nm = X509_NAME_new();
  EXPECT_EQ(X509_NAME_add_entry_by_txt(nm, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(cn), -1, -1, 0),
            1);
  return nm;
}

X509* read_cert(const std::string& path) {
  BIO* b = BIO_new_file(path.c_str(), "r");
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return x;
}

// Several tests provoke failures on purpose; the queue is emptied while the base fixture is still
// up.
class CrlTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(CrlTest, CerttoolListsReencodeAndVerify) {
  X509* ca = read_cert(data_path("ca.pem"));
  X509* leaf1 = read_cert(data_path("leaf1.pem"));
  X509* leaf3 = read_cert(data_path("leaf3.pem"));
  ASSERT_NE(ca, nullptr);
  for (const char* n : {"two_revoked.der", "empty.der"}) {
    SCOPED_TRACE(n);
    const std::string der = read_file(data_path(n));
    X509_CRL* c = crl_of(der);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(crl_der(c), der);
    EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(ca)), 1);
    // A key that did not sign the list gives 0, so the 1 above does not come from a check that
    // accepts anything.
    EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(leaf1)), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(c), X509_get_subject_name(ca)), 0);
    EXPECT_NE(c->akid, nullptr);
    EXPECT_EQ(c->flags & 0x380, 0x100);  // filled, valid, no unhandled critical extension
    // A copy is equal, bound to the same context, with the same digest.
    X509_CRL* copy = X509_CRL_dup(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(X509_CRL_match(c, copy), 0);
    EXPECT_EQ(X509_CRL_cmp(c, copy), 0);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest covers the whole encoding, signature included: it has to equal SHA-1 taken
    // directly over the file's bytes.
    ASSERT_EQ(X509_CRL_digest(c, EVP_sha1(), md, &len), 1);
    ASSERT_EQ(len, 20u);
    unsigned char direct[20];
    ASSERT_EQ(EVP_Digest(der.data(), der.size(), direct, nullptr, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(md), 20),
              std::string(reinterpret_cast<char*>(direct), 20));
    X509_CRL_free(copy);
    X509_CRL_free(c);
  }
  X509_CRL* c = crl_of(read_file(data_path("two_revoked.der")));
  EXPECT_EQ(ASN1_INTEGER_get(c->crl_number), 42);
  EXPECT_EQ(TESSREL_sk_num(X509_CRL_get_REVOKED(c)), 2);
  X509_REVOKED* rev = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(c, &rev, leaf1), 1);
  // certtool wrote no reason code for this entry, and decoding marks that as -1.
  EXPECT_EQ(rev->reason, -1);
  EXPECT_EQ(X509_CRL_get0_by_cert(c, &rev, leaf3), 0);
  // Rebuilt from its fields the body is the same as received.
  unsigned char* tbs = nullptr;
  const int tbs_len = i2d_re_X509_CRL_tbs(c, &tbs);
  EXPECT_GT(tbs_len, 0);
  // The signature covers the body, so one changed byte after the rebuild would turn this result
  // into 0.
  EXPECT_EQ(X509_CRL_verify(c, X509_get0_pubkey(ca)), 1);
  CRYPTO_free(tbs, __FILE__, __LINE__);
  X509_CRL_free(c);
  X509_free(ca);
  X509_free(leaf1);
  X509_free(leaf3);
}

TEST_F(CrlTest, ExtensionFamiliesOfListsAndEntries) {
  const std::string der = read_file(data_path("two_revoked.der"));
  X509_CRL* c = crl_of(der);
  ASSERT_NE(c, nullptr);
  // certtool's list carries an authority key identifier and the number 42, neither critical.
  EXPECT_EQ(X509_CRL_get_ext_count(c), 2);
  // A search starts after the given position, so -1 begins at the front. Passing the hit itself
  // continues behind it and finds no second list number.
  const int at = X509_CRL_get_ext_by_NID(c, NID_crlNumber, -1);
  ASSERT_GE(at, 0);
  EXPECT_EQ(X509_CRL_get_ext_by_NID(c, NID_crlNumber, at), -1);
  EXPECT_EQ(X509_CRL_get_ext_by_OBJ(c, X509_EXTENSION_get_object(X509_CRL_get_ext(c, at)), -1), at);
  EXPECT_EQ(X509_CRL_get_ext_by_critical(c, 1, -1), -1);
  EXPECT_EQ(X509_CRL_get_ext(c, 2), nullptr);
  // 5 is not a value the calls below should report, so the 0 for "present, not critical" and the
  // -1 for "absent" are known to have been written.
  int crit = 5;
  auto* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(c, NID_crlNumber, &crit, nullptr));
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(number), 42);
  EXPECT_EQ(crit, 0);
  EXPECT_EQ(X509_CRL_get_ext_d2i(c, NID_deltaCRL, &crit, nullptr), nullptr);
  EXPECT_EQ(crit, -1);

  // Adding a critical delta indicator changes the body that is encoded next; taking it away
  // again gives back certtool's body.
  ASSERT_EQ(ASN1_INTEGER_set(number, 41), 1);
  // number is a decoded copy of its own, so changing it to 41 leaves the list's 42 alone. The new
  // extension goes to the end, at index 2, and is the one critical extension of the list.
  ASSERT_EQ(X509_CRL_add1_ext_i2d(c, NID_deltaCRL, number, 1, X509V3_ADD_DEFAULT), 1);
  EXPECT_EQ(X509_CRL_get_ext_count(c), 3);
  EXPECT_EQ(X509_CRL_get_ext_by_critical(c, 1, -1), 2);
  EXPECT_NE(crl_der(c), der);
  // Deletion hands the extension to the caller, who frees it. Afterwards the body has to encode to
  // the received bytes again, signature and all, since the signature was not redone.
  X509_EXTENSION* gone = X509_CRL_delete_ext(c, 2);
  ASSERT_NE(gone, nullptr);
  X509_EXTENSION_free(gone);
  EXPECT_EQ(crl_der(c), der);
  ASN1_INTEGER_free(number);

  // An entry takes a reason code and gives it back; removed, the entry has none.
  auto* rev = static_cast<X509_REVOKED*>(TESSREL_sk_value(X509_CRL_get_REVOKED(c), 0));
  ASSERT_NE(rev, nullptr);
  EXPECT_EQ(X509_REVOKED_get_ext_count(rev), 0);
  ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
  ASSERT_EQ(ASN1_ENUMERATED_set(reason, 1), 1);  // keyCompromise
  ASSERT_EQ(X509_REVOKED_add1_ext_i2d(rev, NID_CRLReason, reason, 0, X509V3_ADD_DEFAULT), 1);
  ASN1_ENUMERATED_free(reason);
  EXPECT_EQ(X509_REVOKED_get_ext_count(rev), 1);
  EXPECT_EQ(X509_REVOKED_get_ext_by_NID(rev, NID_CRLReason, -1), 0);
  EXPECT_EQ(X509_REVOKED_get_ext_by_critical(rev, 0, -1), 0);
  auto* got =
      static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(rev, NID_CRLReason, &crit, nullptr));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(ASN1_ENUMERATED_get(got), 1);
  ASN1_ENUMERATED_free(got);
  // A second reason is refused by the default mode, which keeps one extension of a kind.
  reason = ASN1_ENUMERATED_new();
  ASSERT_EQ(ASN1_ENUMERATED_set(reason, 4), 1);
  EXPECT_EQ(X509_REVOKED_add1_ext_i2d(rev, NID_CRLReason, reason, 0, X509V3_ADD_DEFAULT), 0);
  ASN1_ENUMERATED_free(reason);
  ERR_clear_error();
  // The copy is taken before the deletion frees the entry's own extension, so that it can be put
  // back below.
  X509_EXTENSION* copy = X509_EXTENSION_dup(X509_REVOKED_get_ext(rev, 0));
  ASSERT_NE(copy, nullptr);
  gone = X509_REVOKED_delete_ext(rev, 0);
  ASSERT_NE(gone, nullptr);
  X509_EXTENSION_free(gone);
  EXPECT_EQ(X509_REVOKED_get_ext_count(rev), 0);
  // Deleting from an entry that has no extensions left gives null.
  EXPECT_EQ(X509_REVOKED_delete_ext(rev, 0), nullptr);
  // Position -1 appends. The entry makes its own copy, so the test still has to free this one.
  EXPECT_EQ(X509_REVOKED_add_ext(rev, copy, -1), 1);
  EXPECT_EQ(X509_REVOKED_get_ext_by_OBJ(rev, X509_EXTENSION_get_object(copy), -1), 0);
  X509_EXTENSION_free(copy);
  X509_CRL_free(c);
}

TEST_F(CrlTest, CutAndMutatedEncodingsFailCleanly) {
  const std::string der = read_file(data_path("two_revoked.der"));
  ASSERT_FALSE(der.empty());
  // Every proper prefix is tried, the empty one included. Each has to give null and also leave an
  // error in the queue, which is why the queue is emptied before each attempt.
  for (size_t n = 0; n < der.size(); ++n) {
    ERR_clear_error();
    const std::string cut = der.substr(0, n);
    EXPECT_EQ(crl_of(cut), nullptr) << n;
    EXPECT_NE(ERR_peek_error(), 0u) << n;
  }
  const uint64_t seed = test_seed();
  std::mt19937_64 rng(seed);
  // The seed appears in failure messages, so a failing random mutation can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (size_t i = 0; i < der.size(); ++i) {
    // The patterns flip the lowest bit, the highest bit, all bits and a random set. Setting bit 0
    // of the random value keeps it from being zero, so each pattern really changes the byte.
    const unsigned char patterns[] = {0x01, 0x80, 0xff, static_cast<unsigned char>(rng() | 1)};
    for (unsigned char x : patterns) {
      std::string m = der;
      m[i] = static_cast<char>(m[i] ^ x);
      ERR_clear_error();
      X509_CRL* c = crl_of(m);
      // Refusal is a valid outcome as long as an error says so.
      if (c == nullptr) {
        EXPECT_NE(ERR_peek_error(), 0u) << i;
        continue;
      }
      // What decodes encodes again, and its lookups and digests hold up.
      EXPECT_FALSE(crl_der(c).empty());
      ASN1_INTEGER* serial = ASN1_INTEGER_new();
      // 0x1235 is a serial of the unchanged list, so the lookup runs against real entries. Its
      // result is dropped, because the mutation may have changed that very serial.
      ASSERT_EQ(ASN1_INTEGER_set(serial, 0x1235), 1);
      X509_REVOKED* rev = nullptr;
      (void)X509_CRL_get0_by_serial(c, &rev, serial);
      ASN1_INTEGER_free(serial);
      X509_CRL_free(c);
    }
  }
}

TEST_F(CrlTest, CacheOfListExtensions) {
  X509_NAME* issuer = name_of("Cache Issuer");
  // Wraps the given fields in the outer SEQUENCE and marks the extension critical. An empty body
  // is valid and yields idp_flags 0x1 alone.
  const auto idp = [](const std::string& body) {
    return make_ext(NID_issuingDistributionPoint, true, tlv(0x30, body));
  };
  struct Case {
    const char* what;
    std::vector<X509_EXTENSION*> exts;
    // The mask picks the bits a case cares about: 0x80 for an invalid list, 0x200 for an unhandled
    // critical extension, 0x1000 for a freshest-CRL extension. 0x1280 tests all three.
    int flags_mask, flags;  // of crl->flags
    // 0x1 says that a distribution point was decoded and 0x40 that it gives reasons. "Only user"
    // and "only CA" set 0x4 and 0x8, and as they exclude each other 0x2 is added.
    int idp_flags;
    // The first reason byte is the low one and the second is shifted up by 8, then 0x807f masks
    // the result. 0xfe becomes 0x7e; 0x60 and 0xff give 0xff60 and then 0x8060. Without reasons
    // the full mask 0x807f stands.
    int idp_reasons;
  };
  const std::string true_ = std::string(1, '\xff');
  // A list number is understood, yet marking it critical still counts as unhandled. A delta
  // indicator makes the list invalid without a list number beside it, which is why the handled
  // case supplies one.
  const Case cases[] = {
      {"no extensions", {}, 0x1280, 0, 0, 0x807f},
      {"critical CRL number counts as unhandled",
       {make_ext(NID_crlNumber, true, kInteger7)},
       0x280,
       0x200,
       0,
       0x807f},
      {"critical distribution point, key identifier and delta indicator are handled",
       {make_ext(NID_crlNumber, false, kInteger7), idp(""),
        make_ext(NID_authorityKeyIdentifier, true, tlv(0x30, tlv(0x80, "abcd"))),
        make_ext(NID_deltaCRL, true, std::string("\x02\x01\x06", 3))},
       0x280,
       0,
       0x1,
       0x807f},
      {"delta indicator without a CRL number",
       {make_ext(NID_deltaCRL, false, std::string("\x02\x01\x06", 3))},
       0x80,
       0x80,
       0,
       0x807f},
      {"CRL number twice",
       {make_ext(NID_crlNumber, false, kInteger7), make_ext(NID_crlNumber, false, kInteger7)},
       0x80,
       0x80,
       0,
       0x807f},
      {"undecodable CRL number",
       {make_ext(NID_crlNumber, false, std::string("\x04\x01\x07", 3))},
       0x80,
       0x80,
       0,
       0x807f},
      {"freshest CRL",
       {make_ext(NID_freshestCRL, false,
                 tlv(0x30, tlv(0x30, tlv(0xa0, tlv(0xa0, tlv(0x86, "http://d.example"))))))},
       0x1280,
       0x1000,
       0,
       0x807f},
      {"only user and only CA",
       {idp(tlv(0x81, true_) + tlv(0x82, true_))},
       0x80,
       0,
       0x1 | 0x2 | 0x4 | 0x8,
       0x807f},
      {"only attribute certificates, indirect",
       {idp(tlv(0x84, true_) + tlv(0x85, true_))},
       0x80,
       0,
       0x1 | 0x10 | 0x20,
       0x807f},
      {"one-byte reasons", {idp(tlv(0x83, std::string("\x01\xfe", 2)))}, 0x80, 0, 0x41, 0x7e},
      {"two-byte reasons are masked",
       {idp(tlv(0x83, std::string("\x00\x60\xff", 3)))},
       0x80,
       0,
       0x41,
       0x8060},
      {"undecodable distribution point", {idp(tlv(0x81, "\x01\x02"))}, 0x80, 0x80, 0, 0x807f},
  };
  for (const Case& c : cases) {
    // Decoding succeeds in every case: a broken or repeated extension is reported through the
    // flags and does not make the list null.
    X509_CRL* crl = decoded_list(issuer, {}, c.exts);
    ASSERT_NE(crl, nullptr) << c.what;
    EXPECT_EQ(crl->flags & c.flags_mask, c.flags) << c.what;
    EXPECT_EQ(crl->idp_flags, c.idp_flags) << c.what;
    EXPECT_EQ(crl->idp_reasons, c.idp_reasons) << c.what;
    X509_CRL_free(crl);
  }
  // A relative distribution-point name is completed under the list issuer's name.
  X509_NAME* part = name_of("part");
  const std::string rdn = name_der(part);    // SEQUENCE { SET { ... } }
  const std::string set_of = rdn.substr(2);  // the SET
  X509_NAME_free(part);
  // The two substr(2) calls strip the SEQUENCE and SET headers, each two bytes while the name is
  // this short. The bare content is then tagged 0xa1, the relative form of a distribution-point
  // name, inside the 0xa0 field.
  X509_CRL* rel = decoded_list(issuer, {}, {idp(tlv(0xa0, tlv(0xa1, set_of.substr(2))))});
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(rel->idp, nullptr);
  ASSERT_NE(rel->idp->distpoint, nullptr);
  ASSERT_NE(rel->idp->distpoint->dpname, nullptr);
  // One component comes from the issuer and one from the relative part, joined in that order.
  EXPECT_EQ(X509_NAME_entry_count(rel->idp->distpoint->dpname), 2);
  char buf[128];
  EXPECT_STREQ(X509_NAME_oneline(rel->idp->distpoint->dpname, buf, sizeof(buf)),
               "/CN=Cache Issuer/CN=part");
  X509_CRL_free(rel);
  X509_NAME_free(issuer);
}

TEST_F(CrlTest, EntryIssuersReasonsAndLookups) {
  X509_NAME* issuer = name_of("Indirect Issuer");
  X509_NAME* other = name_of("Other CA");
  X509_NAME* third = name_of("Third CA");
  // Entry order carries meaning here: {9} follows an entry of Other CA and so belongs to it, and
  // {7, 2} belongs to Third CA in the same way.
  X509_CRL* crl =
      decoded_list(issuer, {{5}, {6, 8}, {5, 1, other}, {9}, {5, 3, third}, {7, 2}}, {});
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->flags & 0x280, 0);  // a critical certificate issuer extension is handled
  TESSREL_STACK* entries = X509_CRL_get_REVOKED(crl);
  // Reads the stack in its present order, so the checks by position below have to come before the
  // first lookup, which sorts it.
  const auto at = [&](int i) { return static_cast<X509_REVOKED*>(TESSREL_sk_value(entries, i)); };
  // Entries before the first certificate issuer belong to the list's issuer; later ones
  // inherit the latest certificate issuer.
  EXPECT_EQ(at(0)->issuer, nullptr);
  EXPECT_EQ(at(1)->issuer, nullptr);
  ASSERT_NE(at(2)->issuer, nullptr);
  // The pointers are equal, not just the names: an inheriting entry shares the issuer object of
  // the entry before it.
  EXPECT_EQ(at(3)->issuer, at(2)->issuer);
  EXPECT_NE(at(4)->issuer, at(2)->issuer);
  EXPECT_EQ(at(5)->issuer, at(4)->issuer);
  EXPECT_EQ(at(0)->reason, -1);
  EXPECT_EQ(at(1)->reason, 8);
  // One record for each entry that names a certificate issuer; the entries that inherit add none.
  ASSERT_EQ(TESSREL_sk_num(crl->issuers), 2);

  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // Looks up a throwaway certificate that has just a serial and an issuer name, the two things
  // matched. It overwrites the shared serial, so later lookups by serial set their own value
  // first.
  const auto lookup = [&](long s, const X509_NAME* nm, X509_REVOKED** out) {
    EXPECT_EQ(ASN1_INTEGER_set(serial, s), 1);
    X509* cert = X509_new();
    EXPECT_EQ(X509_set_serialNumber(cert, serial), 1);
    EXPECT_EQ(X509_set_issuer_name(cert, nm), 1);
    const int r = X509_CRL_get0_by_cert(crl, out, cert);
    X509_free(cert);
    return r;
  };
  X509_REVOKED* rev = nullptr;
  // Three entries of serial 5, each of another issuer: the one that matches is returned.
  EXPECT_EQ(lookup(5, issuer, &rev), 1);
  EXPECT_EQ(rev->reason, -1);
  EXPECT_EQ(lookup(5, other, &rev), 1);
  EXPECT_EQ(rev->reason, 1);
  EXPECT_EQ(lookup(5, third, &rev), 1);
  EXPECT_EQ(rev->reason, 3);
  X509_NAME* stranger = name_of("Stranger");
  EXPECT_EQ(lookup(5, stranger, &rev), 0);
  EXPECT_EQ(lookup(9, other, &rev), 1);
  // Serial 9 stands in the list, but under Other CA, so the list's own issuer gets no match.
  EXPECT_EQ(lookup(9, issuer, &rev), 0);
  // A removal entry says 2; by serial alone the list's own issuer is meant.
  EXPECT_EQ(lookup(6, issuer, &rev), 2);
  EXPECT_EQ(ASN1_INTEGER_set(serial, 6), 1);
  EXPECT_EQ(X509_CRL_get0_by_serial(crl, &rev, serial), 2);
  EXPECT_EQ(ASN1_INTEGER_set(serial, 7), 1);
  // By serial alone an entry of another certificate issuer is not the list issuer's.
  EXPECT_EQ(X509_CRL_get0_by_serial(crl, &rev, serial), 0);
  EXPECT_EQ(ASN1_INTEGER_set(serial, 4), 1);
  EXPECT_EQ(X509_CRL_get0_by_serial(crl, &rev, serial), 0);

  // The first lookup sorted the entries; an added entry leaves them unsorted until the next.
  EXPECT_TRUE(TESSREL_sk_is_sorted(entries));
  // Added after decoding and without a certificate issuer, this entry counts as the list issuer's,
  // so a lookup by serial alone finds it.
  X509_REVOKED* extra = X509_REVOKED_new();
  EXPECT_EQ(ASN1_INTEGER_set(serial, 1), 1);
  EXPECT_EQ(X509_REVOKED_set_serialNumber(extra, serial), 1);
  EXPECT_EQ(X509_CRL_add0_revoked(crl, extra), 1);
  EXPECT_FALSE(TESSREL_sk_is_sorted(entries));
  EXPECT_EQ(X509_CRL_get0_by_serial(crl, &rev, serial), 1);
  // The lookup gives out the entry held in the list, not a copy, so rev must not be freed.
  EXPECT_EQ(rev, extra);
  EXPECT_TRUE(TESSREL_sk_is_sorted(entries));
  EXPECT_EQ(X509_CRL_sort(crl), 1);
  // Sorting renumbers the entries, so that each sequence equals its position.
  for (int i = 0; i < TESSREL_sk_num(entries); ++i) EXPECT_EQ(at(i)->sequence, i);

  // A list without entries finds nothing.
  X509_CRL* empty = decoded_list(issuer, {}, {});
  EXPECT_EQ(X509_CRL_get0_by_serial(empty, &rev, serial), 0);
  X509_CRL_free(empty);
  ASN1_INTEGER_free(serial);
  X509_CRL_free(crl);
  for (X509_NAME* nm : {issuer, other, third, stranger}) X509_NAME_free(nm);
}

TEST_F(CrlTest, UndecodableEntryExtensionsMarkTheListInvalid) {
  X509_NAME* issuer = name_of("Issuer");
  X509_CRL* c = X509_CRL_new();
  EXPECT_EQ(X509_CRL_set_issuer_name(c, issuer), 1);
  ASN1_TIME* t = ASN1_TIME_new();
  EXPECT_EQ(ASN1_TIME_set_string(t, "20260101000000Z"), 1);
  EXPECT_EQ(X509_CRL_set1_lastUpdate(c, t), 1);
  for (long s : {1, 2, 3}) {
    X509_REVOKED* rev = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    EXPECT_EQ(ASN1_INTEGER_set(serial, s), 1);
    EXPECT_EQ(X509_REVOKED_set_serialNumber(rev, serial), 1);
    ASN1_INTEGER_free(serial);
    EXPECT_EQ(X509_REVOKED_set_revocationDate(rev, t), 1);
    // The second entry's reason is an INTEGER, not an ENUMERATED; the third has an unknown
    // critical extension.
    if (s == 2) push_ext(&rev->extensions, make_ext(NID_CRLReason, false, kInteger7));
    if (s == 3) push_ext(&rev->extensions, make_ext(NID_crlNumber, true, kInteger7));
    EXPECT_EQ(X509_CRL_add0_revoked(c, rev), 1);
  }
  ASN1_TIME_free(t);
  X509_ALGOR_set0(&c->crl.sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  X509_ALGOR_set0(&c->sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  X509_CRL* back = crl_of(crl_der(c));
  ASSERT_NE(back, nullptr);
  // The list still decodes; the bad reason shows just as the invalid bit.
  EXPECT_EQ(back->flags & 0x80, 0x80);
  // The walk stopped at the bad entry: the third keeps its creation values.
  const auto* third = static_cast<X509_REVOKED*>(TESSREL_sk_value(back->crl.revoked, 2));
  // A visited entry without a reason would hold -1. The 0 shows that the third was not reached,
  // and for the same reason its unknown critical extension leaves 0x200 unset.
  EXPECT_EQ(third->reason, 0);
  EXPECT_EQ(back->flags & 0x200, 0);
  X509_CRL_free(back);
  X509_CRL_free(c);
  X509_NAME_free(issuer);
}

TEST_F(CrlTest, HundredThousandEntriesAreSortedOnce) {
  X509_NAME* issuer = name_of("Big List");
  constexpr long kCount = 100000;
  std::vector<long> serials(kCount);
  // Serials run from 1000 to 300997 in steps of 3, so 1001 + 3 * i is never in the list and serves
  // as the miss for each hit.
  for (long i = 0; i < kCount; ++i) serials[static_cast<size_t>(i)] = 1000 + 3 * i;
  const uint64_t seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Shuffling makes the encoded order differ from the serial order, which the checks for unsorted
  // and sorted below need.
  std::shuffle(serials.begin(), serials.end(), rng);
  X509_CRL* c = X509_CRL_new();
  EXPECT_EQ(X509_CRL_set_issuer_name(c, issuer), 1);
  ASN1_TIME* t = ASN1_TIME_new();
  EXPECT_EQ(ASN1_TIME_set_string(t, "20260101000000Z"), 1);
  EXPECT_EQ(X509_CRL_set1_lastUpdate(c, t), 1);
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  for (long s : serials) {
    X509_REVOKED* rev = X509_REVOKED_new();
    ASSERT_EQ(ASN1_INTEGER_set(serial, s), 1);
    ASSERT_EQ(X509_REVOKED_set_serialNumber(rev, serial), 1);
    ASSERT_EQ(X509_REVOKED_set_revocationDate(rev, t), 1);
    ASSERT_EQ(X509_CRL_add0_revoked(c, rev), 1);
  }
  ASN1_TIME_free(t);
  X509_ALGOR_set0(&c->crl.sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  X509_ALGOR_set0(&c->sig_alg, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
  const std::string der = crl_der(c);
  X509_CRL_free(c);
  X509_CRL* big = crl_of(der);
  ASSERT_NE(big, nullptr);
  TESSREL_STACK* entries = X509_CRL_get_REVOKED(big);
  ASSERT_EQ(TESSREL_sk_num(entries), kCount);
  EXPECT_FALSE(TESSREL_sk_is_sorted(entries));
  X509_REVOKED* rev = nullptr;
  // A step of 7 gives 14286 hits and as many misses, spread over the whole range.
  for (long i = 0; i < kCount; i += 7) {
    ASSERT_EQ(ASN1_INTEGER_set(serial, 1000 + 3 * i), 1);
    ASSERT_EQ(X509_CRL_get0_by_serial(big, &rev, serial), 1) << i;
    ASSERT_EQ(ASN1_INTEGER_get(&rev->serialNumber), 1000 + 3 * i);
    ASSERT_EQ(ASN1_INTEGER_set(serial, 1001 + 3 * i), 1);
    ASSERT_EQ(X509_CRL_get0_by_serial(big, &rev, serial), 0) << i;
  }
  // Sorted by the first lookup and in serial order; the received encoding is kept.
  EXPECT_TRUE(TESSREL_sk_is_sorted(entries));
  for (int i = 1; i < TESSREL_sk_num(entries); ++i)
    ASSERT_LT(
        ASN1_INTEGER_get(
            &static_cast<X509_REVOKED*>(TESSREL_sk_value(entries, i - 1))->serialNumber),
        ASN1_INTEGER_get(&static_cast<X509_REVOKED*>(TESSREL_sk_value(entries, i))->serialNumber));
  // Entries are encoded in stack order, so an encoding made afresh after sorting would differ;
  // equality shows that the received bytes are still used.
  EXPECT_EQ(crl_der(big), der);
  ASN1_INTEGER_free(serial);
  X509_CRL_free(big);
  X509_NAME_free(issuer);
}

// Eight tasks look entries up in one shared decoded list: the first lookups sort it once under
// its lock, and every task finds every entry.
TEST_F(CrlTest, ConcurrentLookupsShareOneList) {
  X509_NAME* issuer = name_of("Shared List");
  std::vector<Entry> entries;
  // 1000 serials go in from 5000 down to 5, so the decoded list is out of order and the first
  // lookups really have to sort it.
  for (long s = 5000; s > 0; s -= 5) entries.push_back({s});
  X509_CRL* crl = decoded_list(issuer, entries, {});
  ASSERT_NE(crl, nullptr);
  std::byte* block = opener().data();
  std::vector<std::thread> tasks;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      // Each thread installs the fixture's data block and registers as a task before its first
      // library call. It releases the task before the guard ends with the scope.
      frame::DataBaseGuard guard(block);
      opener().register_task();
      ASN1_INTEGER* serial = ASN1_INTEGER_new();
      // The starts 5 to 40 with a step of 40 share the serials out without overlap: task 0 takes
      // 5, 45, up to 4965, and each task gets 125. Each thread counts in its own element of found,
      // so the counters need no lock.
      for (long s = 5 + t * 5; s <= 5000; s += 40) {
        X509_REVOKED* rev = nullptr;
        if (ASN1_INTEGER_set(serial, s) == 1 && X509_CRL_get0_by_serial(crl, &rev, serial) == 1 &&
            ASN1_INTEGER_get(&rev->serialNumber) == s)
          ++found[static_cast<size_t>(t)];
      }
      ASN1_INTEGER_free(serial);
      opener().release_task();
    });
  }
  // The counts are read and the list is freed after all threads have ended.
  for (std::thread& th : tasks) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(found[static_cast<size_t>(t)], 125) << t;
  EXPECT_TRUE(TESSREL_sk_is_sorted(X509_CRL_get_REVOKED(crl)));
  X509_CRL_free(crl);
  X509_NAME_free(issuer);
}

TEST_F(CrlTest, SettersAndMethods) {
  X509_CRL* c = X509_CRL_new();
  EXPECT_EQ(c->flags, 0);
  // A new list starts with the full reason mask, although nothing has been decoded and its flags
  // are 0.
  EXPECT_EQ(c->idp_reasons, 0x807f);
  EXPECT_EQ(X509_CRL_get_version(c), 0);
  EXPECT_EQ(X509_CRL_set_version(nullptr, 1), 0);
  EXPECT_EQ(X509_CRL_set1_lastUpdate(c, nullptr), 0);
  ASN1_TIME* t = ASN1_TIME_new();
  EXPECT_EQ(ASN1_TIME_set_string(t, "20300101000000Z"), 1);
  EXPECT_EQ(X509_CRL_set1_nextUpdate(c, t), 1);
  EXPECT_NE(X509_CRL_get0_nextUpdate(c), nullptr);
  // The next update is optional in a list, so null removes it; the last update is mandatory, so
  // null was refused above.
  EXPECT_EQ(X509_CRL_set1_nextUpdate(c, nullptr), 1);
  EXPECT_EQ(X509_CRL_get0_nextUpdate(c), nullptr);
  EXPECT_EQ(X509_REVOKED_set_revocationDate(nullptr, t), 0);
  ASN1_TIME_free(t);
  X509_CRL_free(c);

  // A method of the application's own is taken by lists made after it is set.
  static int lookups = 0;
  // The callback has no captures, so that it converts to a plain function pointer; it can reach
  // the counter because that is static. The other three operations are left null.
  X509_CRL_METHOD* m = X509_CRL_METHOD_new(
      nullptr, nullptr,
      [](X509_CRL*, X509_REVOKED**, const ASN1_INTEGER*, const X509_NAME*) {
        ++lookups;
        return 1;
      },
      nullptr);
  ASSERT_NE(m, nullptr);
  // A list takes the default method when it is created. This one keeps the built-in lookup, the
  // next one gets m, and setting null afterwards restores the built-in default without changing
  // either.
  X509_CRL* before = X509_CRL_new();
  X509_CRL_set_default_method(m);
  X509_CRL* after = X509_CRL_new();
  X509_CRL_set_default_method(nullptr);
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // The built-in lookup finds nothing in an empty list, while the replacement answers 1 without
  // looking. The counter then shows that it ran once.
  EXPECT_EQ(X509_CRL_get0_by_serial(before, nullptr, serial), 0);
  EXPECT_EQ(X509_CRL_get0_by_serial(after, nullptr, serial), 1);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(X509_CRL_verify(after, nullptr), 0);  // no verify operation
  X509_CRL_set_meth_data(after, &lookups);
  EXPECT_EQ(X509_CRL_get_meth_data(after), &lookups);
  ASN1_INTEGER_free(serial);
  X509_CRL_free(before);
  X509_CRL_free(after);
  // The method goes last, because the list that uses it has to be freed first.
  X509_CRL_METHOD_free(m);
}

TEST_F(CrlTest, PemFormsAndMultiObjectFiles) {
  const std::string der = read_file(data_path("two_revoked.der"));
  X509_CRL* c = crl_of(der);
  ASSERT_NE(c, nullptr);
  X509* ca = read_cert(data_path("ca.pem"));
  ASSERT_NE(ca, nullptr);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509(mem, ca), 1);
  ASSERT_EQ(PEM_write_bio_X509_CRL(mem, c), 1);
  ASSERT_EQ(PEM_write_bio_X509(mem, ca), 1);
  char* text = nullptr;
  // The pointer leads into the stream's own memory, so the text is copied into a string before the
  // stream is freed.
  const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &text);
  const std::string pem(text, static_cast<size_t>(len));
  EXPECT_NE(pem.find("-----BEGIN X509 CRL-----"), std::string::npos);
  BIO_free(mem);

  // Certificate, list, certificate: the list joins the first record.
  mem = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  TESSREL_STACK* infos = PEM_X509_INFO_read_bio(mem, nullptr, nullptr, nullptr);
  BIO_free(mem);
  ASSERT_NE(infos, nullptr);
  // Three objects make two records: the list fills the free slot beside the first certificate, and
  // the second certificate needs a new record because that slot is taken.
  ASSERT_EQ(TESSREL_sk_num(infos), 2);
  const auto* first = static_cast<X509_INFO*>(TESSREL_sk_value(infos, 0));
  ASSERT_NE(first->crl, nullptr);
  EXPECT_EQ(crl_der(first->crl), der);
  EXPECT_NE(first->x509, nullptr);
  EXPECT_EQ(static_cast<X509_INFO*>(TESSREL_sk_value(infos, 1))->crl, nullptr);
  // Writing the record back writes its list too.
  mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_X509_INFO_write_bio(mem, first, nullptr, nullptr, 0, nullptr, nullptr), 1);
  // The record is written with the certificate before the list, so the two are read back in that
  // order.
  X509* x = PEM_read_bio_X509(mem, nullptr, nullptr, nullptr);
  X509_CRL* back = PEM_read_bio_X509_CRL(mem, nullptr, nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(crl_der(back), der);
  X509_free(x);
  X509_CRL_free(back);
  BIO_free(mem);
  // The records own their certificates and lists, so they are freed together with the stack.
  TESSREL_sk_pop_free(infos, [](void* p) { X509_INFO_free(static_cast<X509_INFO*>(p)); });
  // Stream forms.
  mem = BIO_new(BIO_s_mem());
  ASSERT_GT(i2d_X509_CRL_bio(mem, c), 0);
  back = d2i_X509_CRL_bio(mem, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(crl_der(back), der);
  X509_CRL_free(back);
  BIO_free(mem);
  X509_CRL_free(c);
  X509_free(ca);
}

TEST_F(CrlTest, StoreRecordsFileLoaderAndHashedDirectory) {
  const std::string two = read_file(data_path("two_revoked.der"));
  const std::string empty = read_file(data_path("empty.der"));
  X509_CRL* a = crl_of(two);
  X509_CRL* b = crl_of(empty);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  X509_STORE* store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_add_crl(store, a), 1);
  X509_CRL* again = crl_of(two);  // another object of the same list
  // Adding an equal list succeeds but stores nothing more: the count below is 2 after three
  // successful calls. The store holds its own references, so the test can free this object at
  // once.
  EXPECT_EQ(X509_STORE_add_crl(store, again), 1);
  X509_CRL_free(again);
  EXPECT_EQ(X509_STORE_add_crl(store, b), 1);
  EXPECT_EQ(X509_STORE_add_crl(store, nullptr), 0);
  TESSREL_STACK* objs = X509_STORE_get0_objects(store);
  EXPECT_EQ(TESSREL_sk_num(objs), 2);
  const auto* obj = static_cast<const X509_OBJECT*>(TESSREL_sk_value(objs, 0));
  EXPECT_EQ(X509_OBJECT_get_type(obj), X509_LU_CRL);
  EXPECT_NE(X509_OBJECT_get0_X509_CRL(obj), nullptr);
  EXPECT_EQ(X509_OBJECT_get0_X509(obj), nullptr);
  X509_OBJECT* held = X509_OBJECT_new();
  // The record refers to the same list, not to a copy, and keeps its own reference: a is still
  // used after held is freed.
  EXPECT_EQ(X509_OBJECT_set1_X509_CRL(held, a), 1);
  EXPECT_EQ(X509_OBJECT_get0_X509_CRL(held), a);
  X509_OBJECT_free(held);

  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // Neither a certificate nor a chain is needed for a search by issuer.
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, nullptr, nullptr), 1);
  // Both lists have the same issuer, so both are found. The caller owns the stack and a reference
  // to each list in it.
  TESSREL_STACK* found = X509_STORE_CTX_get1_crls(ctx, X509_CRL_get_issuer(a));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(TESSREL_sk_num(found), 2);
  TESSREL_sk_pop_free(found, [](void* p) { X509_CRL_free(static_cast<X509_CRL*>(p)); });
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);

  // The file loader: every list of a PEM file, one of a DER file.
  TempDir dir;
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_CRL(mem, a), 1);
  ASSERT_EQ(PEM_write_bio_X509_CRL(mem, b), 1);
  char* text = nullptr;
  const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &text);
  const std::string pem(text, static_cast<size_t>(len));
  BIO_free(mem);
  const std::string pem_path = dir.write("lists.pem", pem);
  const std::string der_path = dir.write("list.der", two);
  store = X509_STORE_new();
  X509_LOOKUP* lu = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  ERR_clear_error();
  ERR_raise(ERR_LIB_X509, X509_R_SHOULD_RETRY);  // the caller's own error outlives the read
  // The loader returns how many lists it read. Reaching the end of the PEM text must not leave an
  // error of its own above the caller's.
  EXPECT_EQ(X509_load_crl_file(lu, pem_path.c_str(), X509_FILETYPE_PEM), 2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_SHOULD_RETRY);
  ERR_clear_error();
  // The return value counts what was read, not what was new: this list is already in the store,
  // whose size stays 2 below.
  EXPECT_EQ(X509_load_crl_file(lu, der_path.c_str(), X509_FILETYPE_ASN1), 1);
  // Reading DER as PEM finds no list and has to say so with its own error; the unknown type 99
  // below also loads nothing.
  EXPECT_EQ(X509_load_crl_file(lu, der_path.c_str(), X509_FILETYPE_PEM), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_NO_CRL_FOUND);
  EXPECT_EQ(X509_load_crl_file(lu, pem_path.c_str(), 99), 0);
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(store)), 2);
  // The certificate-and-list loader takes both kinds.
  EXPECT_EQ(X509_load_cert_crl_file(lu, pem_path.c_str(), X509_FILETYPE_PEM), 2);
  X509_STORE_free(store);
  ERR_clear_error();

  // The hashed directory: <hash>.r0, <hash>.r1, read once each; a later file is found next time.
  int ok = 0;
  const unsigned long h = X509_NAME_hash_ex(X509_CRL_get_issuer(a), nullptr, nullptr, &ok);
  ASSERT_EQ(ok, 1);
  char name[32];
  // File names are the issuer's name hash as eight hex digits, then ".r" and a number counted from
  // 0.
  std::snprintf(name, sizeof(name), "%08lx.r0", h);
  // The end marker has 22 characters and its newline makes 23, so the first file gets one whole
  // list and the second starts cleanly at the next.
  dir.write(name, pem.substr(0, pem.find("-----END X509 CRL-----") + 23));
  std::snprintf(name, sizeof(name), "%08lx.r1", h);
  dir.write(name, pem.substr(pem.find("-----END X509 CRL-----") + 23));
  store = X509_STORE_new();
  lu = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  ASSERT_EQ(X509_LOOKUP_ctrl(lu, X509_L_ADD_DIR, dir.path().c_str(), X509_FILETYPE_PEM, nullptr),
            1);
  ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, nullptr, nullptr), 1);
  found = X509_STORE_CTX_get1_crls(ctx, X509_CRL_get_issuer(a));
  ASSERT_NE(found, nullptr);
  // Nothing was loaded beforehand: this search itself read both files from the directory.
  EXPECT_EQ(TESSREL_sk_num(found), 2);
  TESSREL_sk_pop_free(found, [](void* p) { X509_CRL_free(static_cast<X509_CRL*>(p)); });
  // A third list, of a new number, is read at the next search; the first two are not again.
  std::snprintf(name, sizeof(name), "%08lx.r0", h);
  // The first file is overwritten with text that holds no list. Its list still has to be found,
  // and so has to come from the store.
  dir.write(name, "not a list");
  // The copy must differ from b, since the store keeps equal lists once and the count would then
  // stay at 2.
  X509_CRL* c3 = X509_CRL_dup(b);
  ASSERT_EQ(X509_CRL_set_version(c3, 0), 1);  // another encoding, the same issuer
  mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_CRL(mem, c3), 1);
  const long len3 = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &text);
  std::snprintf(name, sizeof(name), "%08lx.r2", h);
  dir.write(name, std::string(text, static_cast<size_t>(len3)));
  BIO_free(mem);
  found = X509_STORE_CTX_get1_crls(ctx, X509_CRL_get_issuer(a));
  ASSERT_NE(found, nullptr);
  // Two lists come from the earlier search and one from the new .r2 file.
  EXPECT_EQ(TESSREL_sk_num(found), 3);
  TESSREL_sk_pop_free(found, [](void* p) { X509_CRL_free(static_cast<X509_CRL*>(p)); });
  X509_CRL_free(c3);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_CRL_free(a);
  X509_CRL_free(b);
}

}  // namespace
}  // namespace tsrl::test
