// The built-in method: the four padding-level operations, the CRT exponentiation with its
// check, and the key-derivation key of the implicit-rejection PKCS#1 v1.5 decryption.
#include <cstring>

#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/constant_time.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "internal/wiped.h"
#include "tessrel/hmac.h"

namespace {

using tsrl::rsa::CtView;
using tsrl::rsa::num_bytes;

// Declared ahead because the method table below needs their addresses before their definitions.
int rsa_tsrl_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding);
int rsa_tsrl_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding);
int rsa_tsrl_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                             int padding);
int rsa_tsrl_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                             int padding);
int rsa_tsrl_init(RSA* rsa);
int rsa_tsrl_finish(RSA* rsa);

constexpr char kBuiltinName[] = "Tessrel PKCS#1 RSA";

// The initialisers are positional and must follow the field order of RSA_METHOD. BN_mod_exp_mont
// in its slot also matters to rsa_tsrl_mod_exp, which takes its fast path only while that exact
// function is installed.
constexpr RSA_METHOD kBuiltinMethod = {
    const_cast<char*>(kBuiltinName),
    rsa_tsrl_public_encrypt,
    rsa_tsrl_public_decrypt,
    rsa_tsrl_private_encrypt,
    rsa_tsrl_private_decrypt,
    rsa_tsrl_mod_exp,
    BN_mod_exp_mont,
    rsa_tsrl_init,
    rsa_tsrl_finish,
    RSA_FLAG_NON_FIPS_ALLOW,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The per-operation resources: a number context on the key's library context and a
// modulus-sized buffer, wiped when it is freed.
class OpResources {
 public:
  // A constructor cannot report failure here, so ctx_ may stay null and callers have to test it.
  // The frame opened now keeps numbers from BN_CTX_get valid until the destructor.
  explicit OpResources(RSA* rsa) : ctx_(BN_CTX_new_ex(rsa->libctx)) {
    if (ctx_ != nullptr) BN_CTX_start(ctx_);
  }
  // The buffer can hold padded plaintext or the private exponent, hence the wipe over its full
  // length. The frame must be ended before its context is freed.
  ~OpResources() {
    if (buf_ != nullptr) TSRL_clear_free(buf_, static_cast<size_t>(num_));
    if (ctx_ != nullptr) BN_CTX_end(ctx_);
    BN_CTX_free(ctx_);
  }
  // A copy would free the same buffer and context twice.
  OpResources(const OpResources&) = delete;
  OpResources& operator=(const OpResources&) = delete;
  // Call this once per object, since a second call would lose the first buffer. The size is stored
  // before the allocation, so the destructor wipes the right length.
  [[nodiscard]] bool init(int num) {
    num_ = num;
    return ctx_ != nullptr && (buf_ = static_cast<unsigned char*>(TSRL_malloc(num))) != nullptr;
  }
  BN_CTX* ctx() { return ctx_; }
  unsigned char* buf() { return buf_; }

 private:
  BN_CTX* ctx_;
  unsigned char* buf_ = nullptr;
  int num_ = 0;
};

// The limits of the public-key operation on the modulus and the exponent.
bool public_limits_ok(const RSA* rsa) {
  if (rsa->n == nullptr || rsa->e == nullptr)
    return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  if (BN_num_bits(rsa->n) > 16384) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_MODULUS_TOO_LARGE);
  // The exponent must be below the modulus at any size, and above 3072 bits it must also fit in 64
  // bits. With a 4096-bit modulus, 65537 passes with its 17 bits and a 65-bit exponent is refused;
  // with a 2048-bit modulus that same exponent passes.
  if (BN_ucmp(rsa->n, rsa->e) <= 0) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_BAD_E_VALUE);
  // Large exponents on large moduli would make the public operation a denial of service.
  if (BN_num_bits(rsa->n) > 3072 && BN_num_bits(rsa->e) > 64)
    return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_BAD_E_VALUE);
  return true;
}

// Without the flag this succeeds and leaves mont_n as it is; BN_mod_exp_mont builds a temporary
// context when handed a null one. With the flag, the context is created once under the key's lock
// and then shared by all threads.
bool cache_mont_n(RSA* rsa, BN_CTX* ctx) {
  if ((rsa->flags & RSA_FLAG_CACHE_PUBLIC) == 0) return true;
  return BN_MONT_CTX_set_locked(&rsa->mont_n, rsa->lock, rsa->n, ctx) != nullptr;
}

