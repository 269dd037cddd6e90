// Poly1305 message interface: key set-up with the choice of routine set, buffering of a partial
// block, and the tag.
#include "internal/poly1305.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/cpucap.h"
#include "tessrel/crypto.h"

namespace {

struct Funcs {
  poly1305_blocks_f blocks;
  poly1305_emit_f emit;
};

}  // namespace

size_t Poly1305_ctx_size() { return sizeof(POLY1305); }

namespace tsrl::poly1305 {

Set chosen_set(uint32_t caps) {
  // With 32-bit integer products (the target) the double-precision set is the faster and the
  // floating-point flag chooses it. Where the integer set multiplies 64-bit limbs into 128 bits
  // (the x86-64 host) it is the faster one (by 1.6 at 16 KiB) and the flag leaves it chosen; the
  // double-precision set stays selectable there through init_set.
  if ((caps & kPpcCapFpu) != 0 && !kWideIntegerSet) return Set::kFloatingPoint;
  return Set::kInteger;
}

void init_set(void* state, const unsigned char key[32], void* func, Set set) {
  Funcs f;
  if (set == Set::kFloatingPoint) {
    poly1305_init_fpu(state, key);
    f = {poly1305_blocks_fpu, poly1305_emit_fpu};
  } else {
    poly1305_init_int(state, key);
    f = {poly1305_blocks, poly1305_emit};
  }
  std::memcpy(func, &f, sizeof(f));
}

}  // namespace tsrl::poly1305

int poly1305_init(void* state, const unsigned char key[32], void* func) {
  tsrl::poly1305::init_set(state, key, func, tsrl::poly1305::chosen_set(tsrl::ppccap()));
  return 1;
}

void Poly1305_Init(POLY1305* ctx, const unsigned char key[32]) {
  for (int i = 0; i < 4; ++i) ctx->nonce[i] = tsrl::bytes::load_le32(key + 16 + 4 * i);
  poly1305_init(ctx->opaque, key, &ctx->func);
  ctx->num = 0;
}

void Poly1305_Update(POLY1305* ctx, const unsigned char* in, size_t len) {
  if (len == 0) return;  // in may be null then
  if (ctx->num != 0) {
    const size_t room = POLY1305_BLOCK_SIZE - ctx->num;
    if (len < room) {
      std::memcpy(ctx->data + ctx->num, in, len);
      ctx->num += len;
      return;
    }
    std::memcpy(ctx->data + ctx->num, in, room);
    ctx->func.blocks(ctx->opaque, ctx->data, POLY1305_BLOCK_SIZE, 1);
    in += room;
    len -= room;
  }
  const size_t rem = len % POLY1305_BLOCK_SIZE;
  if (len >= POLY1305_BLOCK_SIZE) ctx->func.blocks(ctx->opaque, in, len - rem, 1);
  if (rem != 0) std::memcpy(ctx->data, in + (len - rem), rem);
  ctx->num = rem;
}

void Poly1305_Final(POLY1305* ctx, unsigned char mac[16]) {
  if (const size_t num = ctx->num; num != 0) {
    ctx->data[num] = 1;
    std::memset(ctx->data + num + 1, 0, POLY1305_BLOCK_SIZE - num - 1);
    ctx->func.blocks(ctx->opaque, ctx->data, POLY1305_BLOCK_SIZE, 0);
  }
  ctx->func.emit(ctx->opaque, mac, ctx->nonce);
  TESSREL_cleanse(ctx, sizeof(*ctx));
}
