// CRLs through the object store: certtool makes a CA, a leaf it issued and a CRL revoking the
// leaf; a file holding the CA certificate, the CRL and the leaf loads as a certificate, a CRL
// and a certificate, the CRL's encoding being certtool's; a hashed directory's CRL file and an
// attached stream give the CRL. The CRL records are also reached through their interface slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fake.h"
#include "host/loader.h"
#include "store_file/store_helpers.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/store.h"
#include "tessrel/x509.h"

namespace filestore {
namespace {

constexpr uint32_t kInfoGet1Crl = 5121, kInfoGet0Crl = 5132, kInfoNewCrl = 5136;

class StoreCrlTest : public tsrl::test::CerttoolTest {
 protected:
  void SetUp() override {
    CerttoolTest::SetUp();
    if (IsSkipped()) return;
    const std::string d = dir_.path() + "/";
    ASSERT_TRUE(run(ec_key_args(d + "ca.key")));
    ASSERT_TRUE(run(self_signed_args(d + "ca.key", "ca", d + "ca.pem")));
    ASSERT_TRUE(run(ec_key_args(d + "leaf.key")));
    ASSERT_TRUE(run({"--generate-certificate", "--load-privkey", d + "leaf.key",
                     "--load-ca-certificate", d + "ca.pem", "--load-ca-privkey", d + "ca.key",
                     "--template", templates() + "leaf.tmpl", "--outfile", d + "leaf.pem"}));
    ASSERT_TRUE(run({"--generate-crl", "--load-ca-privkey", d + "ca.key", "--load-ca-certificate",
                     d + "ca.pem", "--load-certificate", d + "leaf.pem", "--template",
                     templates() + "crl.tmpl", "--outfile", d + "ca.crl"}));
    ASSERT_TRUE(
        run({"--crl-info", "--infile", d + "ca.crl", "--outder", "--outfile", d + "ca.crl.der"}));
    ca_pem_ = tsrl::test::read_file(d + "ca.pem");
    leaf_pem_ = tsrl::test::read_file(d + "leaf.pem");
    crl_pem_ = tsrl::test::read_file(d + "ca.crl");
    crl_der_ = tsrl::test::read_file(d + "ca.crl.der");
    ASSERT_FALSE(ca_pem_.empty());
    ASSERT_FALSE(leaf_pem_.empty());
    ASSERT_FALSE(crl_pem_.empty());
    ASSERT_FALSE(crl_der_.empty());
  }

