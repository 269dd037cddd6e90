// The message writer: a growable buffer, a fixed buffer or none (counting only), nested
// sub-packets whose length prefixes are filled in on close, and an end-first mode for DER in
// which content is written before the tag and length that precede it.
#include "internal/packet.h"

#include <cstring>

#include "internal/byte_order.h"

namespace {

// Every writer runs on one shared state: written and curr move together, and subs points at the
// innermost open sub-packet, chained through parent to the outer record embedded in the WPACKET.
// An init call must come first. Writes then go through WPACKET_allocate_bytes, which reserves room
// before advancing the counters; a start call pushes a record, and closing fills in its length and
// pops it. WPACKET_finish closes the outermost record, while WPACKET_cleanup drops whatever is
// still open. With no buffer the same path runs with null pointers and only the counters change.
unsigned char* getbuf(const WPACKET* pkt) {
  if (pkt->staticbuf != nullptr) return pkt->staticbuf;
  if (pkt->buf != nullptr) return reinterpret_cast<unsigned char*>(pkt->buf->data);
  return nullptr;
}

// The largest total a prefix of lenbytes allows: the content limit plus the prefix itself.
size_t maxmaxsize(size_t lenbytes) {
  // A 1-byte prefix gives 255 + 1 = 256 and a 2-byte one 65535 + 2 = 65537. From 4 bytes up there
  // is no cap, which also keeps the shift below the width of a 32-bit size_t.
  if (lenbytes == 0 || lenbytes >= 4) return SIZE_MAX;
  return (size_t{1} << (lenbytes * 8)) - 1 + lenbytes;
}

// Stores value big-endian in exactly len bytes; fails when bits remain.
bool put_value(unsigned char* data, uint64_t value, size_t len) {
  // 0x1234 in 2 bytes is stored as 12 34; in 1 byte, 34 is stored and the leftover 0x12 makes the
  // result false.
  for (size_t i = len; i > 0; --i) {
    data[i - 1] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  return value == 0;
}

bool put_quic_len(unsigned char* data, size_t lenbytes, uint64_t value) {
  // encode_n writes 8 bytes for any other length, which would overrun a smaller prefix.
  if (lenbytes != 1 && lenbytes != 2 && lenbytes != 4 && lenbytes != 8) return false;
  // A prefix wider than the shortest encoding is allowed: 5 in 4 bytes becomes 80 00 00 05. A
  // value needing more than the reserved bytes is refused, since the content already sits right
  // behind them.
  const size_t enclen = tsrl_quic_vlint_encode_len(value);
  if (enclen == 0 || enclen > lenbytes) return false;
  tsrl_quic_vlint_encode_n(data, value, static_cast<int>(lenbytes));
  return true;
}

// A zero-filled record for a new inner sub-packet: a spare one when there is one.
WPACKET_SUB* take_sub(WPACKET* pkt) {
  WPACKET_SUB* sub = pkt->spare;
  if (sub == nullptr) return static_cast<WPACKET_SUB*>(TSRL_zalloc(sizeof(WPACKET_SUB)));
  // Spares are chained through parent, so the list head must move on before the record is zeroed.
  pkt->spare = sub->parent;
  *sub = WPACKET_SUB{};
  return sub;
}

void free_spares(WPACKET* pkt) {
  while (WPACKET_SUB* sub = pkt->spare) {
    pkt->spare = sub->parent;
    TSRL_free(sub);
  }
}

// A closed sub-packet's record: an inner one is kept for the next, the outermost releases them.
void give_back_sub(WPACKET* pkt, WPACKET_SUB* sub) {
  // The outer record is part of the WPACKET and not a heap block, so it must never enter the spare
  // list, whose members are passed to TSRL_free.
  if (sub == &pkt->outer) {
    free_spares(pkt);
    return;
  }
  sub->parent = pkt->spare;
  pkt->spare = sub;
}

// The caller sets the buffer, maxsize and endfirst beforehand, because reserving the outer prefix
// here already reads them.
int intern_init_len(WPACKET* pkt, size_t lenbytes) {
  pkt->curr = 0;
  pkt->written = 0;
  pkt->spare = nullptr;
  pkt->outer = WPACKET_SUB{};
  pkt->subs = &pkt->outer;
  if (lenbytes == 0) return 1;
  pkt->subs->pwritten = lenbytes;
  pkt->subs->lenbytes = lenbytes;
  if (!WPACKET_allocate_bytes(pkt, lenbytes, nullptr)) {
    // With no current sub-packet, later writes and closes are refused. This happens, for example,
    // when a fixed buffer of 1 byte is given a 2-byte prefix.
    pkt->subs = nullptr;
    return 0;
  }
  pkt->subs->packet_len = 0;
  return 1;
}

// Writes the sub-packet's length; releases it when doclose is set.
int intern_close(WPACKET* pkt, WPACKET_SUB* sub, bool doclose) {
  // pwritten was taken just past the prefix, so the difference counts content only.
  const size_t packlen = pkt->written - sub->pwritten;
  if (packlen == 0 && (sub->flags & WPACKET_FLAGS_NON_ZERO_LENGTH) != 0) return 0;
  if (packlen == 0 && (sub->flags & WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH) != 0) {
    // Without closing, the sub-packet cannot be abandoned, so filling lengths fails while such a
    // sub-packet is empty.
    if (!doclose) return 0;
    // Take the prefix back only when nothing was written after it.
    if (pkt->curr - sub->lenbytes == sub->packet_len) {
      // With a 2-byte prefix at offset 10, packet_len is 10 and curr is 12; both counters drop by
      // 2, and the next write reuses the place.
      pkt->written -= sub->lenbytes;
      pkt->curr -= sub->lenbytes;
    }
    sub->packet_len = 0;
    sub->lenbytes = 0;
  }
  if (sub->lenbytes > 0) {
    unsigned char* buf = getbuf(pkt);
    if (buf != nullptr) {
      unsigned char* at = buf + sub->packet_len;
      const bool ok = (sub->flags & WPACKET_FLAGS_QUIC_VLINT) != 0
                          ? put_quic_len(at, sub->lenbytes, packlen)
                          : put_value(at, packlen, sub->lenbytes);
      if (!ok) return 0;
    }
  } else if (pkt->endfirst && sub->parent != nullptr &&
             (packlen != 0 || (sub->flags & WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH) == 0)) {
    // The DER length goes in front of the content: short form below 128, else 0x80 + k and k
    // big-endian bytes (X.690 section 8.1.3).
    size_t numlenbytes = 1;
    // For 300 (0x12C) one shift leaves 1, so two length bytes are counted.
    for (size_t tmp = packlen >> 8; tmp > 0; tmp >>= 8) ++numlenbytes;
    // Writing runs backwards, so the length bytes go in first and the 0x80 + k byte lands before
    // them: 300 gives 82 01 2C. These bytes also count as content of the parent.
    if (!WPACKET_put_bytes(pkt, packlen, numlenbytes)) return 0;
    if (packlen > 0x7F && !WPACKET_put_bytes(pkt, 0x80 | numlenbytes, 1)) return 0;
  }
  if (doclose) {
    // The record is popped only after its length was stored; on failure it stays linked for
    // WPACKET_cleanup to release.
    pkt->subs = sub->parent;
    give_back_sub(pkt, sub);
  }
  return 1;
}

}  // namespace

void tsrl_quic_vlint_encode_n(uint8_t* buf, uint64_t v, int n) {
  // The caller picks an n that holds v, since the masks silently drop higher bits. Any n other
  // than 1, 2 or 4 writes 8 bytes.
  switch (n) {
    case 1:
      buf[0] = static_cast<uint8_t>(v & 0x3F);
      break;
    // The top two bits of the big-endian value say how many bytes follow the first.
    case 2:
      // 300 (0x12C) becomes 41 2C.
      tsrl::bytes::store_be16(buf, static_cast<uint16_t>(0x4000 | (v & 0x3FFF)));
      break;
    case 4:
      tsrl::bytes::store_be32(buf, static_cast<uint32_t>(0x80000000u | (v & 0x3FFFFFFF)));
      break;
    default:
      tsrl::bytes::store_be64(buf, 0xC000000000000000u | (v & kTsrlQuicVlintMax));
      break;
  }
}

// The buffer must have room for the shortest encoding of v. A length of 0 would reach the 8-byte
// default, so callers test for it first, as WPACKET_quic_write_vlint does.
void tsrl_quic_vlint_encode(uint8_t* buf, uint64_t v) {
  tsrl_quic_vlint_encode_n(buf, v, static_cast<int>(tsrl_quic_vlint_encode_len(v)));
}

// The first byte alone decides how many are read, so the caller must know that they are all there;
// tsrl_quic_vlint_decode checks this.
uint64_t tsrl_quic_vlint_decode_unchecked(const unsigned char* buf) {
  const size_t len = tsrl_quic_vlint_decode_len(buf[0]);
  // The mask removes the two length bits: 41 2C starts as 1 and ends as 0x12C, or 300.
  uint64_t v = buf[0] & 0x3F;
  for (size_t i = 1; i < len; ++i) v = (v << 8) | buf[i];
  return v;
}

// Returns the number of bytes consumed, or 0 with the output untouched when the input is empty or
// cut short.
int tsrl_quic_vlint_decode(const unsigned char* buf, size_t buf_len, uint64_t* v) {
  if (buf_len < 1) return 0;
  const size_t len = tsrl_quic_vlint_decode_len(buf[0]);
  if (buf_len < len) return 0;
  *v = tsrl_quic_vlint_decode_unchecked(buf);
  return static_cast<int>(len);
}

int WPACKET_init_len(WPACKET* pkt, BUF_MEM* buf, size_t lenbytes) {
  if (buf == nullptr) return 0;
  pkt->staticbuf = nullptr;
  // The writer only borrows the BUF_MEM: it may grow it, but neither finish nor cleanup frees it.
  pkt->buf = buf;
  pkt->maxsize = maxmaxsize(lenbytes);
  pkt->endfirst = 0;
  return intern_init_len(pkt, lenbytes);
}

int WPACKET_init(WPACKET* pkt, BUF_MEM* buf) { return WPACKET_init_len(pkt, buf, 0); }

int WPACKET_init_static_len(WPACKET* pkt, unsigned char* buf, size_t len, size_t lenbytes) {
  if (buf == nullptr || len == 0) return 0;
  const size_t max = maxmaxsize(lenbytes);
  pkt->staticbuf = buf;
  pkt->buf = nullptr;
  // The tighter limit wins: 1000 bytes with a 1-byte prefix allow 256 in total.
  pkt->maxsize = max < len ? max : len;
  pkt->endfirst = 0;
  return intern_init_len(pkt, lenbytes);
}

int WPACKET_init_der(WPACKET* pkt, unsigned char* buf, size_t len) {
  if (buf == nullptr || len == 0) return 0;
  pkt->staticbuf = buf;
  pkt->buf = nullptr;
  // End-first addresses are counted back from buf + maxsize, so maxsize has to be the full buffer
  // length. The finished message starts at WPACKET_get_curr, not at buf.
  pkt->maxsize = len;
  pkt->endfirst = 1;
  return intern_init_len(pkt, 0);
}

int WPACKET_init_null(WPACKET* pkt, size_t lenbytes) {
  pkt->staticbuf = nullptr;
  pkt->buf = nullptr;
  pkt->maxsize = maxmaxsize(lenbytes);
  pkt->endfirst = 0;
  // lenbytes only limits the size here; no prefix is reserved or counted.
  return intern_init_len(pkt, 0);
}

int WPACKET_init_null_der(WPACKET* pkt) {
  pkt->staticbuf = nullptr;
  pkt->buf = nullptr;
  pkt->maxsize = SIZE_MAX;
  pkt->endfirst = 1;
  return intern_init_len(pkt, 0);
}

int WPACKET_set_flags(WPACKET* pkt, unsigned int flags) {
  if (pkt->subs == nullptr) return 0;
  // The flags are replaced, not added to, so a QUIC sub-packet needs WPACKET_FLAGS_QUIC_VLINT
  // passed again.
  pkt->subs->flags = flags;
  return 1;
}

int WPACKET_close(WPACKET* pkt) {
  // The outermost sub-packet is closed by WPACKET_finish only.
  if (pkt->subs == nullptr || pkt->subs->parent == nullptr) return 0;
  return intern_close(pkt, pkt->subs, true);
}

int WPACKET_finish(WPACKET* pkt) {
  // Refused while an inner sub-packet is open. After success subs is null and the writer takes no
  // more data.
  if (pkt->subs == nullptr || pkt->subs->parent != nullptr) return 0;
  return intern_close(pkt, pkt->subs, true);
}

int WPACKET_fill_lengths(WPACKET* pkt) {
  if (pkt->subs == nullptr) return 0;
  // Goes from the innermost outwards and leaves all of them open, so writing can continue
  // afterwards.
  for (WPACKET_SUB* sub = pkt->subs; sub != nullptr; sub = sub->parent)
    if (!intern_close(pkt, sub, false)) return 0;
  return 1;
}

// Needed when a message is given up half-way, since open inner records are heap blocks. After a
// successful finish there is nothing left to release.
void WPACKET_cleanup(WPACKET* pkt) {
  for (WPACKET_SUB* sub = pkt->subs; sub != nullptr;) {
    WPACKET_SUB* parent = sub->parent;
    if (sub != &pkt->outer) TSRL_free(sub);
    sub = parent;
  }
  pkt->subs = nullptr;
  free_spares(pkt);
}

int WPACKET_start_sub_packet_len(WPACKET* pkt, size_t lenbytes) {
  if (pkt->subs == nullptr) return 0;
  // End-first mode writes DER lengths on close, never a reserved prefix.
  if (lenbytes > 0 && pkt->endfirst) return 0;
  WPACKET_SUB* sub = take_sub(pkt);
  if (sub == nullptr) return 0;
  sub->parent = pkt->subs;
  pkt->subs = sub;
  // Set before the prefix is reserved, so the prefix bytes are left out of this sub-packet's
  // length.
  sub->pwritten = pkt->written + lenbytes;
  sub->lenbytes = lenbytes;
  if (lenbytes == 0) {
    sub->packet_len = 0;
    return 1;
  }
  // Kept as an offset, because growing the buffer can move it and make a pointer stale.
  sub->packet_len = pkt->written;
  return WPACKET_allocate_bytes(pkt, lenbytes, nullptr);
}

int WPACKET_start_sub_packet(WPACKET* pkt) { return WPACKET_start_sub_packet_len(pkt, 0); }

int WPACKET_start_quic_sub_packet_bound(WPACKET* pkt, size_t max_len) {
  // The prefix is sized for max_len: with 63 it is 1 byte, and closing fails if 64 bytes of
  // content were written.
  const size_t enclen = tsrl_quic_vlint_encode_len(max_len);
  if (enclen == 0 || !WPACKET_start_sub_packet_len(pkt, enclen)) return 0;
  pkt->subs->flags |= WPACKET_FLAGS_QUIC_VLINT;
  return 1;
}

int WPACKET_start_quic_sub_packet(WPACKET* pkt) {
  // Four bytes hold lengths up to 2^30 - 1, for content whose size is not known in advance.
  if (!WPACKET_start_sub_packet_len(pkt, 4)) return 0;
  pkt->subs->flags |= WPACKET_FLAGS_QUIC_VLINT;
  return 1;
}

// Makes room without advancing the counters. The returned pointer holds only until the buffer next
// grows, and is null for a counting writer.
int WPACKET_reserve_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes) {
  if (pkt->subs == nullptr || len == 0) return 0;
  // Subtracting avoids the overflow that written + len could cause; it relies on written never
  // exceeding maxsize.
  if (pkt->maxsize - pkt->written < len) return 0;
  if (pkt->buf != nullptr && pkt->buf->length - pkt->written < len) {
    // Doubling keeps the cost per byte amortised constant.
    const size_t reflen = len > pkt->buf->length ? len : pkt->buf->length;
    // Twice the larger of the two covers both the old bytes and the new: length 256 with 10 more
    // gives 512, with 1000 more gives 2000.
    size_t newlen = reflen > SIZE_MAX / 2 ? SIZE_MAX : reflen * 2;
    if (newlen < 256) newlen = 256;
    if (BUF_MEM_grow(pkt->buf, newlen) == 0) return 0;
  }
  if (allocbytes != nullptr) {
    *allocbytes = WPACKET_get_curr(pkt);
    // End-first data grows downwards, so the new region ends where the current one begins.
    if (pkt->endfirst && *allocbytes != nullptr) *allocbytes -= len;
  }
  return 1;
}

