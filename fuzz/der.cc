// DER lengths and DSA/ECDSA signatures SEQUENCE { INTEGER r, INTEGER s } from outside bytes.
// A signature that decodes is encoded again; the encoding must decode to the same r and s and
// be no longer than the bytes it came from (the reader takes longer length forms too).
#include "internal/der.h"

#include "support/fuzz_opener.h"
#include "tessrel/bn.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

// Decodes a signature, encodes it again with the sizing and the real writer, and reads that back.
void check_signature(const uint8_t* data, size_t size) {
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  BIGNUM* r2 = BN_new();
  BIGNUM* s2 = BN_new();
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET w;
  const unsigned char* in = data;
  const bool ready =
      r != nullptr && s != nullptr && r2 != nullptr && s2 != nullptr && buf != nullptr;
  const size_t used = ready ? tsrl_decode_der_dsa_sig(r, s, &in, size) : 0;
  if (ready && (used > size || in != data + used))
    tsrl::fuzz::fail("consumed count and cursor disagree");
  if (used > 0 && WPACKET_init(&w, buf)) {
    if (BN_is_negative(r) || BN_is_negative(s)) tsrl::fuzz::fail("negative signature value");
    size_t written = 0;
    if (!tsrl_encode_der_dsa_sig(&w, r, s) || !WPACKET_get_total_written(&w, &written) ||
        !WPACKET_finish(&w)) {
      WPACKET_cleanup(&w);
      tsrl::fuzz::fail("a decoded signature does not encode");
    }
    if (written > used) tsrl::fuzz::fail("encoding longer than the input");
    // The null writer sizes the same encoding.
    WPACKET n;
    size_t sized = 0;
    if (WPACKET_init_null(&n, 0)) {
      if (!tsrl_encode_der_dsa_sig(&n, r, s) || !WPACKET_get_total_written(&n, &sized) ||
          sized != written)
        tsrl::fuzz::fail("the null writer sizes the signature differently");
      WPACKET_cleanup(&n);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(buf->data);
    if (tsrl_decode_der_dsa_sig(r2, s2, &p, written) != written || BN_cmp(r, r2) != 0 ||
        BN_cmp(s, s2) != 0)
      tsrl::fuzz::fail("re-encoded signature decodes differently");
  }
  BUF_MEM_free(buf);
  BN_free(r);
  BN_free(s);
  BN_free(r2);
  BN_free(s2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();

  PACKET pkt, sub;
  if (PACKET_buf_init(&pkt, data, size) && tsrl_decode_der_length(&pkt, &sub)) {
    if (PACKET_data(&sub) < data || PACKET_data(&sub) + PACKET_remaining(&sub) > data + size ||
        PACKET_data(&pkt) != PACKET_data(&sub) + PACKET_remaining(&sub))
      tsrl::fuzz::fail("length content outside the input");
  }

  check_signature(data, size);
  ERR_clear_error();
  return 0;
}
