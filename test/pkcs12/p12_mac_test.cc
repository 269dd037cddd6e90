// The MAC: defaults of the legacy MAC, the iteration count left out at 1, every MAC byte and
// counts below 1, null against empty passwords, PBMAC1 with and without a PRF, PBMAC1 key
// lengths outside 1..64, other key derivations, unknown digests, and files without MAC data.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/pkcs12/p12_local.h"
#include "pkcs12/pkcs12_fixture.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"

namespace {

using tsrl::test::Pkcs12Test;

// Checks the MAC of a PKCS#12 file by setting one, changing the parsed structure behind p12_->mac
// in place, and looking at both the result of PKCS12_verify_mac and the error queue. The two go
// together because verification returns 0 for a plain mismatch as well as for a MAC it cannot
// compute, and the queue tells them apart. Each test starts from a file without a MAC and builds
// its own. Pointers from the getm and get0 calls lead into p12_, while unpacked parameters are
// separate copies that must be packed back before a change takes effect.
class Pkcs12Mac : public Pkcs12Test {
 protected:
  void SetUp() override {
    Pkcs12Test::SetUp();
    // The -1 leaves the MAC out, which the check below confirms, so the only MAC a test sees is
    // the one it sets itself.
    p12_ = PKCS12_create("pw", "name", key_, cert_, nullptr, 0, 0, 1, -1, 0);
    ASSERT_NE(p12_, nullptr);
    ASSERT_EQ(PKCS12_mac_present(p12_), 0);
  }
  // The file goes first, while the providers loaded by the base class are still there.
  void TearDown() override {
    PKCS12_free(p12_);
    Pkcs12Test::TearDown();
  }
  // Rewrites the PBKDF2 key length of the PBMAC1 identifier (-1: absent).
  void set_pbmac1_keylength(long keylen) {
    // alg points into p12_ itself, so replacing its parameter changes the file under test.
    X509_ALGOR* alg = nullptr;
    X509_SIG_getm(p12_->mac->dinfo, &alg, nullptr);
    auto* p =
        static_cast<PBMAC1PARAM*>(ASN1_TYPE_unpack_sequence(PBMAC1PARAM_it(), alg->parameter));
    ASSERT_NE(p, nullptr);
    auto* k = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(PBKDF2PARAM_it(), p->keyDerivationFunc->parameter));
    ASSERT_NE(k, nullptr);
    // A null field is an absent optional element in the encoding, which differs from an encoded 0.
    if (keylen < 0) {
      ASN1_INTEGER_free(k->keylength);
      k->keylength = nullptr;
    } else {
      ASSERT_EQ(ASN1_INTEGER_set(k->keylength, keylen), 1);
    }
    // The inner parameters are packed before the outer ones: PBMAC1PARAM encodes whatever
    // keyDerivationFunc holds at that moment, so the other order would store the old key length.
    ASSERT_NE(ASN1_TYPE_pack_sequence(PBKDF2PARAM_it(), k, &p->keyDerivationFunc->parameter),
              nullptr);
    ASSERT_NE(ASN1_TYPE_pack_sequence(PBMAC1PARAM_it(), p, &alg->parameter), nullptr);
    PBKDF2PARAM_free(k);
    PBMAC1PARAM_free(p);
  }
  PKCS12* p12_ = nullptr;
};

TEST_F(Pkcs12Mac, LegacyDefaults) {
  // Null salt, zero lengths and counts and a null digest ask for the defaults, read back below as
  // SHA-256, 8 salt bytes and 2048 iterations.
  ASSERT_EQ(PKCS12_set_mac(p12_, "pw", -1, nullptr, 0, 0, nullptr), 1);
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(&mac, &alg, &salt, &iter, p12_);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, nullptr, alg);
  EXPECT_EQ(OBJ_obj2nid(obj), NID_sha256);
  EXPECT_EQ(ptype, V_ASN1_NULL);
  EXPECT_EQ(mac->length, 32);
  EXPECT_EQ(salt->length, 8);
  ASSERT_NE(iter, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(iter), 2048);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 1);
  // An explicit length of 2 must mean the same password as -1, which measures the string.
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", 2), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "px", -1), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);  // a mismatch is no error

  // One iteration is written as no iteration count.
  ASSERT_EQ(PKCS12_set_mac(p12_, "pw", -1, nullptr, 0, 1, EVP_sha1()), 1);
  // The earlier pointers were read from the MAC just replaced, so they are fetched again.
  PKCS12_get0_mac(&mac, nullptr, nullptr, &iter, p12_);
  EXPECT_EQ(iter, nullptr);
  // 20 bytes is the length of SHA-1; 32 would mean the former MAC was still in place.
  EXPECT_EQ(mac->length, 20);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 1);
}

