// SHA-3, SHAKE and Keccak on the sponge (FIPS 202 sections 4 to 6): set-up, absorb, a one-call
// finish and an incremental squeeze.
#include "internal/sha3.h"

#include <cstring>

namespace {

using namespace tsrl::sha3;

// The last block: the pad byte after the data, zeros, and 0x80 ORed into the rate's last byte
// (the same byte when one byte is left: 0x86 for SHA-3, 0x9f for SHAKE).
void pad_and_absorb(KECCAK1600_CTX* ctx) {
  size_t r = ctx->rate;
  std::memset(ctx->block + ctx->held, 0, r - ctx->held);
  ctx->block[ctx->held] = ctx->pad_byte;
  ctx->block[r - 1] |= 0x80;
  (void)keccak1600_absorb(ctx->lanes, ctx->block, r, r);
}

// A rate of 0 (800 to 803 security bits) would absorb nothing and never advance: refused with
// the rates above 168.
int setup(KECCAK1600_CTX* ctx, unsigned char pad, size_t bits, size_t outbits) {
  size_t rate = (1600 - 2 * bits) / 8;
  if (rate > kMaxRate || rate == 0) return 0;
  std::memset(ctx->lanes, 0, sizeof(ctx->lanes));
  ctx->pad_byte = pad;
  ctx->phase = kPhaseInitial;
  ctx->held = 0;
  ctx->rate = static_cast<uint32_t>(rate);
  ctx->out_len = static_cast<uint32_t>(outbits / 8);
  return 1;
}

}  // namespace

extern "C" {

void tsrl_sha3_reset(KECCAK1600_CTX* ctx) {
  std::memset(ctx->lanes, 0, sizeof(ctx->lanes));
  ctx->phase = kPhaseInitial;
  ctx->held = 0;
}

int tsrl_sha3_init(KECCAK1600_CTX* ctx, unsigned char pad, size_t bits) {
  return setup(ctx, pad, bits, bits);
}

int tsrl_keccak_init(KECCAK1600_CTX* ctx, unsigned char pad, size_t bits, size_t outbits) {
  return setup(ctx, pad, bits, outbits);
}

int tsrl_sha3_update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  if (len == 0) return 1;
  if (ctx->phase == kPhaseFinished || ctx->phase == kPhaseSqueezing) return 0;
  auto in = static_cast<const unsigned char*>(data);
  size_t r = ctx->rate;
  if (ctx->held != 0) {
    size_t room = r - ctx->held;
    if (len < room) {
      std::memcpy(ctx->block + ctx->held, in, len);
      ctx->held += static_cast<uint32_t>(len);
      return 1;
    }
    std::memcpy(ctx->block + ctx->held, in, room);
    (void)keccak1600_absorb(ctx->lanes, ctx->block, r, r);
    ctx->held = 0;
    in += room;
    len -= room;
  }
  if (len >= r) {
    size_t rest = keccak1600_absorb(ctx->lanes, in, len, r);
    in += len - rest;
    len = rest;
  }
  std::memcpy(ctx->block, in, len);
  ctx->held = static_cast<uint32_t>(len);
  return 1;
}

int tsrl_sha3_final(KECCAK1600_CTX* ctx, unsigned char* out, size_t outlen) {
  if (outlen == 0) return 1;
  if (ctx->phase == kPhaseFinished || ctx->phase == kPhaseSqueezing) return 0;
  pad_and_absorb(ctx);
  ctx->phase = kPhaseFinished;
  keccak1600_squeeze(ctx->lanes, out, outlen, ctx->rate, 0);
  return 1;
}

int tsrl_sha3_squeeze(KECCAK1600_CTX* ctx, unsigned char* out, size_t outlen) {
  if (outlen == 0) return 1;
  if (ctx->phase == kPhaseFinished) return 0;
  size_t r = ctx->rate;
  int next = 1;
  if (ctx->phase != kPhaseSqueezing) {
    pad_and_absorb(ctx);
    ctx->phase = kPhaseSqueezing;
    ctx->held = 0;
    next = 0;  // the padded block's permutation has run: its output is ready
  }
  if (ctx->held != 0) {
    size_t n = outlen < ctx->held ? outlen : ctx->held;
    std::memcpy(out, ctx->block + r - ctx->held, n);
    ctx->held -= static_cast<uint32_t>(n);
    out += n;
    outlen -= n;
  }
  if (outlen >= r) {
    size_t whole = outlen - outlen % r;
    keccak1600_squeeze(ctx->lanes, out, whole, r, next);
    next = 1;
    out += whole;
    outlen -= whole;
  }
  if (outlen != 0) {
    keccak1600_squeeze(ctx->lanes, ctx->block, r, r, next);
    std::memcpy(out, ctx->block, outlen);
    ctx->held = static_cast<uint32_t>(r - outlen);
  }
  return 1;
}

}  // extern "C"
