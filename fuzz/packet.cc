// The PACKET read cursor over outside bytes: the first byte of each step picks a read, so one
// input is a program of reads. Every sub-cursor must lie inside the input, and QUIC
// variable-length integers (RFC 9000 section 16) are compared with a slow reference decoder.
#include "internal/packet.h"

#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

// Bounds of the current input, set again on each call before the first read, so that inside() can
// judge a cursor on its own.
const uint8_t* g_begin;
const uint8_t* g_end;

// An empty cursor sitting exactly at g_end passes; a start before the input or an end beyond it
// fails.
void inside(const PACKET& p) {
  if (p.curr < g_begin || p.curr + p.remaining > g_end) tsrl::fuzz::fail("cursor left the input");
}

// RFC 9000 section 16, byte by byte.
bool reference_vlint(const uint8_t* b, size_t n, uint64_t* v, size_t* used) {
  if (n == 0) return false;
  // The top two bits give the length as a power of two, 1 to 8 bytes, and the other six begin the
  // value. For the bytes 0x41 0x02, 0x41 >> 6 is 1, so len is 2 and x becomes (1 << 8) | 2 = 258.
  const size_t len = size_t{1} << (b[0] >> 6);
  if (n < len) return false;
  uint64_t x = b[0] & 0x3f;
  for (size_t i = 1; i < len; ++i) x = (x << 8) | b[i];
  *v = x;
  *used = len;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  g_begin = data;
  g_end = data + size;
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, data, size)) return 0;
  char* text = nullptr;
  unsigned int op;
  while (PACKET_get_1(&pkt, &op)) {
    PACKET sub;
    // Taken after the operation byte is consumed, so a failed prefixed read must leave the cursor
    // just past that byte.
    const PACKET before = pkt;
    int ok = 0;
    switch (op % 7) {
      case 0:
        ok = PACKET_get_length_prefixed_1(&pkt, &sub);
        break;
      case 1:
        ok = PACKET_get_length_prefixed_2(&pkt, &sub);
        break;
      case 2:
        ok = PACKET_as_length_prefixed_2(&pkt, &sub);
        if (ok && PACKET_remaining(&pkt) != 0) tsrl::fuzz::fail("as-prefixed left bytes");
        break;
      case 3:
        // op both selects this case and sets the length: 59 % 7 is 3, and 59 >> 3 asks for 7
        // bytes.
        ok = PACKET_get_sub_packet(&pkt, &sub, op >> 3);
        break;
      case 4: {
        uint64_t v = 0, ref = 0;
        size_t used = 0;
        int minimal = 0;
        const bool want = reference_vlint(pkt.curr, pkt.remaining, &ref, &used);
        const int got = PACKET_peek_quic_vlint_ex(&pkt, &v, &minimal);
        if (got != (want ? 1 : 0) || (want && v != ref))
          tsrl::fuzz::fail("vlint peek differs from the reference");
        uint64_t v2 = 0;
        const int n = tsrl_quic_vlint_decode(pkt.curr, pkt.remaining, &v2);
        if (n != (want ? static_cast<int>(used) : 0) || (want && v2 != ref))
          tsrl::fuzz::fail("vlint decode differs from the reference");
        if (want) {
          // The value 5 sent as 0x40 0x05 takes two bytes where one would do, so minimal must then
          // be 0.
          if (minimal != (tsrl_quic_vlint_encode_len(ref) == used))
            tsrl::fuzz::fail("vlint minimality wrong");
          uint8_t enc[8];
          tsrl_quic_vlint_encode(enc, ref);
          uint64_t back = 0;
          if (tsrl_quic_vlint_decode(enc, sizeof(enc), &back) !=
                  static_cast<int>(tsrl_quic_vlint_encode_len(ref)) ||
              back != ref)
            tsrl::fuzz::fail("vlint encoding does not decode back");
          // Neither the peek nor the decode moves pkt, so the integer is stepped over here, and
          // sub then goes through the bounds check below.
          ok = PACKET_get_sub_packet(&pkt, &sub, used);
        }
        break;
      }
      case 5:
        if (!PACKET_strndup(&pkt, &text)) break;
        // The copy ends at the first zero byte: with 'a', 'b', 0, 'c' remaining, its length is 2,
        // below 4. With no zero byte it must equal the remaining count.
        if (std::memchr(pkt.curr, 0, pkt.remaining) == nullptr ? std::strlen(text) != pkt.remaining
                                                               : std::strlen(text) >= pkt.remaining)
          tsrl::fuzz::fail("strndup length wrong");
        (void)PACKET_contains_zero_byte(&pkt);
        break;
      default:
        (void)PACKET_equal(&pkt, data, size);
        break;
    }
    if (ok)
      inside(sub);
    else if (op % 7 <= 2 && std::memcmp(&before, &pkt, sizeof(pkt)) != 0)
      tsrl::fuzz::fail("a failed read moved the cursor");
    inside(pkt);
  }
  TSRL_free(text);
  ERR_clear_error();
  return 0;
}
