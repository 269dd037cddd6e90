// SubjectPublicKeyInfo decoding, copying and encoding with allocations refused: a failure is
// reported and nothing leaks.
#include <gtest/gtest.h>

#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using PubkeySweep = OpenerTest;

// RFC 8410 section 10.1.
const Bytes kSpki = from_hex(
    "302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");

TEST_F(PubkeySweep, DecodeCopyAndEncode) {
  SweepOptions options;
  // The key decoders are tried and may fail quietly: the structure still decodes.
  options.may_recover = true;
  options.check_errors = [] {};
  alloc_sweep(
      [&] {
        const unsigned char* p = kSpki.data();
        X509_PUBKEY* k = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(kSpki.size()));
        if (k == nullptr) return false;
        X509_PUBKEY* copy = X509_PUBKEY_dup(k);
        unsigned char* der = nullptr;
        const int len = copy != nullptr ? i2d_X509_PUBKEY(copy, &der) : -1;
        if (len > 0) {
          EXPECT_EQ(Bytes(der, der + len), kSpki);
        }
        CRYPTO_free(der, __FILE__, __LINE__);
        X509_PUBKEY_free(copy);
        X509_PUBKEY_free(k);
        return len > 0;
      },
      options);
}

}  // namespace
}  // namespace tsrl::test
