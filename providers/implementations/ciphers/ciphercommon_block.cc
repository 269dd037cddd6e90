// The update and final of the ECB and CBC provider ciphers: a partial block kept between calls,
// PKCS#7 padding, the last block held back while decrypting, and the TLS record form (one
// record per update, padded for encryption, unpadded in constant time after decryption).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphercommon.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/tls_pad.h"
#include "tessrel/proverr.h"

namespace {

constexpr unsigned int kSsl3Version = 0x0300;
constexpr unsigned int kTls1Version = 0x0301;
constexpr unsigned int kTls11Version = 0x0302;
constexpr unsigned int kTls12Version = 0x0303;
constexpr unsigned int kDtls1Version = 0xFEFF;
constexpr unsigned int kDtls12Version = 0xFEFD;
constexpr unsigned int kDtls1BadVersion = 0x0100;

// TLS padding: n bytes of n - 1 (SSL 3.0: n - 1 zero bytes, then n - 1).
int tls_pad_record(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* inl, size_t outsize) {
  const size_t padnum = ctx->blocksize - (*inl % ctx->blocksize);
  if (outsize < *inl + padnum || padnum > 256) return 0;
  const unsigned char padval = static_cast<unsigned char>(padnum - 1);
  if (ctx->tlsversion == kSsl3Version) {
    std::memset(out + *inl, 0, padnum - 1);
    out[*inl + padnum - 1] = padval;
  } else {
    std::memset(out + *inl, padval, padnum);
  }
  *inl += padnum;
  return 1;
}

int block_update_tls(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize,
                     const unsigned char* in, size_t inl) {
  if (in == nullptr || in != out || outsize < inl || !ctx->pad)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  if (ctx->enc && !tls_pad_record(ctx, out, &inl, outsize))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  if (inl % ctx->blocksize != 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  if (!ctx->hw->cipher(ctx, out, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  tsrl_cipher_generic_reset_ctx(ctx);
  ctx->tlsmac = nullptr;
  *outl = inl;
  if (!ctx->enc &&
      !tsrl_cipher_tlsunpadblock(ctx->libctx, ctx->tlsversion, out, outl, ctx->blocksize,
                                 &ctx->tlsmac, &ctx->alloced, ctx->tlsmacsize, 0))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  return 1;
}

}  // namespace

size_t tsrl_cipher_fillblock(unsigned char* buf, size_t* buflen, size_t blocksize,
                             const unsigned char** in, size_t* inlen) {
  const size_t blockmask = ~(blocksize - 1);
  size_t bufremain = blocksize - *buflen;
  if (*inlen < bufremain) bufremain = *inlen;
  std::memcpy(buf + *buflen, *in, bufremain);
  *in += bufremain;
  *inlen -= bufremain;
  *buflen += bufremain;
  return *inlen & blockmask;
}

int tsrl_cipher_trailingdata(unsigned char* buf, size_t* buflen, size_t blocksize,
                             const unsigned char** in, size_t* inlen) {
  if (*inlen == 0) return 1;
  if (*buflen + *inlen > blocksize) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  std::memcpy(buf + *buflen, *in, *inlen);
  *buflen += *inlen;
  *inlen = 0;
  return 1;
}

void tsrl_cipher_padblock(unsigned char* buf, size_t* buflen, size_t blocksize) {
  const unsigned char pad = static_cast<unsigned char>(blocksize - *buflen);
  for (size_t i = *buflen; i < blocksize; ++i) buf[i] = pad;
}

// PKCS#7: the last byte p (1 to the block size) and the p bytes it covers must all hold p. The
// check runs over the whole block with masks, so its time does not depend on the plaintext.
int tsrl_cipher_unpadblock(unsigned char* buf, size_t* buflen, size_t blocksize) {
  using tsrl::ct::eq_mask;
  using tsrl::ct::ge_mask;
  if (*buflen != blocksize) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  const size_t pad = buf[blocksize - 1];
  size_t good = ~eq_mask<size_t>(pad, 0) & ge_mask<size_t>(blocksize, pad);
  for (size_t i = 0; i < blocksize; ++i) {
    const size_t covered = ge_mask<size_t>(pad, i + 1);  // byte blocksize-1-i is padding
    good &= ~(covered & ~eq_mask<size_t>(buf[blocksize - 1 - i], pad));
  }
  if (tsrl::ct::value_barrier(good) == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_DECRYPT);
  *buflen = blocksize - pad;
  return 1;
}

int tsrl_cipher_tlsunpadblock(TSRL_LIB_CTX* libctx, unsigned int tlsversion, unsigned char* buf,
                              size_t* buflen, size_t blocksize, unsigned char** mac, int* alloced,
                              size_t macsize, int aead) {
  switch (tlsversion) {
    case kSsl3Version:
      return tsrl_ssl3_cbc_unpad_and_mac(buflen, *buflen, buf, mac, alloced, blocksize, macsize,
                                         libctx);
    case kTls11Version:
    case kTls12Version:
    case kDtls1Version:
    case kDtls12Version:
    case kDtls1BadVersion:
      // The explicit IV: a record without a whole one is refused, not underflowed.
      if (*buflen < blocksize) return 0;
      buf += blocksize;
      *buflen -= blocksize;
      [[fallthrough]];
    case kTls1Version:
      return tsrl_tls_cbc_unpad_and_mac(buflen, *buflen, buf, mac, alloced, blocksize, macsize,
                                        aead, libctx);
    default:
      return 0;
  }
}

namespace {

// The update with buffering, the TLS record form and the error cases: everything but whole
// blocks passed straight through.
[[gnu::noinline]] int block_update_buffered(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                                            size_t outsize, const unsigned char* in, size_t inl) {
  const size_t blksz = ctx->blocksize;
  if (!ctx->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (ctx->tlsversion > 0) return block_update_tls(ctx, out, outl, outsize, in, inl);
  if (ctx->bufsz == 0 && (inl & (blksz - 1)) == 0 && inl > 0 && (ctx->enc || !ctx->pad) &&
      outsize < inl)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);

  size_t outlint = 0;
  size_t nextblocks;
  if (ctx->bufsz != 0)
    nextblocks = tsrl_cipher_fillblock(ctx->partial_block, &ctx->bufsz, blksz, &in, &inl);
  else
    nextblocks = inl & ~(blksz - 1);

  // A full buffered block goes out unless it may be the last one of a padded decryption.
  if (ctx->bufsz == blksz && (ctx->enc || inl > 0 || !ctx->pad)) {
    if (outsize < blksz) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    if (!ctx->hw->cipher(ctx, out, ctx->partial_block, blksz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
    ctx->bufsz = 0;
    outlint = blksz;
    out += blksz;
  }
  if (nextblocks > 0) {
    if (!ctx->enc && ctx->pad && nextblocks == inl) nextblocks -= blksz;
    outlint += nextblocks;
    if (outsize < outlint) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  }
  if (nextblocks > 0) {
    if (!ctx->hw->cipher(ctx, out, in, nextblocks))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
    in += nextblocks;
    inl -= nextblocks;
  }
  if (inl != 0 && !tsrl_cipher_trailingdata(ctx->partial_block, &ctx->bufsz, blksz, &in, &inl))
    return 0;
  *outl = outlint;
  return 1;
}

[[gnu::noinline, gnu::cold]] int cipher_failed() {
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
}

}  // namespace

int tsrl_cipher_generic_block_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                                     const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  // Whole blocks with nothing buffered and no last block to hold back go straight through; the
  // rest takes the buffered path out of line, so that this one saves few registers.
  if (ctx->key_set && ctx->tlsversion == 0 && ctx->bufsz == 0 &&
      (inl & (ctx->blocksize - 1)) == 0 && inl > 0 && (ctx->enc || !ctx->pad) && outsize >= inl) {
    if (!ctx->hw->cipher(ctx, out, in, inl)) return cipher_failed();
    *outl = inl;
    return 1;
  }
  return block_update_buffered(ctx, out, outl, outsize, in, inl);
}

namespace {

[[gnu::noinline]] int block_final_full(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                                       size_t outsize) {
  if (!tsrl_prov_is_running()) return 0;
  const size_t blksz = ctx->blocksize;
  if (!ctx->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (ctx->tlsversion > 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);

  if (ctx->enc) {
    if (ctx->pad) {
      tsrl_cipher_padblock(ctx->partial_block, &ctx->bufsz, blksz);
    } else if (ctx->bufsz == 0) {
      *outl = 0;
      return 1;
    } else if (ctx->bufsz != blksz) {
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
    }
    if (outsize < blksz) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    if (!ctx->hw->cipher(ctx, out, ctx->partial_block, blksz))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
    ctx->bufsz = 0;
    *outl = blksz;
    return 1;
  }

  if (ctx->bufsz != blksz) {
    if (ctx->bufsz == 0 && !ctx->pad) {
      *outl = 0;
      return 1;
    }
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
  }
  if (!ctx->hw->cipher(ctx, ctx->partial_block, ctx->partial_block, blksz))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  if (ctx->pad && !tsrl_cipher_unpadblock(ctx->partial_block, &ctx->bufsz, blksz)) return 0;
  if (outsize < ctx->bufsz) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  std::memcpy(out, ctx->partial_block, ctx->bufsz);
  *outl = ctx->bufsz;
  ctx->bufsz = 0;
  return 1;
}

}  // namespace

int tsrl_cipher_generic_block_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  // An encryption without padding and nothing buffered ends with nothing to write. The running
  // check ends each path, so that nothing is saved around the call.
  if (ctx->key_set && ctx->tlsversion == 0 && ctx->enc && !ctx->pad && ctx->bufsz == 0) {
    *outl = 0;
    return tsrl_prov_is_running();
  }
  return block_final_full(ctx, out, outl, outsize);
}
