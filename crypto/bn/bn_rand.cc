// Random numbers of a given length with top and bottom bit conditions, and uniform draws below a
// range.
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"

namespace {

enum class Mode { kPublic = 0, kTesting = 1, kPrivate = 2 };

// Draws from the library context's public or private generator; tests may put another source in
// its place.
int library_generator(TSRL_LIB_CTX* libctx, unsigned char* buf, size_t len, unsigned int strength,
                      int priv) {
  return priv ? RAND_priv_bytes_ex(libctx, buf, len, strength)
              : RAND_bytes_ex(libctx, buf, len, strength);
}

TSRL_OPENER_STATIC(tsrl_bn_rand_source_fn, g_rand_source, &library_generator);

int draw(Mode mode, unsigned char* buf, size_t len, unsigned int strength, TSRL_LIB_CTX* libctx) {
  const int priv = mode == Mode::kPublic ? 0 : 1;
  return (*g_rand_source)(libctx, buf, len, strength, priv);
}

// Reads a big-endian draw at its full width: every byte goes into place whatever its value, so
// the number of leading zero bytes of a private draw does not show (a bin2bn would skip them).
int load_draw(BIGNUM* rnd, const unsigned char* buf, int bytes) {
  constexpr int kWordBytes = static_cast<int>(sizeof(BN_ULONG));
  const int words = (bytes + kWordBytes - 1) / kWordBytes;
  if (bn_wexpand(rnd, words) == nullptr) return 0;
  for (int i = 0; i < words; ++i) rnd->d[i] = 0;
  for (int j = 0; j < bytes; ++j) {
    const int k = bytes - 1 - j;  // byte index from the least significant end
    rnd->d[k / kWordBytes] |= static_cast<BN_ULONG>(buf[j]) << (8 * (k % kWordBytes));
  }
  rnd->top = words;
  rnd->neg = 0;
  bn_correct_top(rnd);
  return 1;
}

int bnrand(Mode mode, BIGNUM* rnd, int bits, int top, int bottom, unsigned int strength,
           BN_CTX* ctx) {
  // There must be a number to write the draw to.
  if (rnd == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (bits == 0) {
    if (top != BN_RAND_TOP_ANY || bottom != BN_RAND_BOTTOM_ANY)
      return TSRL_FAIL(0, ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
    BN_zero(rnd);
    return 1;
  }
  if (top < -1) top = -1;
  if (top > 1) top = 1;
  if (bits < 0 || (bits == 1 && top > 0)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  // More bits than a number can hold are refused before (bits + 7) could overflow.
  if (bits > tsrl::bn::kMaxWords * tsrl::bn::kBits)
    return TSRL_FAIL(0, ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG);

  const int bytes = (bits + 7) / 8;
  const int bit = (bits - 1) % 8;
  const auto mask = static_cast<unsigned char>(0xff << (bit + 1));
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(bytes)));
  if (buf == nullptr) return 0;
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(buf, static_cast<size_t>(bytes)); });
  TSRL_LIB_CTX* libctx = ctx != nullptr ? tsrl_bn_get_libctx(ctx) : nullptr;

  if (draw(mode, buf, static_cast<size_t>(bytes), strength, libctx) <= 0) return 0;
  if (mode == Mode::kTesting) {
    // Runs of equal, all-zero and all-one bytes exercise carries and normalisation.
    for (int i = 0; i < bytes; ++i) {
      unsigned char c;
      if (draw(Mode::kPublic, &c, 1, strength, libctx) <= 0) return 0;
      if (c >= 128 && i > 0)
        buf[i] = buf[i - 1];
      else if (c < 42)
        buf[i] = 0;
      else if (c < 84)
        buf[i] = 0xff;
    }
  }
  if (top >= 0) {
    if (top == 0) {
      buf[0] |= static_cast<unsigned char>(1u << bit);
    } else if (bit > 0) {
      buf[0] |= static_cast<unsigned char>(3u << (bit - 1));
    } else {
      buf[0] = 1;
      buf[1] |= 0x80;
    }
  }
  // Clear the bits above the top bit.
  buf[0] &= static_cast<unsigned char>(~mask);
  if (bottom) buf[bytes - 1] |= 1;
  return load_draw(rnd, buf, bytes);
}

