// INTEGER, ENUMERATED and BIT STRING content octets against python3-pyasn1's DER encoder,
// both directions: our encoding equals pyasn1's, and pyasn1's decodes to the same value.
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

using Pyasn1 = OpenerTest;

struct Vector {
  std::string kind, value;
  std::vector<unsigned char> der;
};

std::vector<Vector> load_vectors() {
  const std::string cmd = "python3 " TESSREL_SOURCE_DIR "/test/asn1_interop/pyasn1_vectors.py 20";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<Vector> out;
  if (!pipe) return out;
  char line[4096];
  while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
    std::istringstream ss(line);
    Vector v;
    std::string hex;
    ss >> v.kind >> v.value >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      v.der.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(v);
  }
  return out;
}

// The content octets of a DER element with a short or long definite length.
std::vector<unsigned char> content_of(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  long len;
  int tag, xclass;
  EXPECT_EQ(ASN1_get_object(&p, &len, &tag, &xclass, static_cast<long>(der.size())), 0);
  return std::vector<unsigned char>(p, p + len);
}

std::vector<unsigned char> ours_integer(const ASN1_STRING* a) {
  const int n = tsrl_i2c_ASN1_INTEGER(a, nullptr);
  std::vector<unsigned char> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  EXPECT_EQ(tsrl_i2c_ASN1_INTEGER(a, &p), n);
  EXPECT_EQ(p, out.data() + n);
  return out;
}

TEST_F(Pyasn1, IntegerAndEnumeratedContentOctets) {
  const std::vector<Vector> vectors = load_vectors();
  ASSERT_GT(vectors.size(), 2000u);
  int integers = 0, enums = 0, peer_non_minimal = 0;
  for (const Vector& v : vectors) {
    if (v.kind != "INTEGER" && v.kind != "ENUMERATED") continue;
    SCOPED_TRACE(v.kind + " " + v.value);
    const std::vector<unsigned char> content = content_of(v.der);
    BIGNUM* bn = nullptr;
    ASSERT_GT(BN_dec2bn(&bn, v.value.c_str()), 0);
    const bool enumerated = v.kind == "ENUMERATED";
    ASN1_STRING* a =
        enumerated ? BN_to_ASN1_ENUMERATED(bn, nullptr) : BN_to_ASN1_INTEGER(bn, nullptr);
    ASSERT_NE(a, nullptr);
    if (content.size() >= 2 && content[0] == 0xFF && (content[1] & 0x80) != 0) {
      // pyasn1 0.6 writes some large negative powers of two (-2^199, ...) with a redundant
      // leading FF, which X.690 8.3.2 forbids: ours is the minimal form, and the redundant one
      // is refused.
      ++peer_non_minimal;
      EXPECT_EQ(ours_integer(a), std::vector<unsigned char>(content.begin() + 1, content.end()));
      const unsigned char* p = content.data();
      ERR_clear_error();
      EXPECT_EQ(tsrl_c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(content.size())), nullptr);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_PADDING);
      ERR_clear_error();
      ASN1_STRING_free(a);
      BN_free(bn);
      continue;
    }
    EXPECT_EQ(ours_integer(a), content);  // ours encodes as pyasn1 does

    const unsigned char* p = content.data();
    // An existing record keeps its base type.
    ASN1_STRING* d = enumerated ? ASN1_STRING_type_new(V_ASN1_ENUMERATED) : nullptr;
    ASSERT_EQ(tsrl_c2i_ASN1_INTEGER(&d, &p, static_cast<long>(content.size())), d);
    ASSERT_NE(d, nullptr);  // pyasn1's octets decode to the same value
    EXPECT_EQ(p, content.data() + content.size());
    EXPECT_EQ(ASN1_INTEGER_cmp(d, a), 0);
    BIGNUM* back = enumerated ? ASN1_ENUMERATED_to_BN(d, nullptr) : ASN1_INTEGER_to_BN(d, nullptr);
    ASSERT_NE(back, nullptr);
    char* text = BN_bn2dec(back);
    EXPECT_EQ(std::string(text), v.value);
    CRYPTO_free(text, __FILE__, __LINE__);
    if (enumerated) {
      ++enums;
      ASN1_STRING* e = ASN1_STRING_type_new(V_ASN1_ENUMERATED);
      ASSERT_EQ(ASN1_ENUMERATED_set_int64(e, std::stoll(v.value)), 1);
      EXPECT_EQ(ours_integer(e), content);
      int64_t r = 0;
      EXPECT_EQ(ASN1_ENUMERATED_get_int64(&r, e), 1);
      EXPECT_EQ(r, std::stoll(v.value));
      ASN1_STRING_free(e);
    } else {
      ++integers;
      // 64-bit paths where the value fits.
      int neg = 0;
      uint64_t mag = 0;
      p = content.data();
      if (BN_num_bits(bn) <= 64) {
        ASSERT_EQ(tsrl_c2i_uint64_int(&mag, &neg, &p, static_cast<long>(content.size())), 1);
        unsigned char buf[9];
        const int n = tsrl_i2c_uint64_int(buf, mag, neg);
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + n), content);
      }
    }
    BN_free(back);
    BN_free(bn);
    ASN1_STRING_free(d);
    ASN1_STRING_free(a);
  }
  EXPECT_GT(integers, 2000);
  EXPECT_GT(enums, 300);
  EXPECT_LT(peer_non_minimal, 40);
}

TEST_F(Pyasn1, BitStringContentOctets) {
  const std::vector<Vector> vectors = load_vectors();
  int count = 0;
  for (const Vector& v : vectors) {
    if (v.kind != "BITS") continue;
    ++count;
    const std::string bits = v.value == "-" ? "" : v.value;
    SCOPED_TRACE("bits " + bits);
    const std::vector<unsigned char> content = content_of(v.der);
    const unsigned char* p = content.data();
    ASN1_STRING* d = tsrl_c2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(content.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(p, content.data() + content.size());
    for (size_t i = 0; i < bits.size() + 8; ++i)
      EXPECT_EQ(ASN1_BIT_STRING_get_bit(d, static_cast<int>(i)), i < bits.size() && bits[i] == '1');
    // The decoded record re-encodes to pyasn1's octets exactly (its unused-bits count is kept).
    std::vector<unsigned char> again(static_cast<size_t>(tsrl_i2c_ASN1_BIT_STRING(d, nullptr)));
    unsigned char* q = again.data();
    tsrl_i2c_ASN1_BIT_STRING(d, &q);
    EXPECT_EQ(again, content);
    // Built bit by bit, the value is minimal: equal to pyasn1's when the last bit is set.
    ASN1_STRING* built = ASN1_STRING_type_new(V_ASN1_BIT_STRING);
    for (size_t i = 0; i < bits.size(); ++i)
      ASSERT_EQ(ASN1_BIT_STRING_set_bit(built, static_cast<int>(i), bits[i] == '1'), 1);
    std::vector<unsigned char> mine(static_cast<size_t>(tsrl_i2c_ASN1_BIT_STRING(built, nullptr)));
    q = mine.data();
    tsrl_i2c_ASN1_BIT_STRING(built, &q);
    if (!bits.empty() && bits.back() == '1') {
      EXPECT_EQ(mine, content);
    }
    ASN1_STRING_free(built);
    ASN1_STRING_free(d);
  }
  EXPECT_GT(count, 1000);
}

}  // namespace
}  // namespace tsrl::test