// Every byte of the stored MAC counts, and so does its length.
TEST_F(Pkcs12Mac, EveryMacByteIsCompared) {
  ASSERT_EQ(PKCS12_set_mac(p12_, "pw", -1, nullptr, 0, 1, nullptr), 1);
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(p12_->mac->dinfo, nullptr, &value);
  ASSERT_EQ(value->length, 32);
  // The first, a middle and the last of the 32 bytes stand for the rest.
  for (const int i : {0, 16, 31}) {
    value->data[i] ^= 0x80;
    EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 0) << i;
    // The same XOR twice restores the byte, so each round has exactly one wrong bit.
    value->data[i] ^= 0x80;
  }
  // Shows that the loop left the MAC intact, so the next refusal can only come from the length.
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 1);
  // Copied out so that the set below does not read from the buffer it is replacing.
  const std::vector<unsigned char> whole(value->data, value->data + value->length);
  // The 31 bytes left are all correct: a matching prefix must not pass as the whole MAC.
  ASSERT_EQ(ASN1_OCTET_STRING_set(value, whole.data(), 31), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// An iteration count written as 0 or below is no count of 1: the file is refused as badly
// encoded, even though its MAC is the one of a single iteration.
TEST_F(Pkcs12Mac, IterationCountBelowOneIsRefused) {
  ASSERT_EQ(PKCS12_set_mac(p12_, "pw", -1, nullptr, 0, 1, nullptr), 1);
  ASSERT_EQ(p12_->mac->iter, nullptr);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 1);
  for (const long iter : {0L, -1L}) {
    SCOPED_TRACE(iter);
    // p12_ owns the new integer from here on. The first round finds no count to free, the second
    // finds the 0 of the first.
    ASN1_INTEGER_free(p12_->mac->iter);
    p12_->mac->iter = ASN1_INTEGER_new();
    ASSERT_EQ(ASN1_INTEGER_set(p12_->mac->iter, iter), 1);
    ERR_clear_error();
    EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 0);
    // The newest entry only says that no MAC could be made; the cause lies deeper in the queue. It
    // is peeked at before the loop, which empties the queue.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_GENERATION_ERROR);
    bool decode = false;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
      decode |= ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_DECODE_ERROR;
    EXPECT_TRUE(decode);
  }
  // A 1 that is written out gives the same MAC as a missing count, so only the values below it are
  // refused.
  ASSERT_EQ(ASN1_INTEGER_set(p12_->mac->iter, 1), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 1);
}

// Both passwords have length 0, so the pointer alone decides. Each form has to verify its own MAC
// and fail on the other's.
TEST_F(Pkcs12Mac, NullAndEmptyPasswordsDiffer) {
  ASSERT_EQ(PKCS12_set_mac(p12_, "", 0, nullptr, 0, 1, nullptr), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "", 0), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, nullptr, 0), 0);
  ASSERT_EQ(PKCS12_set_mac(p12_, nullptr, 0, nullptr, 0, 1, nullptr), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, nullptr, 0), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "", 0), 0);
}

TEST_F(Pkcs12Mac, Pbmac1) {
  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 16, 1000, EVP_sha256(), "SHA256"),
            1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", -1), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", 6), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secreT", -1), 0);
  const X509_ALGOR* alg = nullptr;
  PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, p12_);
  // This call returns an object of the caller's own, hence the free below; alg stays part of p12_.
  PBKDF2PARAM* k = PBMAC1_get1_pbkdf2_param(alg);
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->prf, nullptr);
  EXPECT_EQ(OBJ_obj2nid(k->prf->algorithm), NID_hmacWithSHA256);
  EXPECT_EQ(ASN1_INTEGER_get(k->keylength), 32);
  EXPECT_EQ(ASN1_INTEGER_get(k->iter), 1000);
  PBKDF2PARAM_free(k);

  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 0, 0, EVP_sha512(), "SHA1"), 1);
  PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, p12_);
  k = PBMAC1_get1_pbkdf2_param(alg);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->prf, nullptr);  // hmacWithSHA1 is the default and left out
  // The key length follows the MAC digest, 64 bytes for SHA-512, and not the PRF, whose SHA-1
  // output is 20.
  EXPECT_EQ(ASN1_INTEGER_get(k->keylength), 64);
  PBKDF2PARAM_free(k);
  // The reader has to fill in the same default PRF for the absent field, or the derived key would
  // differ.
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", -1), 1);

  EXPECT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 0, 0, EVP_sm3(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_UNKNOWN_DIGEST_ALGORITHM);
}