int rsa_tsrl_public_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding) {
  if (!public_limits_ok(rsa)) return -1;
  OpResources res(rsa);
  int num = num_bytes(rsa->n);
  BIGNUM* f = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  BIGNUM* ret = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  // Testing the last number is enough, because BN_CTX_get keeps returning null once it has failed.
  if (ret == nullptr || !res.init(num)) return -1;
  int i;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      i = tsrl_rsa_padding_add_PKCS1_type_2_ex(rsa->libctx, res.buf(), num, from, flen);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      i = tsrl_rsa_padding_add_PKCS1_OAEP_mgf1_ex(rsa->libctx, res.buf(), num, from, flen, nullptr,
                                                  0, nullptr, nullptr);
      break;
    case RSA_NO_PADDING:
      i = RSA_padding_add_none(res.buf(), num, from, flen);
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }
  // A padding function reports input that does not fit through its result, before the buffer is
  // used.
  if (i <= 0) return -1;
  if (BN_bin2bn(res.buf(), num, f) == nullptr) return -1;
  // Unpadded input can have the right length and still be too large. For n = 3233, two bytes long,
  // the input 0x0FFF is 4095 and is refused; reducing it silently would encrypt another number.
  if (BN_ucmp(f, rsa->n) >= 0) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  if (!cache_mont_n(rsa, res.ctx())) return -1;
  if (!tsrl::bridge::call(rsa->meth->bn_mod_exp, ret, f, rsa->e, rsa->n, res.ctx(), rsa->mont_n))
    return -1;
  // The output has the length of the modulus, with leading zeros where the number is shorter. The
  // return value is that length, or -1.
  return BN_bn2binpad(ret, to, num);
}

int rsa_tsrl_public_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                            int padding) {
  if (!public_limits_ok(rsa)) return -1;
  OpResources res(rsa);
  int num = num_bytes(rsa->n);
  BIGNUM* f = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  BIGNUM* ret = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  if (res.ctx() == nullptr) return -1;
  if (ret == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_BN_LIB);
  if (!res.init(num)) return -1;
  // Input shorter than the modulus is accepted and read as a number with leading zeros.
  if (flen > num) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_GREATER_THAN_MOD_LEN);
  if (BN_bin2bn(from, flen, f) == nullptr) return -1;
  if (BN_ucmp(f, rsa->n) >= 0) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  if (!cache_mont_n(rsa, res.ctx())) return -1;
  if (!tsrl::bridge::call(rsa->meth->bn_mod_exp, ret, f, rsa->e, rsa->n, res.ctx(), rsa->mont_n))
    return -1;
  // X9.31 signers send min(s, n - s); the form whose low nibble is 12 is the encoded one.
  if (padding == RSA_X931_PADDING) {
    // A zero result has no words, so d[0] may only be read when top is positive. As an example of
    // the swap, a modulus ending in nibble 5 and a result ending in 9 give a difference ending in
    // 12.
    BN_ULONG low = ret->top > 0 ? ret->d[0] : 0;
    if ((low & 0xf) != 12 && !BN_sub(ret, rsa->n, ret)) return -1;
  }
  // The fixed width restores the leading zero byte of the encoded block, which the number itself
  // does not keep.
  if (BN_bn2binpad(ret, res.buf(), num) < 0) return -1;
  int r;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      // The capacity passed is num, so the caller's buffer must have room for a whole modulus even
      // if the message turns out shorter.
      r = RSA_padding_check_PKCS1_type_1(to, num, res.buf(), num, num);
      break;
    case RSA_X931_PADDING:
      r = RSA_padding_check_X931(to, num, res.buf(), num, num);
      break;
    case RSA_NO_PADDING:
      std::memcpy(to, res.buf(), static_cast<size_t>(num));
      r = num;
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }
  // Only a negative result is a failure; 0 is a valid empty message.
  if (r < 0) ERR_raise(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
  return r;
}

using BlindingLock = tsrl::ScopedLock<BN_BLINDING, &BN_BLINDING_lock, &BN_BLINDING_unlock>;