  static std::string hex(const std::string& s) {
    return tsrl::test::to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }
  static std::string der_of(const X509_CRL* crl) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_CRL(crl, &out);
    std::string s = n > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : "";
    CRYPTO_free(out, __FILE__, __LINE__);
    return s;
  }
  // The records of a URI in load order, expecting the given type (0: any).
  std::vector<TSRL_STORE_INFO*> load_all(const std::string& uri, int expect = 0) {
    std::vector<TSRL_STORE_INFO*> out;
    TSRL_STORE_CTX* store = TSRL_STORE_open_ex(uri.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    EXPECT_NE(store, nullptr) << uri;
    if (store == nullptr) return out;
    if (expect != 0) {
      EXPECT_EQ(TSRL_STORE_expect(store, expect), 1);
    }
    for (int i = 0; i < 10 && !TSRL_STORE_eof(store); ++i)
      if (TSRL_STORE_INFO* info = TSRL_STORE_load(store); info != nullptr) out.push_back(info);
    EXPECT_EQ(TSRL_STORE_error(store), 0);
    EXPECT_EQ(TSRL_STORE_close(store), 1);
    return out;
  }
  static void free_all(std::vector<TSRL_STORE_INFO*>& infos) {
    for (TSRL_STORE_INFO* info : infos) TSRL_STORE_INFO_free(info);
    infos.clear();
  }

  tsrl::test::TempDir dir_;
  std::string ca_pem_, leaf_pem_, crl_pem_, crl_der_;
};

TEST_F(StoreCrlTest, CertificateCrlCertificateFileLoadsAsThreeRecordsOfTheirTypes) {
  const std::string path = dir_.write("bundle.pem", ca_pem_ + crl_pem_ + leaf_pem_);
  std::vector<TSRL_STORE_INFO*> infos = load_all("file:" + path);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(infos[0]), TSRL_STORE_INFO_CERT);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(infos[1]), TSRL_STORE_INFO_CRL);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(infos[2]), TSRL_STORE_INFO_CERT);
  EXPECT_STREQ(TSRL_STORE_INFO_type_string(TSRL_STORE_INFO_get_type(infos[1])), "CRL");

  // The CRL is certtool's, revoking the leaf under the CA's name.
  X509_CRL* crl = TSRL_STORE_INFO_get0_CRL(infos[1]);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_data(TSRL_STORE_INFO_CRL, infos[1]), crl);
  EXPECT_EQ(hex(der_of(crl)), hex(crl_der_));
  X509* ca = TSRL_STORE_INFO_get0_CERT(infos[0]);
  X509* leaf = TSRL_STORE_INFO_get0_CERT(infos[2]);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(ca)), 0);
  ASSERT_EQ(TESSREL_sk_num(X509_CRL_get_REVOKED(crl)), 1);
  X509_REVOKED* rev = static_cast<X509_REVOKED*>(TESSREL_sk_value(X509_CRL_get_REVOKED(crl), 0));
  EXPECT_EQ(ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(rev), X509_get0_serialNumber(leaf)), 0);
  EXPECT_EQ(X509_CRL_verify(crl, X509_get0_pubkey(ca)), 1);

  // get1 hands out a reference of its own; the other accessors refuse without an error.
  X509_CRL* ref = TSRL_STORE_INFO_get1_CRL(infos[1]);
  EXPECT_EQ(ref, crl);
  EXPECT_EQ(TSRL_STORE_INFO_get0_CERT(infos[1]), nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_CRL(infos[0]), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_STORE_INFO_get1_CRL(infos[0]), nullptr);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_TSRL_STORE);
  EXPECT_EQ(ERR_GET_REASON(e), TSRL_STORE_R_NOT_A_CRL);
  EXPECT_EQ(TSRL_STORE_INFO_get1_CERT(infos[1]), nullptr);
  const unsigned long e2 = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e2), TSRL_STORE_R_NOT_A_CERTIFICATE);
  free_all(infos);
  // The record's reference went with it; ours still holds the list.
  EXPECT_EQ(hex(der_of(ref)), hex(crl_der_));
  X509_CRL_free(ref);

  // Expecting certificates skips the CRL, expecting CRLs skips the certificates.
  infos = load_all("file:" + path, TSRL_STORE_INFO_CERT);
  ASSERT_EQ(infos.size(), 2u);
  for (TSRL_STORE_INFO* info : infos)
    EXPECT_EQ(TSRL_STORE_INFO_get_type(info), TSRL_STORE_INFO_CERT);
  free_all(infos);
  infos = load_all("file:" + path, TSRL_STORE_INFO_CRL);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(infos[0]), TSRL_STORE_INFO_CRL);
  free_all(infos);

  // The DER form of the CRL alone is one CRL record too.
  infos = load_all("file:" + dir_.path() + "/ca.crl.der");
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_NE(TSRL_STORE_INFO_get0_CRL(infos[0]), nullptr);
  EXPECT_EQ(hex(der_of(TSRL_STORE_INFO_get0_CRL(infos[0]))), hex(crl_der_));
  free_all(infos);
}

