// SubjectPublicKeyInfo records: the structure round trip, truncated and over-long input, the
// key fields set and read, copies, comparison, the library context a record keeps, and a key
// algorithm no decoder accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// RFC 8410 section 10.1: an Ed25519 public key.
const char* const kEd25519Spki =
    "302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";
// The same layout under an algorithm no key type knows (1.3.6.1.4.1.22970.0), with a NULL
// parameter.
const char* const kUnknownSpki = "3019300d06092b0601040181b33a000500030800aabbccddeeff00";

Bytes i2d(const X509_PUBKEY* k) {
  const int len = i2d_X509_PUBKEY(k, nullptr);
  EXPECT_GT(len, 0);
  Bytes out(static_cast<size_t>(len > 0 ? len : 0));
  unsigned char* p = out.data();
  EXPECT_EQ(i2d_X509_PUBKEY(k, &p), len);
  EXPECT_EQ(p, out.data() + out.size());
  return out;
}

X509_PUBKEY* d2i(const Bytes& der) {
  const unsigned char* p = der.data();
  X509_PUBKEY* k = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (k != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return k;
}

using X509Pubkey = OpenerTest;

TEST_F(X509Pubkey, StructureRoundTripAndFields) {
  for (const char* hex : {kEd25519Spki, kUnknownSpki}) {
    SCOPED_TRACE(hex);
    const Bytes der = from_hex(hex);
    ERR_clear_error();
    X509_PUBKEY* k = d2i(der);
    ASSERT_NE(k, nullptr);
    // Whether or not a key came of it, the attempt leaves nothing on the error queue.
    EXPECT_EQ(ERR_peek_error(), 0UL);
    EXPECT_EQ(i2d(k), der);
    ASN1_OBJECT* alg = nullptr;
    const unsigned char* bits = nullptr;
    int bits_len = -1;
    X509_ALGOR* algor = nullptr;
    EXPECT_EQ(X509_PUBKEY_get0_param(&alg, &bits, &bits_len, &algor, k), 1);
    ASSERT_NE(algor, nullptr);
    EXPECT_EQ(alg, algor->algorithm);
    // The key bits are the BIT STRING's content after its unused-bits octet.
    const Bytes key(bits, bits + bits_len);
    EXPECT_EQ(to_hex(key), to_hex(Bytes(der.end() - bits_len, der.end())));
    X509_PUBKEY* copy = X509_PUBKEY_dup(k);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(i2d(copy), der);
    X509_PUBKEY_free(copy);
    X509_PUBKEY_free(k);
  }
  const Bytes ed = from_hex(kEd25519Spki);
  X509_PUBKEY* k = d2i(ed);
  ASSERT_NE(k, nullptr);
  char txt[32];
  ASN1_OBJECT* alg = nullptr;
  ASSERT_EQ(X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, k), 1);
  ASSERT_GT(OBJ_obj2txt(txt, sizeof(txt), alg, 1), 0);
  EXPECT_STREQ(txt, "1.3.101.112");
  // The key bits and their length are each written only when asked for (RFC 8410: 32 octets).
  const unsigned char* bits = nullptr;
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, nullptr, nullptr, k), 1);
  EXPECT_EQ(to_hex(Bytes(bits, bits + 32)), to_hex(Bytes(ed.end() - 32, ed.end())));
  int bits_len = -1;
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, nullptr, &bits_len, nullptr, k), 1);
  EXPECT_EQ(bits_len, 32);
  X509_PUBKEY_free(k);
}

