// PKCS#1 v1.5 padding (RFC 8017 sections 7.2 and 9.2): block type 1 for signatures, type 2
// for encryption, the explicit-rejection decoder, the implicit-rejection decoder with its
// pseudo-random function, and the TLS premaster-secret check (RFC 5246 section 7.4.7.1).
#include <cstring>

#include "crypto/rsa/rsa_ct.h"
#include "internal/byte_order.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/hmac.h"
#include "tessrel/rand.h"

namespace ct = tsrl::rsa::ct;

// Writes and parses blocks made of 00, a type byte, padding, a 00 separator and the message. The
// encoders fill the output completely and return 1 or 0; the decoders return a message length or
// -1. The type 1 decoder stops at the first wrong byte, while the type 2 decoders gather their
// padding checks in a mask and pick the result without branching. On bad padding one of them
// reports an error, one substitutes output of tsrl_rsa_prf, and the TLS one substitutes random
// bytes.
extern "C" int RSA_padding_add_PKCS1_type_1(unsigned char* to, int tlen, const unsigned char* from,
                                            int flen) {
  if (flen > tlen - RSA_PKCS1_PADDING_SIZE)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  unsigned char* p = to;
  *p++ = 0;
  *p++ = 1;
  // At least 8 because of the size check above. With tlen 256 and flen 51 it is 202.
  int j = tlen - 3 - flen;
  std::memset(p, 0xff, static_cast<size_t>(j));
  p += j;
  *p++ = 0;
  if (flen > 0) std::memcpy(p, from, static_cast<size_t>(flen));
  return 1;
}

// Not constant time: it reads signatures, which are public.
extern "C" int RSA_padding_check_PKCS1_type_1(unsigned char* to, int tlen,
                                              const unsigned char* from, int flen, int num) {
  if (num < RSA_PKCS1_PADDING_SIZE) return -1;
  const unsigned char* p = from;
  // The leading 00 may be present or already stripped: for num 256, flen is 256 with it or 255
  // without it. Afterwards flen counts from the type byte in both cases.
  if (num == flen) {
    if (*p++ != 0x00) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_PADDING);
    flen--;
  }
  if (num != flen + 1 || *p++ != 0x01)
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
  int j = flen - 1;  // the bytes after the type byte
  int i = 0;
  for (; i < j; ++i, ++p) {
    if (*p == 0xff) continue;
    if (*p == 0x00) break;
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
  }
  // The scan ran to the end over FF bytes only, so there is no separator and p must not be read.
  if (i == j) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
  if (i < 8) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_BAD_PAD_BYTE_COUNT);
  ++p;         // the 00
  // With num 256 and a 51-byte message, j starts at 254, i stops at 202, and 254 - 203 leaves 51.
  j -= i + 1;  // the data
  if (j > tlen) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
  if (j > 0) std::memcpy(to, p, static_cast<size_t>(j));
  return j;
}

int tsrl_rsa_padding_add_PKCS1_type_2_ex(TSRL_LIB_CTX* libctx, unsigned char* to, int tlen,
                                         const unsigned char* from, int flen) {
  if (flen > tlen - RSA_PKCS1_PADDING_SIZE)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // A negative flen passes the check above and would make the padding longer than the output.
  if (flen < 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_LENGTH);
  unsigned char* p = to;
  *p++ = 0;
  *p++ = 2;
  int j = tlen - 3 - flen;
  if (RAND_bytes_ex(libctx, p, static_cast<size_t>(j), 0) <= 0) return 0;
  // A zero in the padding would be read as the separator and cut it short, so each zero byte is
  // drawn again until it is nonzero.
  for (int i = 0; i < j; ++i, ++p)
    while (*p == 0)
      if (RAND_bytes_ex(libctx, p, 1, 0) <= 0) return 0;
  *p++ = 0;
  if (flen > 0) std::memcpy(p, from, static_cast<size_t>(flen));
  return 1;
}

extern "C" int RSA_padding_add_PKCS1_type_2(unsigned char* to, int tlen, const unsigned char* from,
                                            int flen) {
  return tsrl_rsa_padding_add_PKCS1_type_2_ex(nullptr, to, tlen, from, flen);
}

