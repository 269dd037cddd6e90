// MDC-2 over DES: each 8-byte block is encrypted under both halves of the state, and the right
// halves of the two results are exchanged between the chains.
#include "tessrel/mdc2.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/oneshot_buf.h"
#include "tessrel/crypto.h"

namespace {

void mdc2_body(MDC2_CTX* c, const unsigned char* in, size_t len) {
  DES_key_schedule k;
  for (size_t i = 0; i < len; i += 8) {
    const uint32_t t0 = tsrl::bytes::load_le32(in + i), t1 = tsrl::bytes::load_le32(in + i + 4);
    DES_LONG d[2] = {t0, t1}, dd[2] = {t0, t1};
    c->h[0] = static_cast<unsigned char>((c->h[0] & 0x9f) | 0x40);
    c->hh[0] = static_cast<unsigned char>((c->hh[0] & 0x9f) | 0x20);
    DES_set_odd_parity(&c->h);
    DES_set_key_unchecked(&c->h, &k);
    DES_encrypt1(d, &k, DES_ENCRYPT);
    DES_set_odd_parity(&c->hh);
    DES_set_key_unchecked(&c->hh, &k);
    DES_encrypt1(dd, &k, DES_ENCRYPT);
    tsrl::bytes::store_le32(c->h, t0 ^ d[0]);
    tsrl::bytes::store_le32(c->h + 4, t1 ^ dd[1]);
    tsrl::bytes::store_le32(c->hh, t0 ^ dd[0]);
    tsrl::bytes::store_le32(c->hh + 4, t1 ^ d[1]);
  }
  TESSREL_cleanse(&k, sizeof(k));
}

}  // namespace

extern "C" {

int MDC2_Init(MDC2_CTX* c) {
  c->num = 0;
  c->pad_type = 1;
  std::memset(c->h, 0x52, sizeof(c->h));
  std::memset(c->hh, 0x25, sizeof(c->hh));
  return 1;
}

int MDC2_Update(MDC2_CTX* c, const unsigned char* in, size_t len) {
  if (c->num != 0) {
    const size_t room = MDC2_BLOCK - c->num;
    if (len < room) {
      std::memcpy(c->data + c->num, in, len);
      c->num += static_cast<unsigned int>(len);
      return 1;
    }
    std::memcpy(c->data + c->num, in, room);
    c->num = 0;
    len -= room;
    in += room;
    mdc2_body(c, c->data, MDC2_BLOCK);
  }
  const size_t whole = len & ~static_cast<size_t>(MDC2_BLOCK - 1);
  if (whole > 0) mdc2_body(c, in, whole);
  const size_t rest = len - whole;
  if (rest > 0) {
    std::memcpy(c->data, in + whole, rest);
    c->num = static_cast<unsigned int>(rest);
  }
  return 1;
}

int MDC2_Final(unsigned char* md, MDC2_CTX* c) {
  unsigned int i = c->num;
  if (i > 0 || c->pad_type == 2) {
    if (c->pad_type == 2) c->data[i++] = 0x80;
    std::memset(c->data + i, 0, MDC2_BLOCK - i);
    mdc2_body(c, c->data, MDC2_BLOCK);
  }
  std::memcpy(md, c->h, MDC2_BLOCK);
  std::memcpy(md + MDC2_BLOCK, c->hh, MDC2_BLOCK);
  return 1;
}

unsigned char* MDC2(const unsigned char* d, size_t n, unsigned char* md) {
  // Without an output buffer the result goes to the calling task's own buffer, so that other
  // tasks of the opener cannot overwrite it.
  return tsrl::oneshot_digest<MDC2_CTX>(tsrl::OneShot::kMdc2, MDC2_Init, MDC2_Update, MDC2_Final, d,
                                        n, md);
}

}  // extern "C"