// The private exponentiation of both private operations, blinded unless the key says not to.
bool private_exp(RSA* rsa, BIGNUM* f, BIGNUM* ret, BN_CTX* ctx) {
  if (!cache_mont_n(rsa, ctx)) return false;
  BN_BLINDING* blinding = nullptr;
  BIGNUM* unblind = nullptr;
  if ((rsa->flags & RSA_FLAG_NO_BLINDING) == 0) {
    int local = 0;
    // local tells whether the blinding object belongs to the calling thread. If so, it needs no
    // lock and keeps its own inverse factor, and unblind stays null.
    blinding = rsa_get_blinding(rsa, &local, ctx);
    if (blinding == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
    if (local) {
      if (!BN_BLINDING_convert_ex(f, nullptr, blinding, ctx)) return false;
    } else {
      // The shared object converts under its own lock; the inverse factor stays with this call.
      unblind = BN_CTX_get(ctx);
      if (unblind == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_BN_LIB);
      // The lock covers the conversion alone and is released at the end of this block, so the slow
      // exponentiation does not hold up other threads.
      BlindingLock lk(blinding);
      if (!lk || !BN_BLINDING_convert_ex(f, unblind, blinding, ctx)) return false;
    }
  }
  // The method's CRT function serves keys held outside, multi-prime keys and keys with all five
  // CRT values. Anything else falls back to d and the full modulus.
  if ((rsa->flags & RSA_FLAG_EXT_PKEY) != 0 || rsa->version == RSA_ASN1_VERSION_MULTI ||
      (rsa->p != nullptr && rsa->q != nullptr && rsa->dmp1 != nullptr && rsa->dmq1 != nullptr &&
       rsa->iqmp != nullptr)) {
    if (!tsrl::bridge::call(rsa->meth->rsa_mod_exp, ret, static_cast<const BIGNUM*>(f), rsa, ctx))
      return false;
  } else {
    if (rsa->d == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_MISSING_PRIVATE_KEY);
    // The exponent is passed through the view and not as the plain number, so that the
    // exponentiation treats it as secret.
    CtView d(rsa->d);
    if (!tsrl::bridge::call(rsa->meth->bn_mod_exp, ret, static_cast<const BIGNUM*>(f),
                            static_cast<const BIGNUM*>(d.get()), static_cast<const BIGNUM*>(rsa->n),
                            ctx, rsa->mont_n))
      return false;
  }
  // The conversion multiplied f by r^e, so the power carries an extra factor r, which is divided
  // out here. With n = 33, e = 3, d = 7, f = 2 and r = 4, the blinded input is 29, its 7th power
  // is 17, and 17 times 25, the inverse of 4, gives 29, which is 2^7 mod 33.
  if (blinding != nullptr) {
    // The flag is set first so that the multiplication by the inverse factor treats the still
    // blinded result as secret.
    BN_set_flags(ret, BN_FLG_CONSTTIME);
    if (!BN_BLINDING_invert_ex(ret, unblind, blinding, ctx)) return false;
  }
  return true;
}

int rsa_tsrl_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                             int padding) {
  if (rsa->n == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  OpResources res(rsa);
  int num = num_bytes(rsa->n);
  BIGNUM* f = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  BIGNUM* ret = res.ctx() != nullptr ? BN_CTX_get(res.ctx()) : nullptr;
  if (ret == nullptr || !res.init(num)) return -1;
  int i;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      i = RSA_padding_add_PKCS1_type_1(res.buf(), num, from, flen);
      break;
    case RSA_X931_PADDING:
      i = RSA_padding_add_X931(res.buf(), num, from, flen);
      break;
    case RSA_NO_PADDING:
      i = RSA_padding_add_none(res.buf(), num, from, flen);
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }
  if (i <= 0) return -1;
  if (BN_bin2bn(res.buf(), num, f) == nullptr) return -1;
  // Unpadded input can reach the modulus, and a signature over the reduced number would belong to
  // a different message.
  if (BN_ucmp(f, rsa->n) >= 0) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  if (!private_exp(rsa, f, ret, res.ctx())) return -1;
  const BIGNUM* out = ret;
  if (padding == RSA_X931_PADDING) {
    // The signature is the smaller of s and n - s (ANSI X9.31 section 5.3).
    if (!BN_sub(f, rsa->n, ret)) return -1;
    // f is free for reuse once the exponentiation is done. With n = 33 and s = 29 the difference
    // is 4, so 4 is written; rsa_tsrl_public_decrypt undoes the choice by the low nibble.
    if (BN_cmp(ret, f) > 0) out = f;
  }
  return BN_bn2binpad(out, to, num);
}

