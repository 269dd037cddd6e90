// The lookup methods over files made here: the hashed directory (files named by the name hash,
// numbered without gaps, read when a search asks), the file loaders over PEM bundles and DER,
// and the default locations with their environment variables, read as a privileged process
// must not, and leaving the caller's errors alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/x509_vfy.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "x509_vfy/vfy_certs.h"

namespace tsrl::test {
namespace {

// Every verification runs at this fixed time instead of the machine's clock. It lies inside all
// the validity periods used below, which start in 2020 and end in 2043 or later.
constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z

// Builds a chain Root, Mid, Leaf afresh for each test and owns its keys and certificates until
// TearDown. Tests place some of these certificates in files, let a lookup find them, and judge the
// result by the verification outcome, the number of objects in the store and the error queue.
class LookupTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    root_key_ = cert_key_generate("EC", "prime256v1");
    mid_key_ = cert_key_generate("EC", "prime256v1");
    leaf_key_ = cert_key_generate("EC", "prime256v1");
    root_ = vfy_cert({"Root", "Root", 1, "20200101000000Z", "20450101000000Z", true, -1, {1}},
                     root_key_, root_key_);
    mid_ = vfy_cert({"Mid", "Root", 2, "20200101000000Z", "20440101000000Z", true, -1, {2}, {1}},
                    mid_key_, root_key_);
    // mid_, mid_b_ and mid_c_ differ only in the number given third (2, 3, 4). They share subject,
    // issuer, key and dates, so any of them can issue leaf_ and all hash to the same file name
    // stem, yet the store counts them as separate certificates.
    mid_b_ = vfy_cert({"Mid", "Root", 3, "20200101000000Z", "20440101000000Z", true, -1, {2}, {1}},
                      mid_key_, root_key_);
    mid_c_ = vfy_cert({"Mid", "Root", 4, "20200101000000Z", "20440101000000Z", true, -1, {2}, {1}},
                      mid_key_, root_key_);
    leaf_ = vfy_cert({"Leaf", "Mid", 5, "20200101000000Z", "20430101000000Z", false, -1, {3}, {2}},
                     leaf_key_, mid_key_);
    ASSERT_TRUE(root_ && mid_ && mid_b_ && mid_c_ && leaf_);
    // The machine's own trust-anchor variables play no part here.
    host::fake::unset_env("SSL_CERT_FILE");
    host::fake::unset_env("SSL_CERT_DIR");
    ERR_clear_error();
  }
  // This runs even when an ASSERT ends a test early, so the variables and the privilege setting
  // are reset here and not only in the tests that change them. Otherwise they would carry over
  // into the next test.
  void TearDown() override {
    for (X509* x : {root_, mid_, mid_b_, mid_c_, leaf_}) X509_free(x);
    for (EVP_PKEY* k : {root_key_, mid_key_, leaf_key_}) EVP_PKEY_free(k);
    host::fake::unset_env("SSL_CERT_FILE");
    host::fake::unset_env("SSL_CERT_DIR");
    host::fake::unset_env("VARKEL_ROOT");
    host::fake::set_privileged(std::nullopt);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static std::string pem(const std::vector<X509*>& xs) {
    std::string out;
    for (X509* x : xs) {
      BIO* b = BIO_new(BIO_s_mem());
      EXPECT_EQ(PEM_write_bio_X509(b, x), 1);
      char* data = nullptr;
      // This yields a pointer into the BIO's own buffer, not a copy, so the bytes have to be
      // appended to the string before BIO_free.
      const long len = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
      out.append(data, static_cast<size_t>(len));
      BIO_free(b);
    }
    return out;
  }
  static std::string hash_name(X509* x, int n) {
    char buf[32];
    // The hash is padded to eight lower-case hex digits: a hash of 0x1a2b3c with n = 1 gives
    // "001a2b3c.1". Even a 16-digit unsigned long with the longest int needs 29 bytes with the
    // terminator, so the buffer is large enough.
    std::snprintf(buf, sizeof buf, "%08lx.%d",
                  X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, nullptr), n);
    return buf;
  }
  // Counts what the store holds in memory at this moment, which shows whether a lookup has read
  // its files yet.
  static int count(X509_STORE* store) { return TESSREL_sk_num(X509_STORE_get0_objects(store)); }
  // Returns the result of X509_verify_cert for leaf_ and keeps the error code in last_error_, read
  // before the context is freed. The untrusted stack only borrows its certificates, so it is freed
  // without freeing them, and after the context that refers to it. The error queue is left as it
  // is because callers inspect it.
  int verify_leaf(X509_STORE* store, std::vector<X509*> untrusted = {}) {
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* u : untrusted) TESSREL_sk_push(sk, u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    EXPECT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, sk), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    const int ret = X509_verify_cert(ctx);
    last_error_ = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(sk);
    return ret;
  }
  EVP_PKEY *root_key_ = nullptr, *mid_key_ = nullptr, *leaf_key_ = nullptr;
  X509 *root_ = nullptr, *mid_ = nullptr, *mid_b_ = nullptr, *mid_c_ = nullptr, *leaf_ = nullptr;
  int last_error_ = 0;
};

