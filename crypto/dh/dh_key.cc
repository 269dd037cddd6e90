// Diffie-Hellman key operations: the built-in method, key-pair generation, the shared secret in
// both lengths and the public value's wire form.
#include <cstring>
#include <memory>

#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/constant_time.h"
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

namespace {

int dh_bn_mod_exp(const DH*, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                  BN_CTX* ctx, BN_MONT_CTX* m_ctx) {
  return BN_mod_exp_mont(r, a, p, m, ctx, m_ctx);
}

int dh_init(DH* dh) {
  dh->flags |= DH_FLAG_CACHE_MONT_P;
  dh->dirty_cnt++;
  return 1;
}

int dh_finish(DH* dh) {
  BN_MONT_CTX_free(dh->method_mont_p);
  dh->method_mont_p = nullptr;
  return 1;
}

int generate_key(DH* dh);

constexpr DH_METHOD kDhBuiltin = {
    const_cast<char*>("Tessrel DH Method"),
    generate_key,
    tsrl_dh_compute_key,
    dh_bn_mod_exp,
    dh_init,
    dh_finish,
    DH_FLAG_FIPS_METHOD,
    nullptr,
    nullptr,
};

// z <= 1 or z = p - 1 for a secret z below p, without branching on z's words (the result is
// public: the computation fails).
bool degenerate_secret(const BIGNUM* z, const BIGNUM* pm1) {
  BN_ULONG high = 0;
  BN_ULONG diff = 0;
  const int top = z->top;
  for (int i = 0; i < pm1->top; ++i) {
    const BN_ULONG w = i < top ? z->d[i] : 0;
    if (i > 0) high |= w;
    diff |= w ^ pm1->d[i];
  }
  const BN_ULONG low = top > 0 ? z->d[0] : 0;
  const BN_ULONG small = tsrl::ct::zero_mask(high) & tsrl::ct::lt_mask<BN_ULONG>(low, 2);
  return (small | tsrl::ct::zero_mask(diff)) != 0;
}

// z big-endian in exactly len bytes, visiting the same words whatever z's value (z < p).
void write_padded(const BIGNUM* z, unsigned char* out, int len) {
  constexpr int kWordBytes = static_cast<int>(sizeof(BN_ULONG));
  for (int i = 0; i < len; ++i) {
    const int w = i / kWordBytes;
    const BN_ULONG word = w < z->top ? z->d[w] : 0;
    out[len - 1 - i] = static_cast<unsigned char>(word >> (8 * (i % kWordBytes)));
  }
}

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// The private value of a key pair, drawn by the kind of domain.
[[nodiscard]] bool generate_private_value(DH* dh, BN_CTX* ctx, BIGNUM* priv_key) {
  const int pbits = BN_num_bits(dh->params.p);
  if (DH_get_nid(dh) != 0) {
    // A named group: N from length, the group's key length, or twice the strength.
    const int s = tsrl_ifc_ffc_compute_security_bits(pbits);
    if (dh->params.q == nullptr || dh->length > BN_num_bits(dh->params.q)) return false;
    return tsrl_ffc_generate_private_key(ctx, &dh->params, dh->length, s, priv_key) != 0;
  }
  if (dh->params.q == nullptr) {
    // A plain safe-prime domain: a value of exactly l bits.
    if (dh->length != 0 && dh->length >= pbits) return false;
    const int l = dh->length != 0 ? dh->length : pbits - 1;
    if (!BN_priv_rand_ex(priv_key, l, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, ctx)) return false;
    // With g = 2 and p = 3 or 7 (mod 8), 2 is a quadratic residue and g^x for an even x stays in
    // the subgroup of order q; clearing bit 0 keeps y there without changing the key's strength.
    if (BN_is_word(dh->params.g, DH_GENERATOR_2) && !BN_is_bit_set(dh->params.p, 2) &&
        !BN_clear_bit(priv_key, 0))
      return false;
    return true;
  }
  // An X9.42 domain that is not a named group.
  if (!tsrl_ffc_params_simple_validate(dh->libctx, &dh->params, FFC_PARAM_TYPE_DH, nullptr))
    return false;
  return tsrl_ffc_generate_private_key(ctx, &dh->params, BN_num_bits(dh->params.q), 80, priv_key) !=
         0;
}

int generate_key(DH* dh) {
  if (BN_num_bits(dh->params.p) > TESSREL_DH_MAX_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  if (dh->params.q != nullptr && BN_num_bits(dh->params.q) > TESSREL_DH_MAX_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_Q_TOO_LARGE);
  if (BN_num_bits(dh->params.p) < TESSREL_DH_MIN_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_SMALL);

  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new_ex(dh->libctx));
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BN_LIB);
  BIGNUM* priv_key = dh->priv_key;
  BIGNUM* pub_key = dh->pub_key;
  const bool new_priv = priv_key == nullptr;
  if (new_priv && (priv_key = BN_secure_new()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BN_LIB);
  if (pub_key == nullptr && (pub_key = BN_new()) == nullptr) {
    if (new_priv) BN_clear_free(priv_key);
    return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BN_LIB);
  }
  const bool ok = (!new_priv || generate_private_value(dh, ctx.get(), priv_key)) &&
                  tsrl_dh_generate_public_key(ctx.get(), dh, priv_key, pub_key);
  if (!ok) {
    if (pub_key != dh->pub_key) BN_free(pub_key);
    if (priv_key != dh->priv_key) BN_clear_free(priv_key);
    return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_BN_LIB);
  }
  dh->pub_key = pub_key;
  dh->priv_key = priv_key;
  dh->dirty_cnt++;
  return 1;
}

}  // namespace