// KDK = HMAC-SHA-256(SHA-256(d as num bytes), ciphertext left-padded with zeros to num bytes).
bool derive_kdk(int flen, const unsigned char* from, RSA* rsa, unsigned char* buf, int num,
                unsigned char* kdk) {
  if (rsa->d == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_MISSING_PRIVATE_KEY);
  CtView d(rsa->d);
  // The fixed width makes the hash cover num bytes whatever the size of d. buf is scratch space
  // here, so the caller must not have anything in it yet.
  if (BN_bn2binpad(d.get(), buf, num) < 0)
    return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  EVP_MD* md = EVP_MD_fetch(rsa->libctx, "sha256", nullptr);
  if (md == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_FETCH_FAILED);
  HMAC_CTX* hmac = nullptr;
  auto done = tsrl::scope_exit([&] {
    HMAC_CTX_free(hmac);
    EVP_MD_free(md);
  });
  tsrl::Wiped<unsigned char, 32> d_hash_w;
  if (!EVP_Digest(buf, static_cast<size_t>(num), d_hash_w, nullptr, md, nullptr))
    return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  hmac = HMAC_CTX_new();
  if (hmac == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_CRYPTO_LIB);
  if (!HMAC_Init_ex(hmac, d_hash_w, 32, md, nullptr))
    return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  // For a 256-byte modulus and 254 bytes of input, two zero bytes are hashed first. A ciphertext
  // sent without its leading zeros thus gives the same key as the full-length form.
  if (flen < num) {
    // buf still holds d at this point, so the bytes to be hashed as zeros have to be cleared
    // first.
    std::memset(buf, 0, static_cast<size_t>(num - flen));
    if (!HMAC_Update(hmac, buf, static_cast<size_t>(num - flen)))
      return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  }
  if (!HMAC_Update(hmac, from, static_cast<size_t>(flen)))
    return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  unsigned int len = 0;
  // HMAC-SHA-256 writes 32 bytes, so kdk must have room for them.
  if (!HMAC_Final(hmac, kdk, &len)) return TSRL_FAIL(false, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  return true;
}

int rsa_tsrl_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                             int padding) {
  if (rsa->n == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  // A key held outside cannot give the exponent the synthetic message is derived from.
  if ((rsa->flags & RSA_FLAG_EXT_PKEY) != 0 && padding == RSA_PKCS1_PADDING)
    padding = RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING;
  OpResources res(rsa);
  if (res.ctx() == nullptr) return -1;
  int num = num_bytes(rsa->n);
  BIGNUM* f = BN_CTX_get(res.ctx());
  BIGNUM* ret = BN_CTX_get(res.ctx());
  if (ret == nullptr) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_BN_LIB);
  if (!res.init(num)) return -1;
  if (flen > num) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_GREATER_THAN_MOD_LEN);
  // Empty input would read as the number 0, so it is refused before any private operation.
  if (flen < 1) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL);
  if (BN_bin2bn(from, flen, f) == nullptr) return -1;
  if (BN_ucmp(f, rsa->n) >= 0) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  if (!private_exp(rsa, f, ret, res.ctx())) return -1;
  tsrl::Wiped<unsigned char, kRsaKdkLength> kdk;
  // This has to come before the decrypted number is written, because derive_kdk uses the same
  // buffer as scratch. The ciphertext is taken from the original bytes, not from f, which blinding
  // has changed.
  if (padding == RSA_PKCS1_PADDING && !derive_kdk(flen, from, rsa, res.buf(), num, kdk)) return -1;
  if (BN_bn2binpad(ret, res.buf(), num) < 0) return -1;
  int r;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      // With bad padding this check yields a synthetic message made from kdk instead of an error.
      // The key depends only on d and the ciphertext, so repeating a ciphertext repeats the
      // answer.
      r = tsrl_rsa_padding_check_PKCS1_type_2(rsa->libctx, to, num, res.buf(), num, num, kdk);
      break;
    case RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING:
      // Here a bad padding does show as a negative result, so callers choosing this mode must keep
      // that outcome from becoming visible.
      r = RSA_padding_check_PKCS1_type_2(to, num, res.buf(), num, num);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      r = RSA_padding_check_PKCS1_OAEP(to, num, res.buf(), num, num, nullptr, 0);
      break;
    case RSA_NO_PADDING:
      std::memcpy(to, res.buf(), static_cast<size_t>(num));
      r = num;
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }
  // Recorded always and cleared by mask, so the queue's timing does not tell the outcome.
  ERR_raise(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
  // For r = 5 the mask is 0, the argument becomes 1 and the error is removed. For r = -1 the mask
  // is all ones, the argument is 0 and the error stays.
  err_clear_last_constant_time(static_cast<int>(1 & ~tsrl::ct::int_neg_mask(r)));
  return r;
}

