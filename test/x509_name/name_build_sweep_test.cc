// Building, changing, copying, comparing and hashing names with allocations refused: every step
// reports the failure and nothing leaks.
#include <gtest/gtest.h>

#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using NameBuildSweep = OpenerTest;

const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST_F(NameBuildSweep, BuildChangeCopyCompareAndHash) {
  alloc_sweep(
      [&] {
        X509_NAME* n = X509_NAME_new();
        if (n == nullptr) return false;
        // Stays null unless the duplication is reached and succeeds, so one cleanup below serves
        // every outcome.
        X509_NAME* copy = nullptr;
        // The chain stops at the first step that fails. CN, with set -1, joins the RDN of O, and L
        // goes in at position 0 as a new first RDN, so the entries end up as L, C, O+CN.
        bool ok =
            X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, u("US"), -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, u("Ex  Ample"), -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(n, "CN", V_ASN1_IA5STRING, u("x"), -1, -1, -1) == 1 &&
            X509_NAME_add_entry_by_txt(n, "L", MBSTRING_ASC, u("gone"), -1, 0, 0) == 1;
        if (ok) {
          // Deleting entry 0 takes L out again and leaves it to this code to free; the rest move
          // down, so index 1 below is O.
          X509_NAME_ENTRY_free(X509_NAME_delete_entry(n, 0));
          ok = X509_NAME_ENTRY_set_data(X509_NAME_get_entry(n, 1), MBSTRING_ASC, u("Other"), -1) ==
                   1 &&
               i2d_X509_NAME(n, nullptr) > 0 && (copy = X509_NAME_dup(n)) != nullptr;
        }
        int hashed = 0;
        if (ok) {
          EXPECT_EQ(X509_NAME_cmp(n, copy), 0);
          const unsigned long h = X509_NAME_hash_ex(n, nullptr, nullptr, &hashed);
          int again = 0;
          const unsigned long h2 = X509_NAME_hash_ex(copy, nullptr, nullptr, &again);
          // A refused allocation can fail one hash and not the other, so the values are compared
          // only when both calls report success.
          if (hashed && again) {
            EXPECT_EQ(h2, h);
          }
          hashed = hashed && again;
        }
        X509_NAME_free(copy);
        X509_NAME_free(n);
        return ok && hashed == 1;
      },
      // Fetching the digest may fall back past a refused allocation of its method cache.
      {.check_errors = [] {}, .may_recover = true});
}

}  // namespace
}  // namespace tsrl::test