int bnrand_range(Mode mode, BIGNUM* r, const BIGNUM* range, unsigned int strength, BN_CTX* ctx) {
  if (r == nullptr || range == nullptr)
    return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (range->neg || BN_is_zero(range)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INVALID_RANGE);
  const int n = BN_num_bits(range);
  if (n == 1) {
    BN_zero(r);
    return 1;
  }
  int count = 100;
  if (!BN_is_bit_set(range, n - 2) && !BN_is_bit_set(range, n - 3)) {
    // range = 100..., so 3 * range has n + 1 bits: draw one bit more and reduce up to twice.
    do {
      if (!bnrand(mode, r, n + 1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, strength, ctx)) return 0;
      if (BN_cmp(r, range) >= 0) {
        if (!BN_sub(r, r, range)) return 0;
        if (BN_cmp(r, range) >= 0 && !BN_sub(r, r, range)) return 0;
      }
      if (!--count) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
    } while (BN_cmp(r, range) >= 0);
  } else {
    do {
      if (!bnrand(mode, r, n, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY, strength, ctx)) return 0;
      if (!--count) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
    } while (BN_cmp(r, range) >= 0);
  }
  return 1;
}

}  // namespace

tsrl_bn_rand_source_fn tsrl_bn_set_rand_source(tsrl_bn_rand_source_fn fn) {
  const tsrl_bn_rand_source_fn old = *g_rand_source;
  *g_rand_source = fn != nullptr ? fn : &library_generator;
  return old;
}

int tsrl_bn_priv_rand_range_fixed_top(BIGNUM* r, const BIGNUM* range, unsigned int strength,
                                      BN_CTX* ctx) {
  if (r == nullptr || range == nullptr)
    return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_PASSED_NULL_PARAMETER);
  if (range->neg || BN_is_zero(range)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INVALID_RANGE);
  const int n = BN_num_bits(range);
  if (n == 1) {
    BN_zero(r);
    return 1;
  }
  BN_set_flags(r, BN_FLG_CONSTTIME);
  int count = 100;
  do {
    // Bit n drawn set keeps the word count independent of the value; it is masked off below.
    if (!bnrand(Mode::kPrivate, r, n + 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, strength, ctx))
      return 0;
    if (!--count) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_TOO_MANY_ITERATIONS);
    (void)tsrl_bn_mask_bits_fixed_top(r, n);  // 0 only when r is already shorter
  } while (BN_ucmp(r, range) >= 0);
  return 1;
}

extern "C" {

int BN_rand_ex(BIGNUM* rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX* ctx) {
  return bnrand(Mode::kPublic, rnd, bits, top, bottom, strength, ctx);
}
int BN_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return bnrand(Mode::kPublic, rnd, bits, top, bottom, 0, nullptr);
}
int BN_pseudo_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return bnrand(Mode::kPublic, rnd, bits, top, bottom, 0, nullptr);
}
int BN_bntest_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return bnrand(Mode::kTesting, rnd, bits, top, bottom, 0, nullptr);
}
int BN_priv_rand_ex(BIGNUM* rnd, int bits, int top, int bottom, unsigned int strength,
                    BN_CTX* ctx) {
  return bnrand(Mode::kPrivate, rnd, bits, top, bottom, strength, ctx);
}
int BN_priv_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return bnrand(Mode::kPrivate, rnd, bits, top, bottom, 0, nullptr);
}
int BN_rand_range_ex(BIGNUM* r, const BIGNUM* range, unsigned int strength, BN_CTX* ctx) {
  return bnrand_range(Mode::kPublic, r, range, strength, ctx);
}
int BN_rand_range(BIGNUM* r, const BIGNUM* range) {
  return bnrand_range(Mode::kPublic, r, range, 0, nullptr);
}
int BN_pseudo_rand_range(BIGNUM* r, const BIGNUM* range) {
  return bnrand_range(Mode::kPublic, r, range, 0, nullptr);
}
int BN_priv_rand_range_ex(BIGNUM* r, const BIGNUM* range, unsigned int strength, BN_CTX* ctx) {
  return bnrand_range(Mode::kPrivate, r, range, strength, ctx);
}
int BN_priv_rand_range(BIGNUM* r, const BIGNUM* range) {
  return bnrand_range(Mode::kPrivate, r, range, 0, nullptr);
}

}  // extern "C"

