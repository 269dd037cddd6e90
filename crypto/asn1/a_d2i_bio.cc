// Reading exactly one DER or BER object from a stream, and writing an encoding to one.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/der_header.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

constexpr size_t kFirstChunk = 16384;
constexpr size_t kChunkLimit = (size_t{1} << 30) - 1;

// A stream holds BER: the indefinite form, and long-form lengths of up to 8 octets.
constexpr TsrlDerHeaderRules kStreamHeader = {8, true};

// Whether the n octets at p hold all of a header. A malformed one counts as whole: reading on
// cannot mend it, and the header reader reports it.
bool header_complete(const unsigned char* p, size_t n) {
  PACKET pkt;
  TsrlDerHeader header;
  return PACKET_buf_init(&pkt, p, n) == 0 ||
         tsrl_der_read_header(&pkt, kStreamHeader, &header) != TsrlDerRead::kShort;
}

}  // namespace

// Reads one object, and only that object: header octets are read as they are needed and the
// content in exact chunks, so whatever follows the object stays in the stream for the next read.
int asn1_d2i_read_bio(BIO* in, BUF_MEM** pb) {
  BUF_MEM* b = BUF_MEM_new();
  if (b == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_BUF_LIB);
  ERR_set_mark();
  bool done = false;
  auto finish = tsrl::scope_exit([&] {
    ERR_clear_last_mark();
    if (!done) BUF_MEM_free(b);
  });
  size_t len = 0;  // octets buffered, all of them accounted for between objects' parts
  uint32_t eos = 0;
  // Appends exactly want octets from the stream; false at the end of the stream or on error.
  auto read_exact = [&](size_t want, int* last) {
    if (want > SIZE_MAX - len || !BUF_MEM_grow_clean(b, len + want))
      return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_BUF_LIB);
    while (want > 0) {
      const int i = BIO_read(in, b->data + len, static_cast<int>(want));
      *last = i;
      if (i <= 0) return false;
      len += static_cast<size_t>(i);
      want -= static_cast<size_t>(i);
    }
    return true;
  };
  for (;;) {
    // The next header, one octet at a time until it is complete.
    const size_t start = len;
    bool whole = false;
    while (!(whole =
                 header_complete(reinterpret_cast<unsigned char*>(b->data) + start, len - start))) {
      int last = 0;
      if (!read_exact(1, &last)) {
        b->length = len;
        if (len == start) {
          // Nothing of this header: a failed read is missing data, the end of the stream ends it.
          if (last < 0) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_NOT_ENOUGH_DATA);
          return -1;
        }
        break;  // a partial header: the header reader reports it
      }
    }
    b->length = len;
    const unsigned char* p = reinterpret_cast<unsigned char*>(b->data) + start;
    const unsigned char* q = p;
    long slen;
    int tag, xclass;
    const int inf = ASN1_get_object(&q, &slen, &tag, &xclass, static_cast<long>(len - start));
    if (inf & 0x80) {
      // Content not yet read is no error; anything else in the header is.
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_REASON(e) != ASN1_R_TOO_LONG) return -1;
      ERR_pop_to_mark();
      ERR_set_mark();
    }
    if (!whole) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG);
    if (inf & 1) {
      if (eos == UINT32_MAX) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG);
      ++eos;
    } else if (eos > 0 && slen == 0 && tag == V_ASN1_EOC) {
      if (--eos == 0) break;
    } else {
      if (slen < 0 || static_cast<unsigned long>(slen) > static_cast<unsigned long>(INT_MAX) ||
          static_cast<size_t>(slen) > SIZE_MAX - len)
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_TOO_LONG);
      size_t want = static_cast<size_t>(slen);
      size_t chunk_max = kFirstChunk;
      while (want > 0) {
        const size_t chunk = want < chunk_max ? want : chunk_max;
        int last = 0;
        if (!read_exact(chunk, &last)) {
          b->length = len;
          if (last <= 0) ERR_raise(ERR_LIB_ASN1, ASN1_R_NOT_ENOUGH_DATA);
          return -1;
        }
        want -= chunk;
        if (chunk_max < kChunkLimit) chunk_max *= 2;
      }
      if (eos == 0) break;
    }
  }
  if (len > static_cast<size_t>(INT_MAX)) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_TOO_LONG);
  b->length = len;
  *pb = b;
  done = true;
  return static_cast<int>(len);
}

extern "C" void* ASN1_d2i_bio(void* (*xnew)(void), d2i_of_void* d2i, BIO* in, void** x) {
  (void)xnew;
  BUF_MEM* b = nullptr;
  const int len = asn1_d2i_read_bio(in, &b);
  if (len < 0) return nullptr;
  const unsigned char* p = reinterpret_cast<unsigned char*>(b->data);
  void* ret = tsrl::bridge::call(d2i, x, &p, static_cast<long>(len));
  BUF_MEM_free(b);
  return ret;
}

extern "C" void* ASN1_item_d2i_bio_ex(const ASN1_ITEM* it, BIO* in, void* x, TSRL_LIB_CTX* libctx,
                                      const char* propq) {
  if (in == nullptr) return nullptr;
  BUF_MEM* b = nullptr;
  const int len = asn1_d2i_read_bio(in, &b);
  if (len < 0) return nullptr;
  const unsigned char* p = reinterpret_cast<unsigned char*>(b->data);
  void* ret = ASN1_item_d2i_ex(static_cast<ASN1_VALUE**>(x), &p, len, it, libctx, propq);
  BUF_MEM_free(b);
  return ret;
}

extern "C" void* ASN1_item_d2i_bio(const ASN1_ITEM* it, BIO* in, void* x) {
  return ASN1_item_d2i_bio_ex(it, in, x, nullptr, nullptr);
}

// Writes all of buf, as many calls as the stream needs.
int tsrl_asn1_write_all(BIO* out, const unsigned char* buf, int n) {
  int j = 0;
  for (;;) {
    const int i = BIO_write(out, buf + j, n);
    if (i == n) return 1;
    if (i <= 0) return 0;
    j += i;
    n -= i;
  }
}

extern "C" int ASN1_i2d_bio(i2d_of_void* i2d, BIO* out, const void* x) {
  const int n = tsrl::bridge::call(i2d, x, static_cast<unsigned char**>(nullptr));
  if (n <= 0) return 0;
  auto* b = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(n)));
  if (b == nullptr) return 0;
  unsigned char* p = b;
  tsrl::bridge::call(i2d, x, &p);
  const int ret = tsrl_asn1_write_all(out, b, n);
  TSRL_free(b);
  return ret;
}

extern "C" int ASN1_item_i2d_bio(const ASN1_ITEM* it, BIO* out, const void* x) {
  unsigned char* b = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(x), &b, it);
  if (n < 0 || b == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  const int ret = tsrl_asn1_write_all(out, b, n);
  TSRL_free(b);
  return ret;
}

extern "C" BIO* ASN1_item_i2d_mem_bio(const ASN1_ITEM* it, const ASN1_VALUE* val) {
  if (it == nullptr || val == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  BIO* res = BIO_new(BIO_s_mem());
  if (res == nullptr) return nullptr;
  if (ASN1_item_i2d_bio(it, res, val) <= 0) {
    BIO_free(res);
    return nullptr;
  }
  return res;
}
