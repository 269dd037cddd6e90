// Streaming output of SET OF and SEQUENCE OF fields: with indefinite length asked for, each list
// (and an EXPLICIT wrapper around one) is written with the 0x80 length octet and closed by its
// own end-of-contents octets 00 00 (X.690 section 8.1.3.6); the octets decode back to the same
// lists, and the same value without the request is written in definite form.
#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

using Asn1Ndef = OpenerTest;

// Streamed ::= SEQUENCE {
//   set     SET OF INTEGER,
//   seq     SEQUENCE OF INTEGER,
//   wrapped [0] EXPLICIT SEQUENCE OF INTEGER,
//   tagged  [1] IMPLICIT SET OF INTEGER }
// an NDEF sequence whose four lists may all take indefinite length.
struct Streamed {
  TESSREL_STACK* set;
  TESSREL_STACK* seq;
  TESSREL_STACK* wrapped;
  TESSREL_STACK* tagged;
};

constexpr ASN1_TEMPLATE kStreamedFields[] = {
    {ASN1_TFLG_SET_OF | ASN1_TFLG_NDEF, 0, offsetof(Streamed, set), "set", ASN1_INTEGER_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_NDEF, 0, offsetof(Streamed, seq), "seq", ASN1_INTEGER_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_EXPLICIT | ASN1_TFLG_NDEF, 0, offsetof(Streamed, wrapped),
     "wrapped", ASN1_INTEGER_it},
    {ASN1_TFLG_SET_OF | ASN1_TFLG_IMPLICIT | ASN1_TFLG_NDEF, 1, offsetof(Streamed, tagged),
     "tagged", ASN1_INTEGER_it},
};

const ASN1_ITEM* Streamed_it() {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_NDEF_SEQUENCE, V_ASN1_SEQUENCE, kStreamedFields, 4, nullptr,
      sizeof(Streamed),         "Streamed"};
  return &kItem;
}

void push_ints(TESSREL_STACK* sk, std::initializer_list<long> values) {
  for (long v : values) {
    ASN1_INTEGER* i = ASN1_INTEGER_new();
    ASSERT_EQ(ASN1_INTEGER_set(i, v), 1);
    ASSERT_GT(TESSREL_sk_push(sk, i), 0);
  }
}

std::string ints(const TESSREL_STACK* sk) {
  std::string s;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i)
    s += std::to_string(
             ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(TESSREL_sk_value(sk, i)))) +
         " ";
  return s;
}

std::string written(const Streamed* v, bool ndef) {
  unsigned char* out = nullptr;
  const auto* val = reinterpret_cast<const ASN1_VALUE*>(v);
  const int n =
      ndef ? ASN1_item_ndef_i2d(val, &out, Streamed_it()) : ASN1_item_i2d(val, &out, Streamed_it());
  if (n <= 0) return "failed";
  const int measured = ndef ? ASN1_item_ndef_i2d(val, nullptr, Streamed_it())
                            : ASN1_item_i2d(val, nullptr, Streamed_it());
  EXPECT_EQ(measured, n);
  std::string hex = to_hex(out, static_cast<size_t>(n));
  CRYPTO_free(out, __FILE__, __LINE__);
  return hex;
}

// The octets by X.690: the SET OF in DER order (01 before 03), each indefinite list closed by
// 00 00, the EXPLICIT [0] wrapper by a second 00 00, the empty [1] list by its marker alone.
constexpr const char* kIndefinite =
    "3080"
    "3180"
    "020101"
    "020103"
    "0000"
    "3080"
    "020101"
    "020102"
    "0000"
    "a080"
    "3080"
    "020105"
    "0000"
    "0000"
    "a180"
    "0000"
    "0000";
constexpr const char* kDefinite =
    "3019"
    "3106"
    "020101"
    "020103"
    "3006"
    "020101"
    "020102"
    "a005"
    "3003"
    "020105"
    "a100";

TEST_F(Asn1Ndef, ListsWrittenWithEndOfContentsOctetsDecodeBack) {
  auto* v = reinterpret_cast<Streamed*>(ASN1_item_new(Streamed_it()));
  ASSERT_NE(v, nullptr);
  push_ints(v->set, {3, 1});
  push_ints(v->seq, {1, 2});
  push_ints(v->wrapped, {5});
  EXPECT_EQ(written(v, true), kIndefinite);
  EXPECT_EQ(written(v, false), kDefinite);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(v), Streamed_it());

  for (const char* form : {kIndefinite, kDefinite}) {
    SCOPED_TRACE(form);
    const Bytes der = from_hex(form);
    const unsigned char* p = der.data();
    auto* back = reinterpret_cast<Streamed*>(
        ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), Streamed_it()));
    ASSERT_NE(back, nullptr) << ERR_reason_error_string(ERR_peek_last_error());
    EXPECT_EQ(p - der.data(), static_cast<long>(der.size()));
    EXPECT_EQ(ints(back->set), "1 3 ");
    EXPECT_EQ(ints(back->seq), "1 2 ");
    EXPECT_EQ(ints(back->wrapped), "5 ");
    EXPECT_EQ(ints(back->tagged), "");
    EXPECT_EQ(written(back, true), kIndefinite);
    EXPECT_EQ(written(back, false), kDefinite);
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(back), Streamed_it());
  }
}

// An indefinite list that runs out without its end-of-contents octets, 00 00 inside a definite
// list, and an indefinite EXPLICIT wrapper without its own marker are refused, each for its
// reason (the first entry of the queue; the levels above add theirs).
TEST_F(Asn1Ndef, ListsWithoutTheirMarkersAreRefused) {
  const struct {
    const char* what;
    const char* octets;
    int reason;
  } cases[] = {
      {"the SET OF and the sequence never end",
       "3080"
       "3180"
       "020101",
       ASN1_R_MISSING_EOC},
      {"the indefinite list inside a definite [0] ends with the wrapper",
       "3080"
       "31800000"
       "30800000"
       "a005"
       "3080"
       "020105"
       "a1800000"
       "0000",
       ASN1_R_MISSING_EOC},
      {"00 00 inside a definite SET OF",
       "3080"
       "3105"
       "020101"
       "0000"
       "30800000"
       "a080"
       "30800000"
       "0000"
       "a1800000"
       "0000",
       ASN1_R_UNEXPECTED_EOC},
      {"the [0] wrapper never ends",
       "3080"
       "31800000"
       "30800000"
       "a080"
       "3080"
       "0000"
       "a1800000"
       "0000",
       ASN1_R_MISSING_EOC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes der = from_hex(c.octets);
    const unsigned char* p = der.data();
    ERR_clear_error();
    EXPECT_EQ(ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), Streamed_it()), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), c.reason);
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