int WPACKET_sub_reserve_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes,
                              size_t lenbytes) {
  if (allocbytes == nullptr) return 0;
  if (pkt->endfirst && lenbytes > 0) return 0;
  if (len > SIZE_MAX - lenbytes) return 0;
  if (!WPACKET_reserve_bytes(pkt, lenbytes + len, allocbytes)) return 0;
  // Skips the future prefix, so the pointer matches where WPACKET_sub_allocate_bytes will put the
  // content for the same lengths.
  if (*allocbytes != nullptr) *allocbytes += lenbytes;
  return 1;
}

int WPACKET_allocate_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes) {
  if (!WPACKET_reserve_bytes(pkt, len, allocbytes)) return 0;
  // The only place where the counters go up, and only after the reservation succeeded.
  pkt->written += len;
  pkt->curr += len;
  return 1;
}

int WPACKET_sub_allocate_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes,
                               size_t lenbytes) {
  // The length depends only on the byte count, so the sub-packet can be closed before the caller
  // fills in the content.
  return WPACKET_start_sub_packet_len(pkt, lenbytes) &&
         WPACKET_allocate_bytes(pkt, len, allocbytes) && WPACKET_close(pkt);
}

int WPACKET_quic_sub_allocate_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes) {
  return WPACKET_start_quic_sub_packet_bound(pkt, len) &&
         WPACKET_allocate_bytes(pkt, len, allocbytes) && WPACKET_close(pkt);
}

