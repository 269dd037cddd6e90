// Certificates and keys through the object store and the "file" loader: the RFC 8410 section 10
// certificate, private key and public key, several in one file, come back as one record each; a
// search for private or public keys skips the certificates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_file/store_helpers.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/vectors.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/store.h"
#include "tessrel/x509.h"

namespace filestore {
namespace {

namespace json = tsrl::test::json;
using tsrl::test::Bytes;

// Runs the store's "file" loader over temporary files joined from the RFC 8410 examples and checks
// what comes back. SetUp decodes the shared certificate and private key, which the tests join in
// different orders. Each test then opens a store, loads until end of file, compares the record
// types or contents, and closes the store. The last test uses the plain context fixture instead,
// because it builds its records by hand.
class StoreCertTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    const std::string dir = tsrl::test::vectors_dir();
    // Skipping here also skips the test body, so a test never runs with cert_ and key_ unset
    // because the vectors are absent.
    if (dir.empty()) GTEST_SKIP() << "no shared vectors";
    std::string err;
    auto doc = json::parse_file(dir + "/standards/rfc8410.json", &err);
    ASSERT_TRUE(doc) << err;
    for (const auto& e : doc->find("examples")->array()) {
      if (e.str("kind") == "CERTIFICATE") cert_ = tsrl::test::from_hex(e.str("der_hex"));
      // The first PRIVATE KEY entry is kept and later ones are ignored, whereas a later
      // CERTIFICATE entry would replace an earlier one.
      if (e.str("kind") == "PRIVATE KEY" && key_.empty())
        key_ = tsrl::test::from_hex(e.str("der_hex"));
    }
    ASSERT_FALSE(cert_.empty());
    ASSERT_FALSE(key_.empty());
    const std::string one(cert_.begin(), cert_.end());
    // DER objects carry their own length, so two copies end to end are still two separate objects
    // with no separator between them.
    path_ = dir_.write("two.der", one + one);
  }
  // Opens uri in the fixture's library context with no search criteria. The caller owns the result
  // and must close it; nullptr means the open failed.
  TSRL_STORE_CTX* open(const std::string& uri) {
    return TSRL_STORE_open_ex(uri.c_str(), ctx_, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  }

  tsrl::test::TempDir dir_;
  Bytes cert_;
  Bytes key_;
  std::string path_;
};

TEST_F(StoreCertTest, FileOfTwoCertificates) {
  TSRL_STORE_CTX* store = open("file://" + path_);
  ASSERT_NE(store, nullptr);
  int certs = 0;
  // The bound of five ends the loop even if the store never reports its end. A load that gives no
  // record is passed over, so the count after the loop is what shows that nothing was lost.
  for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(store);
    if (info == nullptr) continue;
    ++certs;
    EXPECT_EQ(TSRL_STORE_INFO_get_type(info), TSRL_STORE_INFO_CERT);
    // get1 adds a reference that the test must free, while get0 below lends the record's own
    // pointer; both name the same object.
    X509* x = TSRL_STORE_INFO_get1_CERT(info);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(TSRL_STORE_INFO_get0_CERT(info), x);
    EXPECT_EQ(der_of(x), tsrl::test::to_hex(cert_));
    EXPECT_EQ(TSRL_STORE_INFO_get0_PKEY(info), nullptr);
    EXPECT_EQ(TSRL_STORE_INFO_get1_PKEY(info), nullptr);
    // get0_PKEY must refuse silently and get1_PKEY with an error. ERR_get_error takes the oldest
    // entry, so anything queued earlier would show up here instead. Taking it also leaves the
    // queue empty for the check after the loop.
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(e), TSRL_STORE_R_NOT_A_PRIVATE_KEY);
    TSRL_STORE_INFO_free(info);
    X509_free(x);  // the record's reference went with it; this one is ours
  }
  EXPECT_EQ(certs, 2);
  EXPECT_EQ(TSRL_STORE_error(store), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_STORE_close(store), 1);
}