int rsa_tsrl_init(RSA* rsa) {
  // These flags turn on the Montgomery caches. The private one is also a condition for the smooth
  // CRT path in rsa_tsrl_mod_exp.
  rsa->flags |= RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_CACHE_PRIVATE;
  return 1;
}

int rsa_tsrl_finish(RSA* rsa) {
  // A key without extra primes has a null list, for which sk_num is not positive, so the loop is
  // skipped. Only the cached contexts are released, not the entries.
  for (int i = 0; i < tsrl::sk_num(rsa->prime_infos); ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i);
    BN_MONT_CTX_free(pinfo->m);
    pinfo->m = nullptr;
  }
  BN_MONT_CTX_free(rsa->mont_n);
  BN_MONT_CTX_free(rsa->mont_p);
  BN_MONT_CTX_free(rsa->mont_q);
  // The null pointers let a later operation build the contexts again and keep a second call from
  // freeing them twice.
  rsa->mont_n = rsa->mont_p = rsa->mont_q = nullptr;
  return 1;
}

// The smooth CRT of two primes of equal length: fixed-length constant-time arithmetic on the
// cached Montgomery contexts. The residues and h = (m_p - m_q) q^-1 mod p are secret: the flag
// keeps the exponentiations from comparing them with the primes, and makes h's product by q the
// schoolbook one.
bool crt_smooth(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BIGNUM* r1, BIGNUM* m1, BN_CTX* ctx) {
  BN_set_flags(r1, BN_FLG_CONSTTIME);
  BN_set_flags(m1, BN_FLG_CONSTTIME);
  return bn_from_mont_fixed_top(m1, I, rsa->mont_q, ctx) &&
         bn_to_mont_fixed_top(m1, m1, rsa->mont_q, ctx) &&
         bn_from_mont_fixed_top(r1, I, rsa->mont_p, ctx) &&
         bn_to_mont_fixed_top(r1, r1, rsa->mont_p, ctx) &&
         tsrl_bn_mod_exp_mont_pair(m1, m1, rsa->dmq1, rsa->q, rsa->mont_q, r1, r1, rsa->dmp1,
                                   rsa->p, rsa->mont_p, ctx) &&
         bn_mod_sub_fixed_top(r1, r1, m1, rsa->p) &&
         bn_to_mont_fixed_top(r1, r1, rsa->mont_p, ctx) &&
         bn_mul_mont_fixed_top(r1, r1, rsa->iqmp, rsa->mont_p, ctx) &&
         bn_mul_fixed_top(r0, r1, rsa->q, ctx) && bn_mod_add_fixed_top(r0, r0, m1, rsa->n);
}

// x = x + m when x is negative.
bool make_non_negative(BIGNUM* x, const BIGNUM* m) { return !BN_is_negative(x) || BN_add(x, x, m); }