extern "C" int RSA_padding_check_PKCS1_type_2(unsigned char* to, int tlen,
                                              const unsigned char* from, int flen, int num) {
  if (tlen <= 0 || flen <= 0) return -1;
  if (flen > num || num < RSA_PKCS1_PADDING_SIZE)
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_PKCS_DECODING_ERROR);
  auto* em = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(num)));
  if (em == nullptr) return -1;
  // Restores leading zeros that the input may lack, so the type byte is at index 1.
  ct::copy_right_aligned(em, num, from, flen);

  unsigned good = ct::is_zero(em[0]) & ct::eq(em[1], 2);
  unsigned found_zero = 0;
  int zero_index = 0;
  for (int i = 2; i < num; ++i) {
    unsigned equals0 = ct::is_zero(em[i]);
    // Keeps the index of the first zero only; later zeros belong to the message. The scan runs to
    // the end wherever that zero is.
    zero_index = ct::select_int(~found_zero & equals0, i, zero_index);
    found_zero |= equals0;
  }
  // At least 8 bytes of padding (RFC 8017 section 7.2.2 step 3).
  good &= ct::ge(zero_index, 2 + 8);
  // With num 256 and the separator at 204 this is 51. Without a separator zero_index stays 0,
  // which the distance check above has already rejected.
  int mlen = num - (zero_index + 1);
  good &= ct::ge(tlen, mlen);

  int max_mlen = num - RSA_PKCS1_PADDING_SIZE;
  // Moves the message to byte 11 by a secret distance. For num 256 and mlen 51 that is 245 - 51 =
  // 194, from index 205 to 11.
  ct::shift_left(em, RSA_PKCS1_PADDING_SIZE, num, max_mlen - mlen, max_mlen);
  int copy = tlen < max_mlen ? tlen : max_mlen;
  for (int i = 0; i < copy; ++i)
    to[i] = ct::select_8(good & ct::lt(i, mlen), em[i + RSA_PKCS1_PADDING_SIZE], to[i]);
  TSRL_clear_free(em, static_cast<size_t>(num));

  ERR_raise(ERR_LIB_RSA, RSA_R_PKCS_DECODING_ERROR);
  // The error is raised for good and bad blocks alike and then removed by mask, so no branch
  // depends on the padding.
  err_clear_last_constant_time(static_cast<int>(1 & good));
  return ct::select_int(good, mlen, -1);
}

int tsrl_rsa_prf(TSRL_LIB_CTX* ctx, unsigned char* to, int tlen, const char* label, int llen,
                 const unsigned char* kdk, uint16_t bitlen) {
  // The bit length is hashed into the output and has 16 bits, so at most 8191 bytes can be
  // requested.
  if (tlen * 8 != bitlen) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  EVP_MD* md = EVP_MD_fetch(ctx, "sha256", nullptr);
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  HMAC_CTX* hmac = HMAC_CTX_new();
  auto done = tsrl::scope_exit([&] {
    HMAC_CTX_free(hmac);
    EVP_MD_free(md);
  });
  // The key is set once here; the loop passes a null key to reuse it.
  if (hmac == nullptr || !HMAC_Init_ex(hmac, kdk, kRsaKdkLength, md, nullptr))
    return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  unsigned char be_bitlen[2];
  tsrl::bytes::store_be16(be_bitlen, bitlen);
  tsrl::Wiped<unsigned char, 32> block;
  for (int pos = 0, iter = 0; pos < tlen; pos += 32, ++iter) {
    unsigned char be_iter[2];
    tsrl::bytes::store_be16(be_iter, static_cast<uint16_t>(iter));
    unsigned int len = 0;
    // Each block restarts the MAC with the same key.
    if (!HMAC_Init_ex(hmac, nullptr, 0, nullptr, nullptr) || !HMAC_Update(hmac, be_iter, 2) ||
        !HMAC_Update(hmac, reinterpret_cast<const unsigned char*>(label),
                     static_cast<size_t>(llen)) ||
        !HMAC_Update(hmac, be_bitlen, 2) || !HMAC_Final(hmac, block, &len))
      return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
    // The block counter makes each 32-byte block differ, and the last one is cut. For tlen 70,
    // blocks 0 and 1 are used whole and block 2 gives 6 bytes.
    int n = tlen - pos < 32 ? tlen - pos : 32;
    std::memcpy(to + pos, block, static_cast<size_t>(n));
  }
  return 0;
}