// The platform lists no directories, so a hashed directory's CRL is reached by its file name
// (<issuer hash>.r0); a stream attached to the store gives the CRL as well.
TEST_F(StoreCrlTest, HashedFileAndAttachedStreamGiveTheCrl) {
  X509* ca = cert_of(ca_pem_);
  ASSERT_NE(ca, nullptr);
  int ok = 0;
  const unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(ca), nullptr, nullptr, &ok) & 0xffffffffUL;
  ASSERT_EQ(ok, 1);
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.r0", hash);
  tsrl::test::TempDir hashed;
  std::vector<TSRL_STORE_INFO*> infos = load_all("file:" + hashed.write(name, crl_pem_));
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_EQ(TSRL_STORE_INFO_get_type(infos[0]), TSRL_STORE_INFO_CRL);
  EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(TSRL_STORE_INFO_get0_CRL(infos[0])),
                          X509_get_subject_name(ca)),
            0);
  free_all(infos);
  X509_free(ca);

  BIO* mem = BIO_new_mem_buf(crl_pem_.data(), static_cast<int>(crl_pem_.size()));
  ASSERT_NE(mem, nullptr);
  TSRL_STORE_CTX* store = TSRL_STORE_attach(mem, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  ASSERT_NE(store, nullptr);
  int crls = 0;
  for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(store);
    if (info == nullptr) continue;
    EXPECT_EQ(TSRL_STORE_INFO_get_type(info), TSRL_STORE_INFO_CRL);
    if (X509_CRL* crl = TSRL_STORE_INFO_get0_CRL(info); crl != nullptr) {
      EXPECT_EQ(hex(der_of(crl)), hex(crl_der_));
      ++crls;
    }
    TSRL_STORE_INFO_free(info);
  }
  EXPECT_EQ(crls, 1);
  EXPECT_EQ(TSRL_STORE_close(store), 1);
  BIO_free(mem);
}

TEST_F(StoreCrlTest, CrlRecordsThroughTheirSlots) {
  host::Interface* a = opener().main();
  for (uint32_t n : {kInfoGet1Crl, kInfoGet0Crl, kInfoNewCrl})
    ASSERT_NE(a->vectors[n], nullptr) << "slot " << n << " is empty";
  const auto* p = reinterpret_cast<const unsigned char*>(crl_der_.data());
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(crl_der_.size()));
  ASSERT_NE(crl, nullptr);
  auto* info = host::call_slot<TSRL_STORE_INFO*>(a, kInfoNewCrl, crl);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get_type(info), TSRL_STORE_INFO_CRL);
  EXPECT_EQ(host::call_slot<X509_CRL*>(a, kInfoGet0Crl, static_cast<const TSRL_STORE_INFO*>(info)),
            crl);
  X509_CRL* ref =
      host::call_slot<X509_CRL*>(a, kInfoGet1Crl, static_cast<const TSRL_STORE_INFO*>(info));
  EXPECT_EQ(ref, crl);
  // A record that cannot be had leaves the CRL to the caller and says why.
  ERR_clear_error();
  host::fake::fail_pool_alloc_once_after(0);
  EXPECT_EQ(host::call_slot<TSRL_STORE_INFO*>(a, kInfoNewCrl, ref), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_TSRL_STORE);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_TSRL_STORE_LIB);
  ERR_clear_error();
  TSRL_STORE_INFO_free(info);  // takes the record's reference
  X509_CRL_free(ref);

  // A record of another type: null from both, "not a crl" from get1 only.
  char* nm = static_cast<char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  ASSERT_NE(nm, nullptr);
  nm[0] = 'n';
  nm[1] = '\0';
  TSRL_STORE_INFO* name = TSRL_STORE_INFO_new_NAME(nm);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(host::call_slot<X509_CRL*>(a, kInfoGet0Crl, static_cast<const TSRL_STORE_INFO*>(name)),
            nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(host::call_slot<X509_CRL*>(a, kInfoGet1Crl, static_cast<const TSRL_STORE_INFO*>(name)),
            nullptr);
  const unsigned long e2 = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e2), TSRL_STORE_R_NOT_A_CRL);
  TSRL_STORE_INFO_free(name);
}

}  // namespace
}  // namespace filestore
