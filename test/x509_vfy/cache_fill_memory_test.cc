// The first fill of a certificate's extension cache under one refused allocation at each point:
// the call fails with the allocation's reason and leaves the cache unfilled, so that once
// memory is back the certificate is a CA again and verifies a certificate it issued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmp_protect/cmp_signers.h"
#include "host/fake.h"
#include "internal/x509.h"
#include "support/opener_fixture.h"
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

}  // namespace
}  // namespace tsrl::test