// The general CRT through the method's exponentiation, with Garner's recombination of the
// extra primes (RFC 8017 section 5.1.2).
bool crt_general(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BIGNUM* r1, BIGNUM* m1, BN_CTX* ctx,
                 int ex_primes) {
  // The array has a slot for each prime beyond p and q, and rsa_tsrl_mod_exp has already checked
  // ex_primes against that size.
  BIGNUM* m[RSA_MAX_PRIME_NUM - 2] = {};
  for (int i = 0; i < ex_primes; ++i)
    if ((m[i] = BN_CTX_get(ctx)) == nullptr) return false;
  BIGNUM* r2 = BN_CTX_get(ctx);
  if (r2 == nullptr) return false;
  CtView c(I);
  {
    // After this block m1 holds the power modulo q, and after the next one r0 holds the power
    // modulo p. r1 is only the reduced input and is overwritten each time.
    CtView dmq1(rsa->dmq1), q(rsa->q);
    if (!BN_mod(r1, c.get(), q.get(), ctx) ||
        !tsrl::bridge::call(rsa->meth->bn_mod_exp, m1, static_cast<const BIGNUM*>(r1),
                            static_cast<const BIGNUM*>(dmq1.get()),
                            static_cast<const BIGNUM*>(rsa->q), ctx, rsa->mont_q))
      return false;
  }
  {
    CtView dmp1(rsa->dmp1), p(rsa->p);
    if (!BN_mod(r1, c.get(), p.get(), ctx) ||
        !tsrl::bridge::call(rsa->meth->bn_mod_exp, r0, static_cast<const BIGNUM*>(r1),
                            static_cast<const BIGNUM*>(dmp1.get()),
                            static_cast<const BIGNUM*>(rsa->p), ctx, rsa->mont_p))
      return false;
  }
  for (int i = 0; i < ex_primes; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i);
    // Each extra prime gets its own residue in m[i], computed from the original input and the
    // prime's own exponent.
    CtView di(pinfo->d), ri(pinfo->r);
    if (!BN_mod(r1, c.get(), ri.get(), ctx) ||
        !tsrl::bridge::call(rsa->meth->bn_mod_exp, m[i], static_cast<const BIGNUM*>(r1),
                            static_cast<const BIGNUM*>(di.get()),
                            static_cast<const BIGNUM*>(pinfo->r), ctx, pinfo->m))
      return false;
  }
  // The difference may be negative, and BN_mod keeps the sign of its dividend, hence the
  // corrections here and below. With p = 11, q = 3, iqmp = 4, m_p = 1 and m_q = 2, the difference
  // -1 becomes 10, and 40 mod 11 is 7.
  if (!BN_sub(r0, r0, m1) || !make_non_negative(r0, rsa->p) || !BN_mul(r1, r0, rsa->iqmp, ctx))
    return false;
  {
    CtView pr1(r1);
    if (!BN_mod(r0, pr1.get(), rsa->p, ctx) || !make_non_negative(r0, rsa->p)) return false;
  }
  // This gives the result modulo p times q: 7 * 3 + 2 = 23 in the example, which leaves 1 modulo
  // 11 and 2 modulo 3.
  if (!BN_mul(r1, r0, rsa->q, ctx) || !BN_add(r0, r1, m1)) return false;
  for (int i = 0; i < ex_primes; ++i) {
    RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i);
    // Each round adds a multiple of pp, the product of the earlier primes, so the residues already
    // met stay valid. Going on from 23 with a prime 5, pp = 33, t = 2 and residue 4, the product
    // -38 reduces to -3 and then 2, and 23 + 2 * 33 = 89 leaves 4 modulo 5. The primes must
    // therefore be taken in list order.
    if (!BN_sub(r1, m[i], r0) || !BN_mul(r2, r1, pinfo->t, ctx)) return false;
    CtView pr2(r2);
    if (!BN_mod(r1, pr2.get(), pinfo->r, ctx) || !make_non_negative(r1, pinfo->r) ||
        !BN_mul(r1, r1, pinfo->pp, ctx) || !BN_add(r0, r0, r1))
      return false;
  }
  return true;
}

