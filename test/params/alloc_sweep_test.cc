// Packets, the DER writer, parameters and the builder with allocations refused.
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/bn.h"
#include "internal/der.h"
#include "internal/packet.h"
#include "internal/params.h"
#include "params_test_util.h"
#include "tessrel/buffer.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::test::params {
namespace {

using tsrl::test::alloc_sweep;

// Adds nothing to ParamsTest; the separate name only gives the sweeps a suite of their own.
class ParamsSweep : public ParamsTest {};

// Two lowercase digits for each byte, high half first, so 0xAB gives "ab" and the expected strings
// here must be lowercase too. With n == 0 the result is empty and p is not read.
std::string hex_of(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A growable writer with nested length-prefixed sub-packets: each failure fails one call and the
// clean-up leaves nothing; a success writes exactly the expected bytes.
TEST_F(ParamsSweep, PacketWriterIntoAGrowingBuffer) {
  tsrl::test::SweepOptions o;
  o.check_errors = tsrl::test::errors_may_be_empty;  // buffer growth reallocates
  const std::vector<unsigned char> body(3000, 0xAB);
  // The outer three-byte prefix counts 3005 (0x000bbd) bytes: the inner two-byte prefix, its 3000
  // (0x0bb8) bytes of body, and the three bytes written after the inner packet is closed.
  std::string want =
      "000bbd"
      "0bb8" +
      hex_of(body.data(), body.size()) +
      "0102"
      "03";
  alloc_sweep(
      [&] {
        BUF_MEM* buf = BUF_MEM_new();
        if (!buf) return false;
        WPACKET pkt;
        bool ok = WPACKET_init(&pkt, buf) == 1;
        // Remembers that pkt was set up, because ok may turn false later. Without it the clean-up
        // could run on a packet that was never initialised.
        const bool inited = ok;
        // The chain stops at the first call that fails. The first close ends the two-byte
        // sub-packet and the second the three-byte one, so the calls in between land in the outer
        // packet only.
        ok = ok && WPACKET_start_sub_packet_len(&pkt, 3) && WPACKET_start_sub_packet_len(&pkt, 2) &&
             WPACKET_memcpy(&pkt, body.data(), body.size()) && WPACKET_close(&pkt) &&
             WPACKET_put_bytes(&pkt, 0x0102, 2) && WPACKET_put_bytes(&pkt, 3, 1) &&
             WPACKET_close(&pkt) && WPACKET_finish(&pkt);
        if (ok) {
          size_t n = 0;
          EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
          EXPECT_EQ(hex_of(reinterpret_cast<unsigned char*>(buf->data), n), want);
        }
        if (inited && !ok) WPACKET_cleanup(&pkt);
        // The buffer belongs to this function and not to the packet, so it is freed on both paths,
        // after the last use of buf->data and of pkt.
        BUF_MEM_free(buf);
        return ok;
      },
      o);
}

// The DER writer, end first into a fixed buffer; and the DSA-signature codec both ways.
TEST_F(ParamsSweep, DerWriterAndSignatureCodec) {
  const unsigned char two[] = {1, 2};
  alloc_sweep([&] {
    unsigned char out[64];
    WPACKET pkt;
    if (!WPACKET_init_der(&pkt, out, sizeof out)) return false;
    // Members go in last first, and closing the sequence puts its header in front. The content is
    // 3 bytes of INTEGER, 2 of NULL and 6 of tagged OCTET STRING, 11 (0x0b) in all.
    const bool ok = tsrl_DER_w_begin_sequence(&pkt, -1) &&
                    tsrl_DER_w_octet_string(&pkt, 0, two, 2) && tsrl_DER_w_null(&pkt, -1) &&
                    tsrl_DER_w_uint32(&pkt, -1, 5) && tsrl_DER_w_end_sequence(&pkt, -1) &&
                    WPACKET_finish(&pkt);
    if (ok) {
      size_t n = 0;
      EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
      // Output fills the array from its end, so the current position is the first byte of the
      // encoding: 13 bytes that start at out + 51.
      EXPECT_EQ(hex_of(WPACKET_get_curr(&pkt), n), "300b0201050500a00404020102");
    } else {
      WPACKET_cleanup(&pkt);
    }
    return ok;
  });
  // Made outside the sweeps, so that their own allocations are not among those refused; the
  // encoding and the decoding sweep both use them.
  BIGNUM* r0 = BN_new();
  BIGNUM* s0 = BN_new();
  // 0x80 has its top bit set, so its INTEGER needs a leading zero (02 02 00 80), while 1 takes
  // three bytes. Together they make the sequence length 7.
  ASSERT_TRUE(r0 && s0 && BN_set_word(r0, 1) && BN_set_word(s0, 0x80));
  alloc_sweep([&] {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    if (!buf || !WPACKET_init(&pkt, buf)) {
      BUF_MEM_free(buf);
      return false;
    }
    const bool ok = tsrl_encode_der_dsa_sig(&pkt, r0, s0) && WPACKET_finish(&pkt);
    if (ok) {
      size_t n = 0;
      EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
      EXPECT_EQ(hex_of(reinterpret_cast<unsigned char*>(buf->data), n), "300702010102020080");
    } else {
      WPACKET_cleanup(&pkt);
    }
    BUF_MEM_free(buf);
    return ok;
  });
  // The same nine bytes the encoding sweep expects, so decoding must give back r0 and s0.
  const unsigned char sig[] = {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x80};
  alloc_sweep([&] {
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    // A fresh cursor for each run, since the decoder moves it.
    const unsigned char* in = sig;
    const bool ok = r && s && tsrl_decode_der_dsa_sig(r, s, &in, sizeof sig) == sizeof sig;
    if (ok) {
      EXPECT_EQ(BN_cmp(r, r0), 0);
      EXPECT_EQ(BN_cmp(s, s0), 0);
    }
    BN_free(r);
    BN_free(s);
    return ok;
  });
  BN_free(r0);
  BN_free(s0);
}

// The builder: every push copies or records, and the array it makes is one block; a failure
// anywhere leaves no block behind and no array.
TEST_F(ParamsSweep, BuilderAndWholeArrays) {
  BIGNUM* big = BN_new();
  ASSERT_TRUE(big && BN_set_word(big, 0x12345678));
  const std::string text(300, 't');
  tsrl::test::SweepOptions o;
  o.check_errors = tsrl::test::errors_may_be_empty;  // the builder's list grows by reallocation
  alloc_sweep(
      [&] {
        TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
        if (!bld) return false;
        const unsigned char oct[3] = {9, 8, 7};
        bool ok = TSRL_PARAM_BLD_push_int(bld, "i", -7) &&
                  TSRL_PARAM_BLD_push_uint64(bld, "u", 1ull << 40) &&
                  TSRL_PARAM_BLD_push_double(bld, "d", 2.5) &&
                  TSRL_PARAM_BLD_push_BN(bld, "bn", big) &&
                  TSRL_PARAM_BLD_push_utf8_string(bld, "s", text.c_str(), 0) &&
                  TSRL_PARAM_BLD_push_octet_string(bld, "o", oct, sizeof oct);
        // The array is made only if every push worked, so a null p stands for a failure at either
        // stage.
        TSRL_PARAM* p = ok ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
        ok = p != nullptr;
        if (ok) {
          tsrl::test::SweepPause pause;  // the getters may record (and drop) errors
          int i = 0;
          uint64_t u = 0;
          const char* s = nullptr;
          EXPECT_TRUE(TSRL_PARAM_get_int(TSRL_PARAM_locate(p, "i"), &i));
          EXPECT_EQ(i, -7);
          EXPECT_TRUE(TSRL_PARAM_get_uint64(TSRL_PARAM_locate(p, "u"), &u));
          EXPECT_EQ(u, 1ull << 40);
          EXPECT_TRUE(TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate(p, "s"), &s));
          // EXPECT does not stop the test, so s may still be null here, and a std::string must not
          // be built from null.
          EXPECT_EQ(std::string(s ? s : ""), text);
          // The number in the host's byte order, as many bytes as it needs.
          const TSRL_PARAM* bn = TSRL_PARAM_locate(p, "bn");
          uint32_t word = 0;
          EXPECT_TRUE(bn && bn->data_type == TSRL_PARAM_UNSIGNED_INTEGER && bn->data_size == 4);
          // The size is tested again because the EXPECT above lets the test go on; a wrong size
          // leaves word at 0 and fails the comparison below.
          if (bn && bn->data_size == 4) std::memcpy(&word, bn->data, 4);
          EXPECT_EQ(word, 0x12345678u);
        }
        TSRL_PARAM_free(p);
        TSRL_PARAM_BLD_free(bld);
        return ok;
      },
      o);
  char name[] = "text";
  int32_t v = 5;
  // The parameters are built around the addresses of name and v, so both must outlive the arrays.
  TSRL_PARAM a[] = {TSRL_PARAM_construct_utf8_string("t", name, 0),
                    TSRL_PARAM_construct_int32("v", &v), TSRL_PARAM_construct_end()};
  TSRL_PARAM b[] = {TSRL_PARAM_construct_int32("w", &v), TSRL_PARAM_construct_end()};
  alloc_sweep([&] {
    TSRL_PARAM* d = TSRL_PARAM_dup(a);
    TSRL_PARAM* m = d ? TSRL_PARAM_merge(d, b) : nullptr;
    const bool ok = m != nullptr;
    if (ok) {
      // One key from each input shows that the merge took in both arrays.
      EXPECT_NE(TSRL_PARAM_locate(m, "t"), nullptr);
      EXPECT_NE(TSRL_PARAM_locate(m, "w"), nullptr);
    }
    // The merged array goes first, while the duplicate it was made from is still alive.
    TSRL_PARAM_free(m);
    TSRL_PARAM_free(d);
    return ok;
  });
  BN_free(big);
}

}  // namespace
}  // namespace tsrl::test::params
