// Every allocation of decoding, encoding, copying and freeing refused in turn: each run reports
// failure, queues its error and leaves nothing behind.
#include "asn1_items.h"
#include "support/alloc_sweep.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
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