// A fault in the CRT values must not leak a factor through a wrong result (the Bellcore
// attack): r0^e must give I back, else r0 is computed again with the full exponent. This looks
// at the result, which is the operation's output, so it is not constant time in r0.
[[gnu::noinline]] bool verify_crt_result(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BIGNUM* vrfy,
                                         BN_CTX* ctx) {
  // The fixed-length arithmetic of crt_smooth can leave leading zero words, which the ordinary
  // functions used from here on do not expect.
  bn_correct_top(r0);
  if (!tsrl::bridge::call(rsa->meth->bn_mod_exp, vrfy, static_cast<const BIGNUM*>(r0),
                          static_cast<const BIGNUM*>(rsa->e), static_cast<const BIGNUM*>(rsa->n),
                          ctx, rsa->mont_n) ||
      !BN_sub(vrfy, vrfy, I))
    return false;
  if (BN_is_zero(vrfy)) return true;
  if (!BN_mod(vrfy, vrfy, rsa->n, ctx) || !make_non_negative(vrfy, rsa->n)) return false;
  if (BN_is_zero(vrfy)) return true;
  if (rsa->d == nullptr) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_MISSING_PRIVATE_KEY);
  // The replacement is computed from d and n alone, so a damaged CRT value has no part in it.
  CtView d(rsa->d);
  return tsrl::bridge::call(rsa->meth->bn_mod_exp, r0, I, static_cast<const BIGNUM*>(d.get()),
                            static_cast<const BIGNUM*>(rsa->n), ctx, rsa->mont_n);
}

}  // namespace

// Both functions return the address of the same static table, so the pointers compare equal and
// must not be freed.
extern "C" const RSA_METHOD* RSA_PKCS1_builtin_method(void) { return &kBuiltinMethod; }
extern "C" const RSA_METHOD* RSA_PKCS1_Tessrel(void) { return &kBuiltinMethod; }

int rsa_tsrl_mod_exp(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BN_CTX* ctx) {
  // The frame gives the temporaries back to ctx on each return path below.
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* vrfy = BN_CTX_get(ctx);
  if (vrfy == nullptr) return 0;
  int ex_primes = 0;
  if (rsa->version == RSA_ASN1_VERSION_MULTI) {
    ex_primes = tsrl::sk_num(rsa->prime_infos);
    // The upper bound protects the fixed array in crt_general, and a multi-prime key without extra
    // primes is refused.
    if (ex_primes <= 0 || ex_primes > RSA_MAX_PRIME_NUM - 2) return 0;
  }
  if (rsa->p == nullptr || rsa->q == nullptr || rsa->dmp1 == nullptr || rsa->dmq1 == nullptr ||
      rsa->iqmp == nullptr)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  bool smooth = false;
  if ((rsa->flags & RSA_FLAG_CACHE_PRIVATE) != 0) {
    CtView p(rsa->p), q(rsa->q);
    // Contexts are created under the key's lock on first use and shared afterwards, so later
    // operations find them ready.
    if (BN_MONT_CTX_set_locked(&rsa->mont_p, rsa->lock, p.get(), ctx) == nullptr ||
        BN_MONT_CTX_set_locked(&rsa->mont_q, rsa->lock, q.get(), ctx) == nullptr)
      return 0;
    for (int i = 0; i < ex_primes; ++i) {
      RSA_PRIME_INFO* pinfo = tsrl::sk_value(rsa->prime_infos, i);
      CtView r(pinfo->r);
      if (BN_MONT_CTX_set_locked(&pinfo->m, rsa->lock, r.get(), ctx) == nullptr) return 0;
    }
    // The smooth path calls the Montgomery routines directly, so it would bypass a replaced
    // bn_mod_exp. It also handles just two primes, and its fixed-length steps rely on both having
    // the same bit length. It is decided inside this block because it needs the contexts cached
    // above.
    smooth = rsa->meth->bn_mod_exp == BN_mod_exp_mont && ex_primes == 0 &&
             BN_num_bits(rsa->p) == BN_num_bits(rsa->q);
  }
  // A key may lack n. It then takes the general path, which works from the primes alone.
  if (rsa->n != nullptr && !cache_mont_n(rsa, ctx)) return 0;
  bool ok = smooth && rsa->n != nullptr ? crt_smooth(r0, I, rsa, r1, m1, ctx)
                                        : crt_general(r0, I, rsa, r1, m1, ctx, ex_primes);
  if (!ok) return 0;
  // The check can only be formed when the key holds both e and n.
  if (rsa->e != nullptr && rsa->n != nullptr && !verify_crt_result(r0, I, rsa, vrfy, ctx)) return 0;
  // Callers get a normalised number on every path, including the one where the check, which also
  // does this, was not run.
  bn_correct_top(r0);
  return 1;
}