int WPACKET_put_bytes(WPACKET* pkt, uint64_t val, size_t bytes) {
  if (bytes > 8 || bytes == 0) return 0;
  unsigned char* data;
  if (!WPACKET_allocate_bytes(pkt, bytes, &data)) return 0;
  // A counting writer has nowhere to store the value, so it does not test the fit.
  if (data != nullptr && !put_value(data, val, bytes)) return 0;
  return 1;
}

int WPACKET_set_max_size(WPACKET* pkt, size_t maxsize) {
  if (pkt->subs == nullptr) return 0;
  const WPACKET_SUB* outer = pkt->subs;
  while (outer->parent != nullptr) outer = outer->parent;
  // An outer prefix of 1 to 3 bytes fixes a ceiling: with 2 bytes, a maximum of 65538 is refused.
  if (outer->lenbytes >= 1 && outer->lenbytes <= 3 && maxmaxsize(outer->lenbytes) < maxsize)
    return 0;
  // Keeps written within maxsize, which the subtraction in WPACKET_reserve_bytes needs.
  if (maxsize < pkt->written) return 0;
  pkt->maxsize = maxsize;
  return 1;
}

int WPACKET_memset(WPACKET* pkt, int ch, size_t len) {
  // An empty write must succeed here, because reserving 0 bytes is an error.
  if (len == 0) return 1;
  unsigned char* dest;
  if (!WPACKET_allocate_bytes(pkt, len, &dest)) return 0;
  if (dest != nullptr) std::memset(dest, ch, len);
  return 1;
}