const DH_METHOD* DH_builtin_method(void) { return &kDhBuiltin; }

int tsrl_dh_generate_public_key(BN_CTX* ctx, const DH* dh, const BIGNUM* priv_key,
                                BIGNUM* pub_key) {
  BIGNUM* prk = BN_new();
  if (prk == nullptr) return 0;
  // The exponent is secret: the view carries the constant-time flag.
  BN_with_flags(prk, priv_key, BN_FLG_CONSTTIME);
  BN_MONT_CTX* mont = nullptr;
  int ok = 1;
  if ((dh->flags & DH_FLAG_CACHE_MONT_P) != 0) {
    auto* mdh = const_cast<DH*>(dh);
    mont = BN_MONT_CTX_set_locked(&mdh->method_mont_p, dh->lock, dh->params.p, ctx);
    ok = mont != nullptr;
  }
  if (ok)
    ok = tsrl::bridge::call(dh->meth->bn_mod_exp, dh, pub_key, dh->params.g, prk, dh->params.p, ctx,
                            mont);
  BN_free(prk);
  return ok != 0;
}

int tsrl_dh_compute_key(unsigned char* key, const BIGNUM* pub_key, DH* dh) {
  if (BN_num_bits(dh->params.p) > TESSREL_DH_MAX_MODULUS_BITS)
    return TSRL_FAIL(-1, ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  if (dh->params.q != nullptr && BN_num_bits(dh->params.q) > TESSREL_DH_MAX_MODULUS_BITS)
    return TSRL_FAIL(-1, ERR_LIB_DH, DH_R_Q_TOO_LARGE);
  if (BN_num_bits(dh->params.p) < TESSREL_DH_MIN_MODULUS_BITS)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MODULUS_TOO_SMALL);
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new_ex(dh->libctx));
  if (ctx == nullptr) return -1;
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  BIGNUM* z = BN_CTX_get(ctx.get());
  if (z == nullptr) return -1;
  if (dh->priv_key == nullptr) return TSRL_FAIL(-1, ERR_LIB_DH, DH_R_NO_PRIVATE_VALUE);
  BN_MONT_CTX* mont = nullptr;
  if ((dh->flags & DH_FLAG_CACHE_MONT_P) != 0) {
    mont = BN_MONT_CTX_set_locked(&dh->method_mont_p, dh->lock, dh->params.p, ctx.get());
    BN_set_flags(dh->priv_key, BN_FLG_CONSTTIME);
    if (mont == nullptr) return -1;
  }
  // The secret lives in z, which is wiped before the frame hands it back.
  auto wipe_z = tsrl::scope_exit([&] { BN_clear(z); });
  if (!tsrl::bridge::call(dh->meth->bn_mod_exp, dh, z, pub_key, dh->priv_key, dh->params.p,
                          ctx.get(), mont))
    return TSRL_FAIL(-1, ERR_LIB_DH, ERR_R_BN_LIB);
  // z = 0, 1 or p - 1 leaks the private value's parity or says the peer value was degenerate
  // (SP 800-56A rev. 3 section 5.7.1.1).
  if (BN_copy(tmp, dh->params.p) == nullptr || !BN_sub_word(tmp, 1))
    return TSRL_FAIL(-1, ERR_LIB_DH, ERR_R_BN_LIB);
  if (degenerate_secret(z, tmp)) return TSRL_FAIL(-1, ERR_LIB_DH, DH_R_INVALID_SECRET);
  const int len = ffc_num_bytes(dh->params.p);
  write_padded(z, key, len);
  return len;
}