// A stream attached to the store goes through the provider's "file" loader: its records come
// back as from the file, and closing the store lets go of everything the attach made for the
// stream, so the caller's release of the stream is the last (the opener's pool ends empty).
TEST_F(StoreCertTest, AttachedStreamThroughTheProviderLoader) {
  const std::string one(cert_.begin(), cert_.end());
  const std::string two = one + one;
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not let the list's type be deduced.
  for (const char* scheme : {static_cast<const char*>(nullptr), "file"}) {
    SCOPED_TRACE(scheme != nullptr ? scheme : "no scheme");
    BIO* mem = BIO_new_mem_buf(two.data(), static_cast<int>(two.size()));
    ASSERT_NE(mem, nullptr);
    TSRL_STORE_CTX* store =
        TSRL_STORE_attach(mem, scheme, ctx_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    int certs = 0;
    for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
      TSRL_STORE_INFO* info = TSRL_STORE_load(store);
      if (info == nullptr) continue;
      X509* x = TSRL_STORE_INFO_get0_CERT(info);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(der_of(x), tsrl::test::to_hex(cert_));
      ++certs;
      TSRL_STORE_INFO_free(info);
    }
    EXPECT_EQ(certs, 2);
    // The store reads through mem, so it is closed before the stream is released.
    EXPECT_EQ(TSRL_STORE_close(store), 1);
    BIO_free(mem);
    // Keeps errors left by one scheme's pass out of the next.
    ERR_clear_error();
  }
}

// RFC 8410 section 10.3: the Ed25519 private key whose public key is that of section 10.1.
constexpr char kEd25519Pub[] = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";

// Exports only the public part of pk and returns its "pub" octets in hex, so it serves private and
// public key records alike. It returns an empty string if the export fails or there are no such
// octets, which makes the callers' comparison with kEd25519Pub fail.
std::string raw_public(EVP_PKEY* pk) {
  TSRL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pk, EVP_PKEY_PUBLIC_KEY, &params) != 1) return "";
  const void* pub = nullptr;
  size_t len = 0;
  std::string hex;
  // pub points into params, so the hex copy has to be made before params is freed.
  if (TSRL_PARAM_get_octet_string_ptr(TSRL_PARAM_locate_const(params, "pub"), &pub, &len) == 1)
    hex = tsrl::test::to_hex(static_cast<const unsigned char*>(pub), len);
  TSRL_PARAM_free(params);
  return hex;
}

TEST_F(StoreCertTest, FileOfKeyThenCertificate) {
  const std::string path = dir_.write(
      "mixed.der", std::string(key_.begin(), key_.end()) + std::string(cert_.begin(), cert_.end()));
  TSRL_STORE_CTX* store = open(path);
  ASSERT_NE(store, nullptr);
  std::vector<int> types;
  for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(store);
    if (info == nullptr) continue;
    types.push_back(TSRL_STORE_INFO_get_type(info));
    // Null for the certificate record, so these checks run for the key alone. The key is borrowed
    // from info and must not be used after info is freed.
    if (EVP_PKEY* pk = TSRL_STORE_INFO_get0_PKEY(info)) {
      EXPECT_TRUE(EVP_PKEY_is_a(pk, "ED25519"));
      EXPECT_EQ(raw_public(pk), kEd25519Pub);
    }
    TSRL_STORE_INFO_free(info);
  }
  // Comparing the whole list checks number, kinds and file order at once.
  EXPECT_EQ(types, (std::vector<int>{TSRL_STORE_INFO_PKEY, TSRL_STORE_INFO_CERT}));
  EXPECT_EQ(TSRL_STORE_error(store), 0);
  EXPECT_EQ(TSRL_STORE_close(store), 1);
}

TEST_F(StoreCertTest, PrivateKeySearchSkipsCertificates) {
  // The certificate comes first, so the search has to get past a record it does not want before it
  // reaches the key.
  const std::string path = dir_.write(
      "mixed.der", std::string(cert_.begin(), cert_.end()) + std::string(key_.begin(), key_.end()));
  TSRL_STORE_CTX* store = open(path);
  ASSERT_NE(store, nullptr);
  // The wanted type is set before the first load, so it governs the whole file.
  ASSERT_EQ(TSRL_STORE_expect(store, TSRL_STORE_INFO_PKEY), 1);
  std::vector<int> types;
  for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
    TSRL_STORE_INFO* info = TSRL_STORE_load(store);
    if (info == nullptr) continue;
    types.push_back(TSRL_STORE_INFO_get_type(info));
    TSRL_STORE_INFO_free(info);
  }
  EXPECT_EQ(types, std::vector<int>{TSRL_STORE_INFO_PKEY});
  // The loop can also stop at its bound of five, so the end of file is checked on its own.
  EXPECT_EQ(TSRL_STORE_eof(store), 1);
  EXPECT_EQ(TSRL_STORE_close(store), 1);
}

using StoreRecordTest = tsrl::test::LibCtxTest;

