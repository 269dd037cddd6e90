// The pass phrase of an encrypted PKCS#8 key, asked through a callback, is taken into a scoped
// buffer of the library's that wipes itself, and no copy of it is left on the stack when the
// write or the read returns; the key still round-trips.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"

namespace {

constexpr char kPhrase[] = "Vq8#tLm2-pkcs8-phrase-Zr41";

// Hands the phrase out without a copy of its own on the stack.
int give_phrase(char* buf, int size, int, void*) {
  const int n = static_cast<int>(sizeof kPhrase - 1);
  if (n > size) return -1;
  std::memcpy(buf, kPhrase, static_cast<size_t>(n));
  return n;
}

class Pkcs8PhraseWipe : public tsrl::test::OpenerTest {};

TEST_F(Pkcs8PhraseWipe, AskedPhraseIsWipedFromTheStack) {
  EVP_PKEY* key = tsrl::test::cert_key_generate("EC", "P-256");
  ASSERT_NE(key, nullptr);
  const std::span<const unsigned char> phrase(reinterpret_cast<const unsigned char*>(kPhrase),
                                              sizeof kPhrase - 1);
  const int pbe = OBJ_sn2nid("PBE-SHA1-3DES");
  ASSERT_NE(pbe, NID_undef);
  // A PBE algorithm named by number, in DER and in PEM: the writer asks for the phrase itself.
  for (const bool der : {true, false}) {
    SCOPED_TRACE(der ? "DER" : "PEM");
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_NE(out, nullptr);
    int wrote = 0;
    tsrl::test::StackScan scan;
    {
      tsrl::test::WipedBufferWatch watch(phrase);
      scan = tsrl::test::stack_after(
          opener(),
          [&] {
            wrote =
                der ? i2d_PKCS8PrivateKey_nid_bio(out, key, pbe, nullptr, 0, give_phrase, nullptr)
                    : PEM_write_bio_PKCS8PrivateKey_nid(out, key, pbe, nullptr, 0, give_phrase,
                                                        nullptr);
          },
          phrase);
      EXPECT_TRUE(watch.seen()) << "the phrase was not asked into a scoped wiped buffer";
    }
    ASSERT_EQ(wrote, 1);
    EXPECT_TRUE(tsrl::test::stack_clean(scan)) << "writing";

    EVP_PKEY* back = nullptr;
    if (der) {
      tsrl::test::WipedBufferWatch watch(phrase);
      scan = tsrl::test::stack_after(
          opener(), [&] { back = d2i_PKCS8PrivateKey_bio(out, nullptr, give_phrase, nullptr); },
          phrase);
      EXPECT_TRUE(watch.seen()) << "the phrase was not asked into a scoped wiped buffer";
      EXPECT_TRUE(tsrl::test::stack_clean(scan)) << "reading";
    } else {
      back = PEM_read_bio_PrivateKey(out, nullptr, give_phrase, nullptr);
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back, key), 1);
    EVP_PKEY_free(back);
    BIO_free(out);
  }
  EVP_PKEY_free(key);
  ERR_clear_error();
}

}  // namespace