int WPACKET_memcpy(WPACKET* pkt, const void* src, size_t len) {
  if (len == 0) return 1;
  unsigned char* dest;
  if (!WPACKET_allocate_bytes(pkt, len, &dest)) return 0;
  if (dest != nullptr) std::memcpy(dest, src, len);
  return 1;
}

int WPACKET_sub_memcpy(WPACKET* pkt, const void* src, size_t len, size_t lenbytes) {
  return WPACKET_start_sub_packet_len(pkt, lenbytes) && WPACKET_memcpy(pkt, src, len) &&
         WPACKET_close(pkt);
}

int WPACKET_quic_write_vlint(WPACKET* pkt, uint64_t v) {
  const size_t enclen = tsrl_quic_vlint_encode_len(v);
  if (enclen == 0) return 0;
  unsigned char* b;
  if (!WPACKET_allocate_bytes(pkt, enclen, &b)) return 0;
  if (b != nullptr) tsrl_quic_vlint_encode(b, v);
  return 1;
}

int WPACKET_get_total_written(WPACKET* pkt, size_t* written) {
  if (written == nullptr) return 0;
  *written = pkt->written;
  return 1;
}

int WPACKET_get_length(WPACKET* pkt, size_t* len) {
  if (pkt->subs == nullptr || len == nullptr) return 0;
  *len = pkt->written - pkt->subs->pwritten;
  return 1;
}

unsigned char* WPACKET_get_curr(WPACKET* pkt) {
  unsigned char* buf = getbuf(pkt);
  if (buf == nullptr) return nullptr;
  // Points at the most recently written byte: after 3 bytes in a 100-byte buffer this is buf + 97.
  if (pkt->endfirst) return buf + pkt->maxsize - pkt->curr;
  return buf + pkt->curr;
}

int WPACKET_is_null_buf(WPACKET* pkt) { return pkt->buf == nullptr && pkt->staticbuf == nullptr; }