// RFC 8410 section 10.1's public key: alone in DER, and in PEM beside the private key and the
// certificate; a search for public keys finds only it.
TEST_F(StoreCertTest, PublicKeyFiles) {
  // The vectors are read again because SetUp keeps neither the PEM texts nor the public key.
  std::string err;
  auto doc = json::parse_file(tsrl::test::vectors_dir() + "/standards/rfc8410.json", &err);
  ASSERT_TRUE(doc) << err;
  std::string pub_pem, pub_der, cert_pem;
  for (const auto& e : doc->find("examples")->array()) {
    if (e.str("kind") == "CERTIFICATE") cert_pem = e.str("pem");
    if (e.str("kind") == "PUBLIC KEY") {
      pub_pem = e.str("pem");
      const Bytes der = tsrl::test::from_hex(e.str("der_hex"));
      pub_der.assign(der.begin(), der.end());
    }
  }
  ASSERT_FALSE(pub_pem.empty());
  ASSERT_FALSE(cert_pem.empty());
  // The two mixed.pem rows have the same contents and differ only in expect: with 0 both records
  // must come back, with TSRL_STORE_INFO_PUBKEY only the second.
  const struct {
    const char* name;
    std::string contents;
    int expect;  // 0: any
    // Record types that must come back, in load order.
    std::vector<int> types;
  } cases[] = {
      {"pub.der", pub_der, 0, {TSRL_STORE_INFO_PUBKEY}},
      {"pub.pem", pub_pem, 0, {TSRL_STORE_INFO_PUBKEY}},
      {"mixed.pem", cert_pem + pub_pem, 0, {TSRL_STORE_INFO_CERT, TSRL_STORE_INFO_PUBKEY}},
      {"mixed.pem", cert_pem + pub_pem, TSRL_STORE_INFO_PUBKEY, {TSRL_STORE_INFO_PUBKEY}},
  };
  for (const auto& c : cases) {
    // The expected type is part of the trace because two rows share the name mixed.pem.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.expect));
    TSRL_STORE_CTX* store = open(dir_.write(c.name, c.contents));
    ASSERT_NE(store, nullptr);
    if (c.expect != 0) {
      ASSERT_EQ(TSRL_STORE_expect(store, c.expect), 1);
    }
    std::vector<int> types;
    for (int i = 0; i < 5 && !TSRL_STORE_eof(store); ++i) {
      TSRL_STORE_INFO* info = TSRL_STORE_load(store);
      if (info == nullptr) continue;
      types.push_back(TSRL_STORE_INFO_get_type(info));
      // Null for a certificate record, so only public key records are compared with the RFC's key.
      if (EVP_PKEY* pk = TSRL_STORE_INFO_get0_PUBKEY(info)) {
        EXPECT_TRUE(EVP_PKEY_is_a(pk, "ED25519"));
        EXPECT_EQ(raw_public(pk), kEd25519Pub);
      }
      TSRL_STORE_INFO_free(info);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(TSRL_STORE_error(store), 0);
    EXPECT_EQ(TSRL_STORE_close(store), 1);
    ERR_clear_error();
  }
}

TEST_F(StoreRecordTest, OtherRecordsHoldNoCertificate) {
  // The name is allocated with the library's allocator because the record takes it over: it is
  // released with info and never freed here. Two bytes hold "n" and its terminator.
  char* name = static_cast<char*>(CRYPTO_malloc(2, __FILE__, __LINE__));
  ASSERT_NE(name, nullptr);
  name[0] = 'n';
  name[1] = '\0';
  TSRL_STORE_INFO* info = TSRL_STORE_INFO_new_NAME(name);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_CERT(info), nullptr);
  // Peeking leaves the queue as it is and shows that get0 refused without an error; the get1 call
  // below must add one.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TSRL_STORE_INFO_get1_CERT(info), nullptr);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), TSRL_STORE_R_NOT_A_CERTIFICATE);
  TSRL_STORE_INFO_free(info);
  // A certificate record frees its certificate.
  X509* x = X509_new_ex(ctx_, nullptr);
  ASSERT_NE(x, nullptr);
  // The record takes over the caller's reference to x, so there is no separate X509_free.
  TSRL_STORE_INFO* cert = TSRL_STORE_INFO_new_CERT(x);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(TSRL_STORE_INFO_get0_data(TSRL_STORE_INFO_CERT, cert), x);
  EXPECT_STREQ(TSRL_STORE_INFO_type_string(TSRL_STORE_INFO_get_type(cert)), "Certificate");
  TSRL_STORE_INFO_free(cert);
}

}  // namespace
}  // namespace filestore