TEST_F(X509Pubkey, AKeyNoDecoderAcceptsLeavesTheRecordWithoutAKey) {
  const Bytes der = from_hex(kUnknownSpki);
  X509_PUBKEY* k = d2i(der);
  ASSERT_NE(k, nullptr);
  ERR_clear_error();
  EXPECT_EQ(X509_PUBKEY_get0(k), nullptr);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_DECODE_ERROR);
  EXPECT_EQ(X509_PUBKEY_get(k), nullptr);
  ERR_clear_error();
  EXPECT_EQ(X509_PUBKEY_get0(nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  // The generic key decoder fails without moving the input.
  const unsigned char* p = der.data();
  EVP_PKEY* prior = nullptr;
  EXPECT_EQ(d2i_PUBKEY(&prior, &p, static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(p, der.data());
  EXPECT_EQ(d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.size()), nullptr, "provider=default"),
            nullptr);
  EXPECT_EQ(tsrl_d2i_PUBKEY_legacy(nullptr, &p, static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(p, der.data());
  EXPECT_EQ(i2d_PUBKEY(nullptr, nullptr), 0);
  // Comparison needs the keys.
  X509_PUBKEY* same = d2i(der);
  EXPECT_EQ(X509_PUBKEY_eq(k, k), 1);
  EXPECT_EQ(X509_PUBKEY_eq(k, nullptr), 0);
  EXPECT_EQ(X509_PUBKEY_eq(nullptr, k), 0);
  EXPECT_EQ(X509_PUBKEY_eq(k, same), -2);
  X509_PUBKEY* other = d2i(from_hex(kEd25519Spki));
  EXPECT_EQ(X509_PUBKEY_eq(k, other), 0);  // the algorithms differ
  X509_PUBKEY_free(other);
  X509_PUBKEY_free(same);
  X509_PUBKEY_free(k);
  ERR_clear_error();
  EXPECT_EQ(X509_PUBKEY_set(nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
}

TEST_F(X509Pubkey, BadInputIsRefused) {
  const Bytes der = from_hex(kEd25519Spki);
  for (size_t n = 0; n < der.size(); ++n) {
    SCOPED_TRACE(n);
    const unsigned char* p = der.data();
    EXPECT_EQ(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(n)), nullptr);
    EXPECT_EQ(p, der.data());
    p = der.data();
    EXPECT_EQ(d2i_PUBKEY(nullptr, &p, static_cast<long>(n)), nullptr);
  }
  // Trailing data is left to the caller.
  Bytes longer = der;
  longer.push_back(0x05);
  longer.push_back(0x00);
  const unsigned char* p = longer.data();
  X509_PUBKEY* k = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(longer.size()));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(p, longer.data() + der.size());
  X509_PUBKEY_free(k);
  // Contents that overrun or fall short of the outer length, a missing BIT STRING, and a
  // BIT STRING where the identifier belongs.
  for (const char* bad : {"302b300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6"
                          "cb0c5c38ad703166e1",
                          "3029300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6"
                          "cb0c5c38ad703166e1",
                          "3007300506032b6570", "30070305002b657000", "3000"}) {
    SCOPED_TRACE(bad);
    const Bytes b = from_hex(bad);
    p = b.data();
    EXPECT_EQ(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(b.size())), nullptr);
  }
  // A failed decode into a caller's record frees it and clears the pointer.
  X509_PUBKEY* held = X509_PUBKEY_new();
  ASSERT_NE(held, nullptr);
  p = der.data();
  EXPECT_EQ(d2i_X509_PUBKEY(&held, &p, 10), nullptr);
  EXPECT_EQ(held, nullptr);
  ERR_clear_error();
}

TEST_F(X509Pubkey, FieldsSetFromParts) {
  // An X25519 key (RFC 8410: algorithm 1.3.101.110 without parameters) built field by field.
  const Bytes key = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  X509_PUBKEY* k = X509_PUBKEY_new();
  ASSERT_NE(k, nullptr);
  auto* bits = static_cast<unsigned char*>(TSRL_malloc(key.size()));
  ASSERT_NE(bits, nullptr);
  memcpy(bits, key.data(), key.size());
  ASSERT_EQ(X509_PUBKEY_set0_param(k, OBJ_txt2obj("1.3.101.110", 1), V_ASN1_UNDEF, nullptr, bits,
                                   static_cast<int>(key.size())),
            1);
  EXPECT_EQ(to_hex(i2d(k)), "302a300506032b656e032100" + to_hex(key));
  // Replacing only the key bits keeps the algorithm; a parameter can be added.
  auto* bits2 = static_cast<unsigned char*>(TSRL_malloc(2));
  ASSERT_NE(bits2, nullptr);
  bits2[0] = 0x01;
  bits2[1] = 0x80;
  X509_PUBKEY_set0_public_key(k, bits2, 2);
  EXPECT_EQ(to_hex(i2d(k)), "300c300506032b656e0303000180");
  ASSERT_EQ(
      X509_PUBKEY_set0_param(k, OBJ_txt2obj("1.3.101.110", 1), V_ASN1_NULL, nullptr, nullptr, 0),
      1);
  EXPECT_EQ(to_hex(i2d(k)), "300e300706032b656e05000303000180");
  X509_PUBKEY_free(k);
}

TEST_F(X509Pubkey, ARecordKeepsItsLibraryContextAndQuery) {
  TSRL_LIB_CTX* libctx = TSRL_LIB_CTX_new();
  ASSERT_NE(libctx, nullptr);
  X509_PUBKEY* k = X509_PUBKEY_new_ex(libctx, "fips=no");
  ASSERT_NE(k, nullptr);
  const Bytes der = from_hex(kUnknownSpki);
  const unsigned char* p = der.data();
  ASSERT_EQ(d2i_X509_PUBKEY(&k, &p, static_cast<long>(der.size())), k);
  TSRL_LIB_CTX* got = nullptr;
  const char* propq = nullptr;
  EXPECT_EQ(tsrl_x509_PUBKEY_get0_libctx(&got, &propq, k), 1);
  EXPECT_EQ(got, libctx);
  EXPECT_STREQ(propq, "fips=no");
  X509_PUBKEY* copy = X509_PUBKEY_dup(k);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(tsrl_x509_PUBKEY_get0_libctx(&got, &propq, copy), 1);
  EXPECT_EQ(got, libctx);
  EXPECT_STREQ(propq, "fips=no");
  X509_PUBKEY_free(copy);
  X509_PUBKEY_free(k);
  // The structure alone, without a key.
  p = der.data();
  X509_PUBKEY* inner =
      tsrl_d2i_X509_PUBKEY_INTERNAL(&p, static_cast<long>(der.size()), libctx, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->pkey, nullptr);
  EXPECT_EQ(p, der.data() + der.size());
  tsrl_X509_PUBKEY_INTERNAL_free(inner);
  TSRL_LIB_CTX_free(libctx);
}

}  // namespace
}  // namespace tsrl::test
