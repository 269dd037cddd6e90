// RFC 6979 section 3.3: the DSA and ECDSA nonce k drawn from an HMAC_DRBG seeded with
// int2octets(x) as entropy input and bits2octets(h) as nonce, so that signing needs no random
// source. The HMAC_DRBG is the "HMAC-DRBG-KDF" key derivation.
#include "internal/deterministic_nonce.h"

#include <cstring>

#include "internal/bn.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bn.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// The leading word of the candidate buffer: all ones, so that the conversion of prefix and
// candidate always yields the same number of words whatever the candidate's leading zeros.
constexpr size_t kPrefixLen = sizeof(BN_ULONG);

// bits2octets (RFC 6979 section 2.3.4): bits2int(h) reduced once modulo q, rlen bytes.
int bits2octets(unsigned char* out, size_t rlen, const BIGNUM* q, int qlen, const unsigned char* in,
                size_t inlen) {
  BIGNUM* z = BN_new();
  auto release = tsrl::scope_exit([&] { BN_clear_free(z); });
  if (z == nullptr || BN_bin2bn(in, static_cast<int>(inlen), z) == nullptr) return 0;
  const int blen = static_cast<int>(inlen * 8);
  if (blen > qlen && !BN_rshift(z, z, blen - qlen)) return 0;
  if (BN_cmp(z, q) >= 0 && !BN_usub(z, z, q)) return 0;
  return BN_bn2binpad(z, out, static_cast<int>(rlen)) >= 0;
}

// bits2int (RFC 6979 section 2.3.2) of the candidate, read with its prefix at a fixed width and
// marked constant-time: the prefix is masked off and the excess low bits shifted out without
// trimming the number.
int bits2int_consttime(BIGNUM* out, int qlen, const unsigned char* in, size_t inlen) {
  const int blen = static_cast<int>((inlen - kPrefixLen) * 8);
  BN_set_flags(out, BN_FLG_CONSTTIME);
  if (BN_bin2bn(in, static_cast<int>(inlen), out) == nullptr) return 0;
  BN_set_flags(out, BN_FLG_CONSTTIME);
  if (!tsrl_bn_mask_bits_fixed_top(out, blen)) return 0;
  return blen > qlen ? bn_rshift_fixed_top(out, out, blen - qlen) : 1;
}

}  // namespace

int tsrl_gen_deterministic_nonce_rfc6979(BIGNUM* out, const BIGNUM* q, const BIGNUM* priv,
                                         const unsigned char* hm, size_t hmlen, const char* mdname,
                                         TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_gen_deterministic_nonce_rfc6979_next(out, q, priv, hm, hmlen, mdname, libctx, propq,
                                                   0);
}

int tsrl_gen_deterministic_nonce_rfc6979_next(BIGNUM* out, const BIGNUM* q, const BIGNUM* priv,
                                              const unsigned char* hm, size_t hmlen,
                                              const char* mdname, TSRL_LIB_CTX* libctx,
                                              const char* propq, unsigned int skip) {
  if (out == nullptr || q == nullptr || priv == nullptr || mdname == nullptr ||
      (hm == nullptr && hmlen > 0))
    return 0;
  const int qlen = BN_num_bits(q);
  // k is drawn from [2, q): below 3 there is none and the draw would never end.
  if (qlen < 2 || BN_is_word(q, 2)) return 0;
  const size_t rlen = (static_cast<size_t>(qlen) + 7) / 8;
  const size_t alloclen = kPrefixLen + 3 * rlen;
  auto* buf = static_cast<unsigned char*>(TSRL_zalloc(alloclen));
  EVP_KDF_CTX* kctx = nullptr;
  auto release = tsrl::scope_exit([&] {
    EVP_KDF_CTX_free(kctx);
    TSRL_clear_free(buf, alloclen);
  });
  if (buf == nullptr) return 0;
  unsigned char* prefix = buf;
  unsigned char* candidate = prefix + kPrefixLen;
  unsigned char* nonceh = candidate + rlen;
  unsigned char* entropyx = nonceh + rlen;
  std::memset(prefix, 0xff, kPrefixLen);

  // int2octets(x) and bits2octets(h) (RFC 6979 section 2.3.3 and 2.3.4).
  if (BN_bn2binpad(priv, entropyx, static_cast<int>(rlen)) < 0 ||
      !bits2octets(nonceh, rlen, q, qlen, hm, hmlen))
    return 0;

  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "HMAC-DRBG-KDF", propq);
  if (kdf == nullptr) return 0;
  kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);  // the context keeps its own reference
  if (kctx == nullptr) return 0;
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(mdname), 0);
  if (propq != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(propq), 0);
  *p++ = TSRL_PARAM_construct_octet_string("entropy", entropyx, rlen);
  *p++ = TSRL_PARAM_construct_octet_string("nonce", nonceh, rlen);
  *p = TSRL_PARAM_construct_end();
  if (EVP_KDF_CTX_set_params(kctx, params) != 1) return 0;

  // Step h of section 3.2: draw until 1 < k < q; the width of k never depends on its value.
  // Each derivation continues the generator (K and V updated as step h.3 says), so the
  // candidates come one after the other; the first `skip` acceptable ones were refused by the
  // signer (a zero r or s) and are passed over.
  for (;;) {
    if (EVP_KDF_derive(kctx, candidate, rlen, nullptr) != 1 ||
        !bits2int_consttime(out, qlen, prefix, rlen + kPrefixLen))
      return 0;
    if (!tsrl_bn_is_word_fixed_top(out, 0) && !tsrl_bn_is_word_fixed_top(out, 1) &&
        BN_ucmp(out, q) < 0) {
      if (skip == 0) return 1;
      --skip;
    }
  }
}