TEST_F(LookupTest, HashedDirectoryReadsNumberedFilesOnDemand) {
  TempDir dir;
  dir.write(hash_name(root_, 0), pem({root_}));
  // Three issuers of one name: .0 and .1 are read, .3 after the gap is not.
  dir.write(hash_name(mid_, 0), pem({mid_}));
  dir.write(hash_name(mid_, 1), pem({mid_b_}));
  dir.write(hash_name(mid_, 3), pem({mid_c_}));
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_load_path(store, dir.path().c_str()), 1);
  EXPECT_EQ(count(store), 0);                    // nothing is read before a search
  ERR_raise(ERR_LIB_X509, X509_R_SHOULD_RETRY);  // the caller's own error outlives the search
  EXPECT_EQ(verify_leaf(store), 1) << X509_verify_cert_error_string(last_error_);
  // Takes the oldest entry off the queue. Since that is the error raised before the search, and
  // the queue is expected to be empty at the end of the test, neither the successful search nor
  // the later misses may leave entries of their own.
  const unsigned long kept = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(kept), X509_R_SHOULD_RETRY);
  // The chain needs just one Mid, but a search by name loads the whole unbroken run of numbers for
  // it, so .1 arrives together with .0.
  EXPECT_EQ(count(store), 3);  // root, mid and mid_b
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf_, nullptr), 1);
  // The returned stack holds its own references, so it is released with pop_free, which frees each
  // certificate as well as the stack. Two are expected: mid_ and mid_b_.
  TESSREL_STACK* mids = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(mid_));
  EXPECT_EQ(TESSREL_sk_num(mids), 2);
  TESSREL_sk_pop_free(mids, [](void* p) { X509_free(static_cast<X509*>(p)); });
  // A name without files is a miss; files read again are kept once.
  EXPECT_EQ(X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, X509_get_subject_name(leaf_)),
            nullptr);
  X509_OBJECT* again =
      X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, X509_get_subject_name(root_));
  ASSERT_NE(again, nullptr);
  X509_OBJECT_free(again);
  EXPECT_EQ(count(store), 3);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(LookupTest, DirectoryListsAndDerFiles) {
  TempDir a, b;
  b.write(hash_name(root_, 0), pem({root_}));
  // A damaged first file of another name stops that name's scan; that failed search keeps the
  // loader's errors.
  b.write(hash_name(mid_, 0), "not a certificate\n");
  // The list has an empty entry and names the same directory twice, and is still accepted. The
  // first directory holds no files at this point, so the root is found only if the search moves on
  // to the second.
  const std::string list = a.path() + ";;" + b.path() + ";" + a.path();
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* lu = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  ASSERT_NE(lu, nullptr);
  EXPECT_EQ(X509_LOOKUP_ctrl(lu, X509_L_ADD_DIR, list.c_str(), X509_FILETYPE_PEM, nullptr), 1);
  EXPECT_EQ(X509_LOOKUP_ctrl(lu, X509_L_ADD_DIR, "", X509_FILETYPE_PEM, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_INVALID_DIRECTORY);
  EXPECT_EQ(X509_LOOKUP_ctrl(lu, 99, nullptr, 0, nullptr), 0);
  ERR_clear_error();
  // mid_ is supplied as untrusted because the directory's file for that name holds no certificate.
  // Only the root comes from the directory. The queue was cleared just before, so the PEM error
  // checked next stems from this verification.
  EXPECT_EQ(verify_leaf(store, {mid_}), 1) << X509_verify_cert_error_string(last_error_);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_PEM);
  ERR_clear_error();

  // DER files through the file loader.
  unsigned char* der = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, and the caller must free it
  // once the bytes have been copied into the string.
  const int len = i2d_X509(mid_, &der);
  ASSERT_GT(len, 0);
  const std::string path = a.write("mid.der", std::string(reinterpret_cast<char*>(der), len));
  CRYPTO_free(der, __FILE__, __LINE__);
  X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  EXPECT_EQ(X509_load_cert_file(file, path.c_str(), X509_FILETYPE_ASN1), 1);
  // 7 is neither of the two file types used in this test; the file itself is good, so the failure
  // comes from the type alone.
  EXPECT_EQ(X509_load_cert_file(file, path.c_str(), 7), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_BAD_X509_FILETYPE);
  // No untrusted certificates this time: the intermediate can only come from the DER file just
  // loaded into the same store.
  EXPECT_EQ(verify_leaf(store), 1);
  X509_STORE_free(store);
}

