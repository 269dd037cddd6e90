// The ECDSA signature value: its DER form (X.690 rules typed from the standard), the codec
// conventions of the writer and the reader, and the longest signature of a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal/ecdsa.h"
#include "internal/mem.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

class EcdsaSigTest : public OpenerTest {};

struct DerCase {
  const char* name;
  const char* der;
  bool valid;
  unsigned long r, s;  // the values of a valid encoding
};

// Each malformed row breaks one DER rule of X.690 (8.3.2 minimal INTEGERs, 8.3.3 two's
// complement, 10.1 minimal lengths) or of the SEQUENCE { r, s } shape.
constexpr DerCase kDerCases[] = {
    {"small", "3006020101020102", true, 1, 2},
    {"top bit needs a zero", "300702010102020080", true, 1, 0x80},
    {"zero values", "3006020100020100", true, 0, 0},
    {"superfluous leading zero", "30070202000102010 2", false, 0, 0},
    {"negative r", "3006020181020101", false, 0, 0},
    {"empty integer", "30050200020101", false, 0, 0},
    {"set instead of sequence", "3106020101020102", false, 0, 0},
    {"bit string instead of integer", "3006030101020102", false, 0, 0},
    {"third integer", "3009020101020102020103", false, 0, 0},
    {"only r", "3003020101", false, 0, 0},
    {"sequence longer than input", "3007020101020102", false, 0, 0},
    {"integer longer than sequence", "3006020101020202", false, 0, 0},
    {"indefinite length", "3080020101020102 0000", false, 0, 0},
    {"empty input", "", false, 0, 0},
};

TEST_F(EcdsaSigTest, DecodesOnlyDer) {
  for (const DerCase& c : kDerCases) {
    SCOPED_TRACE(c.name);
    std::string hex = c.der;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    const Bytes der = from_hex(hex);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_EQ(sig != nullptr, c.valid);
    if (sig == nullptr) {
      EXPECT_EQ(p, der.data()) << "the input pointer moved on failure";
      continue;
    }
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_TRUE(BN_is_word(ECDSA_SIG_get0_r(sig), c.r));
    EXPECT_TRUE(BN_is_word(ECDSA_SIG_get0_s(sig), c.s));
    // The value writes back to the same bytes.
    unsigned char* out = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &out);
    ASSERT_EQ(len, static_cast<int>(der.size()));
    EXPECT_EQ(0, std::memcmp(out, der.data(), der.size()));
    TSRL_free(out);
    ECDSA_SIG_free(sig);
  }
}

TEST_F(EcdsaSigTest, TruncatedAtEveryByteFails) {
  // r and s of 33 bytes each (the top bit set), as a P-256 signature has them.
  ECDSA_SIG* made = ECDSA_SIG_new();
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  ASSERT_TRUE(BN_set_bit(r, 255) && BN_set_bit(s, 255) && BN_add_word(s, 1));
  ASSERT_EQ(ECDSA_SIG_set0(made, r, s), 1);
  Bytes der(72);
  ASSERT_EQ(tsrl_ecdsa_sig_to_der(made, der.data(), der.size()), 72);
  ECDSA_SIG_free(made);
  const unsigned char* p = der.data();
  ECDSA_SIG* whole = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(whole, nullptr);
  ECDSA_SIG_free(whole);
  for (size_t n = 0; n < der.size(); ++n) {
    p = der.data();
    EXPECT_EQ(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)), nullptr) << n << " bytes";
  }
  p = der.data();
  EXPECT_EQ(d2i_ECDSA_SIG(nullptr, &p, -1), nullptr);
}

TEST_F(EcdsaSigTest, ReadsIntoTheCallersSignature) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ASSERT_NE(sig, nullptr);
  const Bytes der = from_hex("3006020105020107");
  const unsigned char* p = der.data();
  ECDSA_SIG* slot = sig;
  ASSERT_EQ(d2i_ECDSA_SIG(&slot, &p, static_cast<long>(der.size())), sig);
  EXPECT_EQ(slot, sig);
  EXPECT_TRUE(BN_is_word(ECDSA_SIG_get0_r(sig), 5));
  // A failed read keeps the caller's signature.
  const Bytes bad = from_hex("3006020181020101");
  p = bad.data();
  EXPECT_EQ(d2i_ECDSA_SIG(&slot, &p, static_cast<long>(bad.size())), nullptr);
  EXPECT_EQ(slot, sig);
  ECDSA_SIG_free(sig);
  // An empty slot receives the new signature.
  ECDSA_SIG* empty = nullptr;
  p = der.data();
  ECDSA_SIG* got = d2i_ECDSA_SIG(&empty, &p, static_cast<long>(der.size()));
  EXPECT_EQ(got, empty);
  ECDSA_SIG_free(empty);
}

TEST_F(EcdsaSigTest, WriterConventions) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(i2d_ECDSA_SIG(sig, nullptr), -1) << "no values yet";
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  ASSERT_TRUE(BN_set_word(r, 1) && BN_set_word(s, 0x80));
  EXPECT_EQ(ECDSA_SIG_set0(sig, r, nullptr), 0);
  EXPECT_EQ(ECDSA_SIG_set0(sig, nullptr, s), 0);
  ASSERT_EQ(ECDSA_SIG_set0(sig, r, s), 1);
  const BIGNUM *pr = nullptr, *ps = nullptr;
  ECDSA_SIG_get0(sig, &pr, &ps);
  EXPECT_EQ(pr, r);
  EXPECT_EQ(ps, s);
  ECDSA_SIG_get0(sig, nullptr, nullptr);

  const Bytes want = from_hex("300702010102020080");
  EXPECT_EQ(i2d_ECDSA_SIG(sig, nullptr), 9);
  unsigned char buf[16];
  std::memset(buf, 0xee, sizeof buf);
  unsigned char* p = buf;
  ASSERT_EQ(i2d_ECDSA_SIG(sig, &p), 9);
  EXPECT_EQ(p, buf + 9) << "the caller's pointer advances";
  EXPECT_EQ(0, std::memcmp(buf, want.data(), want.size()));
  EXPECT_EQ(buf[9], 0xee);

  // The bounded writer refuses a buffer one byte short and writes nothing.
  std::memset(buf, 0xee, sizeof buf);
  EXPECT_EQ(tsrl_ecdsa_sig_to_der(sig, buf, 8), -1);
  EXPECT_EQ(buf[0], 0xee);
  EXPECT_EQ(tsrl_ecdsa_sig_to_der(sig, buf, 9), 9);

  // Negative values have no ECDSA encoding.
  BN_set_negative(r, 1);
  EXPECT_EQ(i2d_ECDSA_SIG(sig, nullptr), -1);
  ECDSA_SIG_free(sig);
  ECDSA_SIG_free(nullptr);
}

TEST_F(EcdsaSigTest, SizeIsTheLongestEncoding) {
  // Two INTEGERs as long as the order, plus the SEQUENCE header.
  const struct {
    const char* curve;
    int size;
  } rows[] = {{"prime256v1", 72}, {"secp384r1", 104}, {"secp521r1", 139}, {"secp160r1", 48}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.curve);
    EC_KEY* key = EC_KEY_new_by_curve_name(OBJ_sn2nid(row.curve));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ECDSA_size(key), row.size);
    EC_KEY_free(key);
  }
  EXPECT_EQ(ECDSA_size(nullptr), 0);
  EC_KEY* empty = EC_KEY_new();
  EXPECT_EQ(ECDSA_size(empty), 0);
  EC_KEY_free(empty);
}

}  // namespace
}  // namespace tsrl::test