// Without a key length the key would be empty (a MAC anyone can compute); above 64 it would not
// fit the key buffer.
TEST_F(Pkcs12Mac, Pbmac1KeyLengthOutOfRange) {
  // -1 removes the field, 0 is an empty key and 65 is the first length past the limit. A new MAC
  // is set in each round because the helper alters the parameters of the current one.
  for (long keylen : {-1L, 0L, 65L, 1000L}) {
    ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 0, 10, EVP_sha256(), nullptr),
              1);
    set_pbmac1_keylength(keylen);
    ERR_clear_error();
    EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", -1), 0) << keylen;
    bool unsupported = false;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
      unsupported |= ERR_GET_REASON(e) == ERR_GET_REASON(ERR_R_UNSUPPORTED);
    EXPECT_TRUE(unsupported) << keylen;
  }
  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 0, 10, EVP_sha256(), nullptr), 1);
  // The stored MAC was made with a 32-byte key, so it no longer fits the file once the length is
  // 1. It is computed again from the changed parameters and stored by hand.
  set_pbmac1_keylength(1);  // a short key still verifies against its own MAC
  unsigned char mac[64];
  unsigned int maclen = 0;
  ASSERT_EQ(tsrl::p12::gen_mac(p12_, "secret", 6, mac, &maclen, NID_sha256, 0, nullptr), 1);
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(p12_->mac->dinfo, nullptr, &value);
  ASSERT_EQ(ASN1_OCTET_STRING_set(value, mac, static_cast<int>(maclen)), 1);
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", -1), 1);
}

TEST_F(Pkcs12Mac, BadAlgorithms) {
  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12_, "secret", -1, nullptr, 0, 10, EVP_sha256(), nullptr), 1);
  X509_ALGOR* alg = nullptr;
  X509_SIG_getm(p12_->mac->dinfo, &alg, nullptr);
  auto* p = static_cast<PBMAC1PARAM*>(ASN1_TYPE_unpack_sequence(PBMAC1PARAM_it(), alg->parameter));
  ASSERT_NE(p, nullptr);
  // A known algorithm that is not PBKDF2 takes the place of the key derivation, while the rest of
  // the parameters stays well formed.
  ASSERT_EQ(X509_ALGOR_set0(p->keyDerivationFunc, OBJ_nid2obj(NID_PBES2), V_ASN1_NULL, nullptr), 1);
  ASSERT_NE(ASN1_TYPE_pack_sequence(PBMAC1PARAM_it(), p, &alg->parameter), nullptr);
  PBMAC1PARAM_free(p);
  ERR_clear_error();
  EXPECT_EQ(PKCS12_verify_mac(p12_, "secret", -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_GENERATION_ERROR);
  // ERR_get_error takes the oldest entry, which is the cause; the peek above saw the newest.
  unsigned long first = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(first), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));

  ASSERT_EQ(PKCS12_set_mac(p12_, "pw", -1, nullptr, 0, 1, nullptr), 1);
  X509_SIG_getm(p12_->mac->dinfo, &alg, nullptr);
  // alg takes over the new object, so nothing is freed here. The 1 has the text read as a dotted
  // number and not as a name.
  ASSERT_EQ(X509_ALGOR_set0(alg, OBJ_txt2obj("1.2.3.4.5", 1), V_ASN1_NULL, nullptr), 1);
  ERR_clear_error();
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_GENERATION_ERROR);
  bool unknown = false;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
    unknown |=
        ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM;
  EXPECT_TRUE(unknown);
}

TEST_F(Pkcs12Mac, MissingMac) {
  EXPECT_EQ(PKCS12_verify_mac(p12_, "pw", -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_ABSENT);
  ERR_clear_error();
  // A password given for a file that nothing vouches for is reported, not silently accepted.
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  EXPECT_EQ(PKCS12_parse(p12_, "anything", &pkey, &cert, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_MAC_ABSENT);
  // A refused parse hands out nothing, so the test has nothing to free.
  EXPECT_EQ(pkey, nullptr);
  EXPECT_EQ(cert, nullptr);
}

}  // namespace