TEST_F(LookupTest, PemBundles) {
  TempDir dir;
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* lu = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  const std::string two = dir.write("two.pem", pem({root_, mid_}) + "trailing text, no blocks\n");
  // The return value is the number of certificates loaded, not a plain success flag. Reaching the
  // end of the file after at least one certificate is a normal finish and leaves no error, whereas
  // an empty file gives 0 and an error.
  EXPECT_EQ(X509_load_cert_file(lu, two.c_str(), X509_FILETYPE_PEM), 2);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  EXPECT_EQ(count(store), 2);
  const std::string empty = dir.write("empty.pem", "");
  EXPECT_EQ(X509_load_cert_file(lu, empty.c_str(), X509_FILETYPE_PEM), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_NO_CERTIFICATE_FOUND);
  ERR_clear_error();
  // A damaged second block: 0 and "PEM lib", the first certificate stays.
  const std::string first = pem({mid_b_});
  std::string second = pem({mid_c_});
  // Overwrites eight characters in the middle of the base64 body with ones outside that alphabet.
  // The BEGIN and END lines stay intact, so the block is recognised but cannot be decoded.
  second.replace(second.size() / 2, 8, "!!!!!!!!");
  const std::string damaged = first + second;
  const std::string bad = dir.write("bad.pem", damaged);
  EXPECT_EQ(X509_load_cert_file(lu, bad.c_str(), X509_FILETYPE_PEM), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PEM_LIB));
  // Two certificates from the first bundle plus mid_b_: a load that fails part way is not rolled
  // back.
  EXPECT_EQ(count(store), 3);
  ERR_clear_error();
  EXPECT_EQ(X509_load_cert_file(lu, (dir.path() + "/missing.pem").c_str(), X509_FILETYPE_PEM), 0);
  ERR_clear_error();
  // The store's file loader takes mixed PEM files.
  X509_STORE* other = X509_STORE_new();
  // Unlike X509_load_cert_file, this returns 1 for success however many certificates the file
  // held; the count shows that both were taken.
  EXPECT_EQ(X509_STORE_load_file(other, two.c_str()), 1);
  EXPECT_EQ(count(other), 2);
  EXPECT_EQ(X509_STORE_load_locations(other, nullptr, nullptr), 0);
  EXPECT_EQ(X509_STORE_load_file(other, empty.c_str()), 0);
  X509_STORE_free(other);
  X509_STORE_free(store);
  ERR_clear_error();
}

TEST_F(LookupTest, DefaultLocationsAndTheirVariables) {
  EXPECT_STREQ(X509_get_default_cert_area(), "Varkel:");
  EXPECT_STREQ(X509_get_default_private_dir(), "Varkel:private");
  EXPECT_STREQ(X509_get_default_cert_dir(), "Varkel:certs");
  EXPECT_STREQ(X509_get_default_cert_file(), "Varkel:cert.pem");
  EXPECT_STREQ(X509_get_default_cert_dir_env(), "SSL_CERT_DIR");
  EXPECT_STREQ(X509_get_default_cert_file_env(), "SSL_CERT_FILE");

  TempDir root, other;
  // Points the "Varkel:" names at a temporary directory, so "Varkel:cert.pem" is the file written
  // next. It holds one certificate and the bundle holds two, so the store's count tells which of
  // them was read.
  host::fake::set_env("VARKEL_ROOT", root.path().c_str());
  root.write("cert.pem", pem({root_}));
  const std::string bundle = other.write("bundle.pem", pem({root_, mid_}));

  // Without the variable the platform's file is read; with it, that file only.
  X509_STORE* store = X509_STORE_new();
  ERR_raise(ERR_LIB_X509, X509_R_SHOULD_RETRY);  // the caller's own error stays
  EXPECT_EQ(X509_STORE_set_default_paths(store), 1);
  EXPECT_EQ(count(store), 1);
  // The newest entry is checked first, then the oldest is removed, then the queue must be empty.
  // Together these show that the caller's error is the only one left, although the call may have
  // looked for files that do not exist.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_SHOULD_RETRY);
  const unsigned long kept = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(kept), X509_R_SHOULD_RETRY);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  X509_STORE_free(store);

  host::fake::set_env("SSL_CERT_FILE", bundle.c_str());
  store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_set_default_paths(store), 1);
  EXPECT_EQ(count(store), 2);
  X509_STORE_free(store);

  // A privileged process ignores the variable.
  host::fake::set_privileged(true);
  store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_set_default_paths(store), 1);
  // SSL_CERT_FILE still names the bundle of two, so a count of 1 means the platform's file was
  // read instead.
  EXPECT_EQ(count(store), 1);
  X509_STORE_free(store);
  host::fake::set_privileged(false);

  // The directory variable, and nothing at all: still 1 with no error left.
  TempDir certs;
  certs.write(hash_name(mid_, 0), pem({mid_}));
  host::fake::set_env("SSL_CERT_DIR", certs.path().c_str());
  host::fake::set_env("SSL_CERT_FILE", (other.path() + "/none.pem").c_str());
  store = X509_STORE_new();
  EXPECT_EQ(X509_STORE_set_default_paths(store), 1);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  // The file variable names a missing file, and the platform's cert.pem, which still exists, is
  // not used in its place. The directory contributes nothing yet because it is read only when a
  // search asks; the verification below then finds mid_ there, with root_ added by hand.
  EXPECT_EQ(count(store), 0);
  ASSERT_EQ(X509_STORE_add_cert(store, root_), 1);
  EXPECT_EQ(verify_leaf(store), 1) << X509_verify_cert_error_string(last_error_);
  X509_STORE_free(store);
}