size_t tsrl_dh_key2buf(const DH* dh, unsigned char** pbuf_out, size_t size, int alloc) {
  const BIGNUM* p = dh->params.p;
  const BIGNUM* pubkey = dh->pub_key;
  if (p == nullptr || pubkey == nullptr || ffc_num_bytes(p) == 0 || ffc_num_bytes(pubkey) == 0)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_INVALID_PUBKEY);
  const auto p_size = static_cast<size_t>(ffc_num_bytes(p));
  if (pbuf_out == nullptr) return p_size;
  unsigned char* pbuf;
  if (alloc) {
    if ((pbuf = static_cast<unsigned char*>(TSRL_malloc(p_size))) == nullptr) return 0;
  } else {
    pbuf = *pbuf_out;
    if (pbuf == nullptr) return p_size;
    if (size < p_size) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_INVALID_SIZE);
  }
  if (BN_bn2binpad(pubkey, pbuf, static_cast<int>(p_size)) < 0) {
    if (alloc) TSRL_free(pbuf);
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_BN_ERROR);
  }
  *pbuf_out = pbuf;
  return p_size;
}

int tsrl_dh_buf2key(DH* dh, const unsigned char* buf, size_t len) {
  BIGNUM* pubkey = BN_bin2bn(buf, static_cast<int>(len), nullptr);
  if (pubkey == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_BN_ERROR);
  auto free_pub = tsrl::scope_exit([&] { BN_free(pubkey); });
  if (dh->params.p == nullptr || ffc_num_bytes(dh->params.p) == 0)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_NO_PARAMETERS_SET);
  int err_reason = 0;
  if (!tsrl_dh_check_pub_key_partial(dh, pubkey, &err_reason) || err_reason != 0)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_INVALID_PUBKEY);
  if (DH_set0_key(dh, pubkey, nullptr) != 1) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_BN_ERROR);
  free_pub.release();
  return 1;
}

extern "C" {

int DH_generate_key(DH* dh) { return tsrl::bridge::call(dh->meth->generate_key, dh); }

int DH_compute_key(unsigned char* key, const BIGNUM* pub_key, DH* dh) {
  const int ret = tsrl::bridge::call(dh->meth->compute_key, key, pub_key, dh);
  if (ret <= 0) return ret;
  // The unpadded secret's length is its result, so this form reveals the number of leading zero
  // bytes (to the caller, and through the move below to timing) as its definition requires, and
  // nothing more; DH_compute_key_padded reveals nothing. Count them without branching on the
  // secret's bytes.
  unsigned int npad = 0;
  unsigned int mask = ~0u;
  for (int i = 0; i < ret; ++i) {
    mask &= tsrl::ct::zero_mask(static_cast<unsigned int>(key[i]));
    npad += mask & 1u;
  }
  const int len = ret - static_cast<int>(npad);
  std::memmove(key, key + npad, static_cast<size_t>(len));
  std::memset(key + len, 0, npad);
  return len;
}

int DH_compute_key_padded(unsigned char* key, const BIGNUM* pub_key, DH* dh) {
  const int rv = tsrl::bridge::call(dh->meth->compute_key, key, pub_key, dh);
  if (rv <= 0) return rv;
  const int pad = ffc_num_bytes(dh->params.p) - rv;
  if (pad > 0) {
    std::memmove(key + pad, key, static_cast<size_t>(rv));
    std::memset(key, 0, static_cast<size_t>(pad));
  }
  return rv + (pad > 0 ? pad : 0);
}

}  // extern "C"