// A DSA or ECDSA nonce below range from SHA-512 over a counter, the private key, the message and
// fresh private random bytes, so that a weak generator alone does not expose the key.
int tsrl_bn_gen_dsa_nonce_fixed_top(BIGNUM* out, const BIGNUM* range, const BIGNUM* priv,
                                    const unsigned char* message, size_t message_len, BN_CTX* ctx) {
  constexpr int kPrivBytes = 96;
  constexpr int kRandBytes = 64;
  constexpr int kDigestBytes = 64;
  tsrl::Wiped<unsigned char, kPrivBytes> private_bytes;
  tsrl::Wiped<unsigned char, kRandBytes> random_bytes;
  tsrl::Wiped<unsigned char, kDigestBytes> digest;
  const int num = (BN_num_bits(range) + 7) / 8 + 1;
  EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
  EVP_MD* md = nullptr;
  auto* k = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(num)));
  auto release = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mdctx);
    EVP_MD_free(md);
    if (k != nullptr) TSRL_clear_free(k, static_cast<size_t>(num));
  });
  if (mdctx == nullptr || k == nullptr) return 0;
  // Byte 0 stays 0xff so that the conversion always sees a number of the full length.
  k[0] = 0xff;
  if (BN_bn2binpad(priv, private_bytes.data(), kPrivBytes) < 0)
    return TSRL_FAIL(0, ERR_LIB_BN, BN_R_PRIVATE_KEY_TOO_LARGE);
  TSRL_LIB_CTX* libctx = ctx != nullptr ? tsrl_bn_get_libctx(ctx) : nullptr;
  md = EVP_MD_fetch(libctx, "SHA512", nullptr);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NO_SUITABLE_DIGEST);
  for (int n = 0; n < 64; ++n) {
    unsigned char i = 0;
    for (int done = 1; done < num; ++i) {
      if (draw(Mode::kPrivate, random_bytes.data(), kRandBytes, 0, libctx) <= 0) return 0;
      if (!EVP_DigestInit_ex(mdctx, md, nullptr) || !EVP_DigestUpdate(mdctx, &i, 1) ||
          !EVP_DigestUpdate(mdctx, private_bytes.data(), kPrivBytes) ||
          (message_len > 0 && !EVP_DigestUpdate(mdctx, message, message_len)) ||
          !EVP_DigestUpdate(mdctx, random_bytes.data(), kRandBytes) ||
          !EVP_DigestFinal_ex(mdctx, digest.data(), nullptr))
        return 0;
      const int todo = num - done < kDigestBytes ? num - done : kDigestBytes;
      std::memcpy(k + done, digest.data(), static_cast<size_t>(todo));
      done += todo;
    }
    if (BN_bin2bn(k, num, out) == nullptr) return 0;
    BN_set_flags(out, BN_FLG_CONSTTIME);
    (void)tsrl_bn_mask_bits_fixed_top(out, BN_num_bits(range));  // 0 only when already shorter
    if (BN_ucmp(out, range) < 0) return 1;
  }
  return TSRL_FAIL(0, ERR_LIB_BN, ERR_R_INTERNAL_ERROR);
}

extern "C" int BN_generate_dsa_nonce(BIGNUM* out, const BIGNUM* range, const BIGNUM* priv,
                                     const unsigned char* message, size_t message_len,
                                     BN_CTX* ctx) {
  const int ret = tsrl_bn_gen_dsa_nonce_fixed_top(out, range, priv, message, message_len, ctx);
  bn_correct_top(out);
  return ret;
}
