// Every allocation of decoding, encoding, copying and freeing refused in turn: each run reports
// failure, queues its error and leaves nothing behind.
#include <string>

#include "asn1_items.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

using Asn1Alloc = OpenerTest;

// Every kind of field, with a two-element SET OF whose sorting needs scratch memory, and BER
// forms (indefinite lengths, a constructed string) that the decoder assembles.
const Bytes kRecordBer = from_hex(
    "30 80"
    "   02 01 05 01 01 ff"
    "   24 80 04 01 aa 04 01 bb 00 00"
    "   a0 80 0c 02 68 69 00 00"
    "   a1 06 02 01 07 02 01 03"
    "   30 06 02 01 01 02 01 02"
    "   16 03 61 62 63"
    "00 00");
const Bytes kRecordDer = from_hex(
    "30 25 02 01 05 01 01 ff 04 02 aa bb a0 04 0c 02 68 69 a1 06 02 01 03 02 01 07"
    "   30 06 02 01 01 02 01 02 16 03 61 62 63");

TEST_F(Asn1Alloc, DecodeEncodeCopyAndFreeLeaveNothingWhenMemoryRunsOut) {
  const SweepResult r = alloc_sweep([&] {
    const unsigned char* p = kRecordBer.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(kRecordBer.size()), Record_it());
    if (v == nullptr) return false;
    ASN1_VALUE* copy = static_cast<ASN1_VALUE*>(ASN1_item_dup(Record_it(), v));
    unsigned char* out = nullptr;
    const int n = copy != nullptr ? ASN1_item_i2d(copy, &out, Record_it()) : -1;
    // The sorted SET OF is written in DER order, or the encoding fails as a whole.
    const bool ok = n == static_cast<int>(kRecordDer.size());
    if (ok) {
      SweepPause pause;
      EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), to_hex(kRecordDer));
    }
    CRYPTO_free(out, __FILE__, __LINE__);
    ASN1_item_free(copy, Record_it());
    ASN1_item_free(v, Record_it());
    return ok;
  });
  EXPECT_GT(r.allocations, 10);
  EXPECT_GT(r.failed_runs, 10);
}

// A SET OF of n integers with the order flag, values n, n-1, ..., 1 so that sorting reverses it.
ASN1_VALUE* descending_set(long n) {
  auto* sk = TESSREL_sk_new_null();
  for (long v = n; v > 0; --v) {
    ASN1_INTEGER* i = ASN1_INTEGER_new();
    if (sk == nullptr || i == nullptr || !ASN1_INTEGER_set(i, v) || TESSREL_sk_push(sk, i) <= 0) {
      ASN1_INTEGER_free(i);
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), Ordered_it());
      return nullptr;
    }
  }
  return reinterpret_cast<ASN1_VALUE*>(sk);
}

// Encodes a SET OF under the sweep; a refused run leaves the stack in its order.
SweepResult sweep_set_encoding(ASN1_VALUE* set, const std::string& der, long first) {
  auto* sk = reinterpret_cast<TESSREL_STACK*>(set);
  return alloc_sweep(
      [&] {
        unsigned char* out = nullptr;
        const int n = ASN1_item_i2d(set, &out, Ordered_it());
        const bool ok = n == static_cast<int>(der.size() / 2);
        SweepPause pause;
        if (ok) {
          EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), der);
        } else {
          EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(TESSREL_sk_value(sk, 0))), first);
        }
        CRYPTO_free(out, __FILE__, __LINE__);
        // The next run starts from the stack's first order again.
        if (ok && TESSREL_sk_num(sk) > 1) {
          for (int i = 0, j = TESSREL_sk_num(sk) - 1; i < j; ++i, --j) {
            void* a = TESSREL_sk_value(sk, i);
            TESSREL_sk_set(sk, i, TESSREL_sk_value(sk, j));
            TESSREL_sk_set(sk, j, a);
          }
        }
        return ok;
      },
      SweepOptions{.check_errors = expect_first_error(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE)});
}

// Sorting a SET OF takes its scratch encodings and its table of entries from the library's
// allocator: a sorted set needs exactly those two blocks more than a one-element set, and each
// refused one fails the encoding with the stack untouched.
TEST_F(Asn1Alloc, SortingASetOfTakesItsMemoryFromTheLibrary) {
  ASN1_VALUE* one = descending_set(1);
  ASN1_VALUE* three = descending_set(3);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  const SweepResult single = sweep_set_encoding(one, "3103020101", 1);
  const SweepResult sorted = sweep_set_encoding(three, "3109020101020102020103", 3);
  EXPECT_EQ(sorted.allocations, single.allocations + 2);
  EXPECT_EQ(sorted.failed_runs, single.failed_runs + 4);
  ASN1_item_free(one, Ordered_it());
  ASN1_item_free(three, Ordered_it());
}

TEST_F(Asn1Alloc, CountedValuesReleaseTheirLocksWhenMemoryRunsOut) {
  const Bytes der = from_hex("30 06 02 01 05 02 01 06");
  callback_log() = CallbackLog{};
  alloc_sweep([&] {
    const unsigned char* p = der.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), Counted_it());
    if (v == nullptr) return false;
    unsigned char* out = nullptr;
    const int n = ASN1_item_i2d(v, &out, Counted_it());
    CRYPTO_free(out, __FILE__, __LINE__);
    ASN1_item_free(v, Counted_it());
    return n == static_cast<int>(der.size());
  });
}

}  // namespace
}  // namespace tsrl::test