TEST_F(LookupTest, StoreUris) {
  TempDir dir;
  const std::string bundle = dir.write("bundle.pem", pem({root_, mid_}));
  X509_STORE* store = X509_STORE_new();
  X509_LOOKUP* lu = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  ASSERT_NE(lu, nullptr);
  // No URI: every search misses.
  EXPECT_EQ(verify_leaf(store), 0);
  EXPECT_EQ(X509_LOOKUP_ctrl(lu, X509_L_ADD_STORE, nullptr, 0, nullptr), 1);
  // This only registers the location, hence the count of 0 after it. The bundle is opened when the
  // verification searches for an issuer, and both certificates are then kept in the store.
  EXPECT_EQ(X509_STORE_load_store(store, bundle.c_str()), 1);
  EXPECT_EQ(count(store), 0);
  EXPECT_EQ(verify_leaf(store), 1) << X509_verify_cert_error_string(last_error_);
  EXPECT_EQ(count(store), 2);
  // Loading at once, not descending into a directory's contained names.
  X509_STORE* other = X509_STORE_new();
  X509_LOOKUP* lu2 = X509_STORE_add_lookup(other, X509_LOOKUP_store());
  EXPECT_EQ(X509_LOOKUP_ctrl(lu2, X509_L_LOAD_STORE, bundle.c_str(), 0, nullptr), 1);
  EXPECT_EQ(count(other), 2);
  EXPECT_EQ(X509_LOOKUP_ctrl(lu2, X509_L_LOAD_STORE, dir.path().c_str(), 0, nullptr), 0);
  X509_STORE_free(other);
  X509_STORE_free(store);
  ERR_clear_error();
}

TEST_F(LookupTest, MethodRecords) {
  X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("mine");
  ASSERT_NE(m, nullptr);
  auto by_subject = [](X509_LOOKUP*, X509_LOOKUP_TYPE, const X509_NAME*, X509_OBJECT*) {
    return 0;
  };
  EXPECT_EQ(X509_LOOKUP_meth_set_get_by_subject(m, by_subject), 1);
  // The unary plus turns the captureless lambda into a plain function pointer, so that it can be
  // compared with the stored callback.
  EXPECT_EQ(X509_LOOKUP_meth_get_get_by_subject(m), +by_subject);
  EXPECT_EQ(X509_LOOKUP_meth_get_ctrl(m), nullptr);
  X509_LOOKUP* lu = X509_LOOKUP_new(m);
  EXPECT_EQ(X509_LOOKUP_by_subject(lu, X509_LU_X509, X509_get_subject_name(root_), nullptr), 0);
  // No alias callback was set on the method, so this is a plain miss and not a call through a null
  // pointer.
  EXPECT_EQ(X509_LOOKUP_by_alias(lu, X509_LU_X509, "a", 1, nullptr), 0);
  // A lookup made with X509_LOOKUP_new belongs to the caller, unlike those added to a store, which
  // go with the store. It refers to the method, so it is freed first.
  X509_LOOKUP_free(lu);
  X509_LOOKUP_meth_free(m);
}

}  // namespace
}  // namespace tsrl::test