// Implicit rejection: a malformed block yields a message derived from the key and the
// ciphertext instead of an error, so the outcome cannot be told apart (the Marvin attack).
int tsrl_rsa_padding_check_PKCS1_type_2(TSRL_LIB_CTX* ctx, unsigned char* to, int tlen,
                                        const unsigned char* from, int flen, int num,
                                        const unsigned char* kdk) {
  // The block is read in place without realignment, so it must already have the full width num,
  // leading zeros included.
  if (flen != num || tlen <= 0 || num <= 0) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  if (num < RSA_PKCS1_PADDING_SIZE) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  auto* synthetic = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(flen)));
  if (synthetic == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_MALLOC_FAILURE);
  auto* em = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(flen)));
  auto done = tsrl::scope_exit([&] {
    TSRL_clear_free(synthetic, static_cast<size_t>(flen));
    if (em != nullptr) TSRL_clear_free(em, static_cast<size_t>(flen));
  });
  if (em == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_MALLOC_FAILURE);
  tsrl::Wiped<unsigned char, 256> candidates;
  // Both values are derived before the padding is looked at, for good blocks too, so the work does
  // not depend on it. A flen of 256 gives 2048 bits; at 8192 the cast wraps to 0 and the length
  // check in tsrl_rsa_prf fails.
  if (tsrl_rsa_prf(ctx, synthetic, flen, "message", 7, kdk, static_cast<uint16_t>(flen * 8)) < 0 ||
      tsrl_rsa_prf(ctx, candidates, 256, "length", 6, kdk, 2048) < 0)
    return -1;

  // Exclusive upper bound for the synthetic length: with flen 256 it is 246, so lengths run from 0
  // to 245.
  unsigned max_sep_offset = ct::u(flen - 2 - 8) & 0xffff;
  unsigned len_mask = max_sep_offset;
  // The shifts copy the highest set bit into the bits below it, giving the smallest all-ones mask
  // that covers the bound: 246 becomes 255.
  len_mask |= len_mask >> 1;
  len_mask |= len_mask >> 2;
  len_mask |= len_mask >> 4;
  len_mask |= len_mask >> 8;
  int synthetic_length = 0;
  // Goes through the 128 two-byte candidates and keeps the last one below the bound. Stopping at a
  // match would make the time depend on the key-derived bytes. If none fits, the length stays 0.
  for (int i = 0; i < 256; i += 2) {
    unsigned c = tsrl::bytes::load_be16(candidates + i) & len_mask;
    synthetic_length =
        ct::select_int(tsrl::ct::lt_mask(c, max_sep_offset), static_cast<int>(c), synthetic_length);
  }

  unsigned good = ct::is_zero(from[0]) & ct::eq(from[1], 2);
  unsigned found_zero = 0;
  int zero_index = 0;
  for (int i = 2; i < flen; ++i) {
    unsigned equals0 = ct::is_zero(from[i]);
    zero_index = ct::select_int(~found_zero & equals0, i, zero_index);
    found_zero |= equals0;
  }
  good &= ct::ge(zero_index, 2 + 8);
  // For flen 256 the longest synthetic message starts at 256 - 245 = 11, the same lowest start as
  // a real one with 8 padding bytes.
  int msg_index = ct::select_int(good, zero_index + 1, flen - synthetic_length);

  // The chosen message, real or synthetic, moved to a fixed start without a secret index; it
  // never starts before byte 11.
  for (int i = 0; i < flen; ++i) em[i] = ct::select_8(good, from[i], synthetic[i]);
  int max_msg = flen - RSA_PKCS1_PADDING_SIZE;
  ct::shift_left(em, RSA_PKCS1_PADDING_SIZE, flen, msg_index - RSA_PKCS1_PADDING_SIZE, max_msg + 1);
  int mlen = flen - msg_index;
  // A message longer than tlen is cut to tlen instead of being reported, as an error here would
  // reveal something about the block.
  int out_len = ct::select_int(ct::lt(tlen, mlen), tlen, mlen);
  int copy = tlen < max_msg ? tlen : max_msg;
  for (int i = 0; i < copy; ++i)
    to[i] = ct::select_8(ct::lt(i, out_len), em[i + RSA_PKCS1_PADDING_SIZE], to[i]);
  return out_len;
}

int tsrl_rsa_padding_check_PKCS1_type_2_TLS(TSRL_LIB_CTX* ctx, unsigned char* to, size_t tlen,
                                            const unsigned char* from, size_t flen,
                                            int client_version, int alt_version) {
  constexpr size_t kPremaster = 48;
  if (tlen < kPremaster || flen < RSA_PKCS1_PADDING_SIZE + kPremaster)
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_PKCS_DECODING_ERROR);
  tsrl::Wiped<unsigned char, kPremaster> rand_premaster;
  // Drawn before the block is examined, so the cost and a failure of the draw are independent of
  // the padding.
  if (RAND_priv_bytes_ex(ctx, rand_premaster, kPremaster, 0) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  unsigned good = ct::is_zero(from[0]) & ct::eq(from[1], 2);
  // The secret has a fixed length, so the separator has one allowed place. With flen 256, bytes 2
  // to 206 must be nonzero, byte 207 zero, and the secret starts at 208.
  for (size_t i = 2; i < flen - kPremaster - 1; ++i) good &= ~ct::is_zero(from[i]);
  good &= ct::is_zero(from[flen - 1 - kPremaster]);
  const unsigned char* msg = from + flen - kPremaster;
  // The first two bytes of the secret carry the version, high byte first: 0x0303 must appear as 03
  // 03.
  unsigned version_good = ct::eq(msg[0], ct::u(client_version >> 8) & 0xff) &
                          ct::eq(msg[1], ct::u(client_version) & 0xff);
  // A second version is accepted only if the caller gives a positive one; branching on it is fine
  // because it does not come from the decrypted block.
  if (alt_version > 0) {
    version_good |=
        ct::eq(msg[0], ct::u(alt_version >> 8) & 0xff) & ct::eq(msg[1], ct::u(alt_version) & 0xff);
  }
  good &= version_good;
  // Good and bad blocks both give 48 bytes and the same return value, so the caller cannot tell
  // from it that the random secret was used.
  for (size_t i = 0; i < kPremaster; ++i) to[i] = ct::select_8(good, msg[i], rand_premaster[i]);
  return static_cast<int>(kPremaster);
}
