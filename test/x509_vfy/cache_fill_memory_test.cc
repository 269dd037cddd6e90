// A CA met by one refused allocation at each point, in the first fill of its extension cache or
// in its reading: the call fails with the allocation's reason and leaves nothing half made for
// good, so that once memory is back the certificate is a CA again and verifies a certificate it
// issued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmp_protect/cmp_signers.h"
#include "host/fake.h"
#include "internal/x509.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/x509_owned.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"
#include "tessrel/x509v3_reasons.h"

namespace tsrl::test {
namespace {

using CacheFill = OpenerTest;

// certtool's CA and a signer certificate it issued (test/cmp_protect/make_data.sh).
bool verifies(X509* ca, X509* leaf) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  const bool ok = store != nullptr && ctx != nullptr && X509_STORE_add_cert(store, ca) == 1 &&
                  X509_STORE_CTX_init(ctx, store, leaf, nullptr) == 1 && X509_verify_cert(ctx) == 1;
  if (!ok && ctx != nullptr)
    ADD_FAILURE() << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

std::vector<int> queued_reasons() {
  std::vector<int> out;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
    out.push_back(ERR_GET_REASON(e));
  return out;
}

TEST_F(CacheFill, RefusedAllocationLeavesTheCacheToFillAgain) {
  long failures = 0, reported = 0;
  for (long n = 0;; ++n) {
    X509* ca = cmp::load_cert("ca");
    X509* leaf = cmp::load_cert("ecdsa");
    ASSERT_TRUE(ca != nullptr && leaf != nullptr);
    ASSERT_EQ(ca->ex_cached, 0) << "the decode filled the cache already";
    ERR_clear_error();
    const long refused_before = host::fake::pool_allocs_refused();
    host::fake::fail_pool_alloc_once_after(n);
    const int first = X509_check_ca(ca);
    host::fake::fail_pool_alloc_after(-1);
    const bool hit = host::fake::pool_allocs_refused() != refused_before;
    const std::vector<int> reasons = queued_reasons();
    if (first != 1) {
      ASSERT_TRUE(hit) << n;
      ++failures;
      EXPECT_EQ(ca->ex_cached, 0) << "allocation " << n;
      for (const int r : reasons) EXPECT_NE(r, X509V3_R_INVALID_CERTIFICATE) << "allocation " << n;
      if (!reasons.empty() && reasons.front() == ERR_GET_REASON(ERR_R_MALLOC_FAILURE)) ++reported;
    }
    EXPECT_EQ(X509_check_ca(ca), 1) << "allocation " << n;
    EXPECT_TRUE(verifies(ca, leaf)) << "allocation " << n;
    X509_free(leaf);
    X509_free(ca);
    ERR_clear_error();
    if (!hit) break;
    ASSERT_LT(n, 5000);
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(reported, 0);
}

X509Ptr<X509> read_der(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// certtool's CAs and a leaf under each (test/x509_vfy/make_data.sh). A read short of memory
// fails with the allocation's reason or gives the CA with its key: a key that no route took
// for want of memory left the certificate keyless for good, and a store holding it verified
// nothing.
TEST_F(CacheFill, ACaReadShortOfMemoryFailsOrKeepsItsKey) {
  const int malloc_failure = ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
  for (const std::string kind : {"rsa", "ecdsa", "ed25519"}) {
    SCOPED_TRACE(kind);
    const std::string dir = TESSREL_SOURCE_DIR "/test/x509_vfy/data/";
    const std::string ca_der = read_file(dir + kind + "_ca.der");
    X509Ptr<X509> leaf = read_der(read_file(dir + kind + "_leaf.der"));
    ASSERT_TRUE(!ca_der.empty() && leaf != nullptr);
    long reported = 0, key_reads = 0;
    SweepOptions options;
    options.refuse = Refuse::kOnlyNth;
    options.may_recover = true;
    // A refused reallocation records no reason of its own, and the codec's stand alone; any
    // other step of the read passes the allocation's reason on, and a step of the key's read
    // (the codec names the field it failed in) always does.
    options.check_errors = [&] {
      bool queued = false, codec_only = true, malloc_reported = false, in_key = false;
      for (unsigned long e = ERR_peek_error(); e != 0; e = ERR_peek_error()) {
        const char* data = nullptr;
        int flags = 0;
        e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
        queued = true;
        codec_only = codec_only && ERR_GET_LIB(e) == ERR_LIB_ASN1;
        malloc_reported = malloc_reported || ERR_GET_REASON(e) == malloc_failure;
        in_key = in_key || (ERR_GET_LIB(e) == ERR_LIB_ASN1 && data != nullptr &&
                            std::string(data) == "Field=key, Type=X509_CINF");
      }
      EXPECT_TRUE(queued);
      EXPECT_TRUE(codec_only || malloc_reported);
      if (in_key) {
        ++key_reads;
        EXPECT_TRUE(malloc_reported) << "a step of the key's read";
      }
      if (malloc_reported) ++reported;
    };
    const SweepResult r = alloc_sweep(
        [&] {
          X509Ptr<X509> ca = read_der(ca_der);
          if (ca == nullptr) return false;
          const SweepPause pause;
          EXPECT_NE(X509_get0_pubkey(ca.get()), nullptr);
          EXPECT_TRUE(verifies(ca.get(), leaf.get()));
          return true;
        },
        options);
    EXPECT_GT(r.failed_runs, 0);
    EXPECT_GT(reported, 0);
    EXPECT_GT(key_reads, 0);
  }
}

}  // namespace
}  // namespace tsrl::test
