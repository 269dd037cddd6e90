// DHKEM over P-256, P-384 and P-521 (RFC 9180 section 4.1), base and authenticated modes: the
// sender makes an ephemeral key (from "ikme" when given), the shared secret comes from the
// ECDH outputs and the encoded public keys.
#include <cstring>

#include "internal/core_dispatch.h"
#include "internal/dhkem.h"
#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/prov_kem.h"
#include "internal/provider_ctx.h"
#include "internal/rand.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

constexpr size_t kMaxEncodedPub = 133;
constexpr size_t kMaxPriv = 66;
constexpr size_t kMaxDh = 2 * kMaxPriv;
constexpr size_t kMaxKemContext = 3 * kMaxEncodedPub;

struct EcKemCtx {
  EC_KEY* recipient_key = nullptr;
  EC_KEY* sender_authkey = nullptr;
  TSRL_LIB_CTX* libctx = nullptr;
  char* propq = nullptr;  // always none here
  unsigned int mode = 0;
  unsigned int op = 0;
  tsrl::SecretBuf ikm;
  const char* kdfname = nullptr;
  const TSRL_HPKE_KEM_INFO* info = nullptr;
};

using EcKeyPtr = std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)>;

// The public point must be present; a private scalar, when there is one, must not be 0 mod n.
int eckey_check(const EC_KEY* key, bool requires_privatekey) {
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (pub == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (priv == nullptr) return requires_privatekey ? 0 : 1;
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  BIGNUM* rem = BN_new();
  auto release = tsrl::scope_exit([&] {
    BN_clear_free(rem);
    BN_CTX_free(bnctx);
  });
  if (bnctx == nullptr || rem == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(EC_KEY_get0_group(key));
  if (!BN_nnmod(rem, priv, order, bnctx)) return 0;
  return BN_is_zero(rem) ? 0 : 1;
}

int tsrl_ec_match_params(const EC_KEY* a, const EC_KEY* b) {
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(a));
  if (bnctx == nullptr) return 0;
  const int cmp = EC_GROUP_cmp(EC_KEY_get0_group(a), EC_KEY_get0_group(b), bnctx);
  BN_CTX_free(bnctx);
  if (cmp != 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  return 1;
}

// The uncompressed point of the key into out (at most maxlen bytes); its length, 0 on failure.
size_t ecpubkey_todata(const EC_KEY* key, unsigned char* out, size_t maxlen) {
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (pub == nullptr) return 0;
  return EC_POINT_point2oct(EC_KEY_get0_group(key), pub, POINT_CONVERSION_UNCOMPRESSED, out, maxlen,
                            nullptr);
}

void* eckem_newctx(void* provctx) {
  auto* ctx = tsrl::new_record<EcKemCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

void eckem_freectx(void* vctx) {
  auto* ctx = static_cast<EcKemCtx*>(vctx);
  if (ctx == nullptr) return;
  EC_KEY_free(ctx->recipient_key);
  EC_KEY_free(ctx->sender_authkey);
  tsrl::free_record(ctx);
}

int eckem_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcKemCtx*>(vctx);
  if (ctx == nullptr) return 0;
  return tsrl_dhkem_set_ctx_params(ctx->ikm, ctx->mode, params);
}

int recipient_key_set(EcKemCtx* ctx, EC_KEY* ec) {
  EC_KEY_free(ctx->recipient_key);
  ctx->recipient_key = nullptr;
  const char* curve = EC_curve_nid2nist(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)));
  if (curve == nullptr) return -2;
  ctx->info = tsrl_HPKE_KEM_INFO_find_curve(curve);
  if (ctx->info == nullptr) return -2;
  if (!EC_KEY_up_ref(ec)) return 0;
  ctx->recipient_key = ec;
  ctx->kdfname = "HKDF";
  return 1;
}

int sender_authkey_set(EcKemCtx* ctx, EC_KEY* ec) {
  if (!tsrl_ec_match_params(ec, ctx->recipient_key)) return 0;
  if (!eckey_check(ec, ctx->op == EVP_PKEY_OP_ENCAPSULATE)) return 0;
  if (!EC_KEY_up_ref(ec)) return 0;
  EC_KEY_free(ctx->sender_authkey);
  ctx->sender_authkey = ec;
  return 1;
}

int eckem_init(void* vctx, unsigned int operation, void* vec, void* vauth,
               const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcKemCtx*>(vctx);
  auto* ec = static_cast<EC_KEY*>(vec);
  if (ctx == nullptr || ec == nullptr) return 0;
  if (!eckey_check(ec, operation == EVP_PKEY_OP_DECAPSULATE)) return 0;
  const int rv = recipient_key_set(ctx, ec);
  if (rv <= 0) return rv;
  ctx->op = operation;
  if (vauth != nullptr && !sender_authkey_set(ctx, static_cast<EC_KEY*>(vauth))) return 0;
  return eckem_set_ctx_params(vctx, params);
}

int eckem_encapsulate_init(void* vctx, void* vec, const TSRL_PARAM params[]) {
  return eckem_init(vctx, EVP_PKEY_OP_ENCAPSULATE, vec, nullptr, params);
}
int eckem_decapsulate_init(void* vctx, void* vec, const TSRL_PARAM params[]) {
  return eckem_init(vctx, EVP_PKEY_OP_DECAPSULATE, vec, nullptr, params);
}
int eckem_auth_encapsulate_init(void* vctx, void* vec, void* vauth, const TSRL_PARAM params[]) {
  return eckem_init(vctx, EVP_PKEY_OP_ENCAPSULATE, vec, vauth, params);
}
int eckem_auth_decapsulate_init(void* vctx, void* vec, void* vauth, const TSRL_PARAM params[]) {
  return eckem_init(vctx, EVP_PKEY_OP_DECAPSULATE, vec, vauth, params);
}

// ECDH of sender's private key and the peer's public key into out, Nsk bytes.
int generate_ecdhkm(const EC_KEY* sender, const EC_KEY* peer, unsigned char* out, size_t maxout,
                    size_t expected) {
  const EC_GROUP* group = EC_KEY_get0_group(sender);
  const size_t secretsz = (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
  if (secretsz != expected || secretsz > maxout)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "secretsz invalid");
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(sender));
  if (bnctx == nullptr) return 0;
  const int ok = tsrl_ec_key_public_check(peer, bnctx);
  BN_CTX_free(bnctx);
  if (!ok) return 0;
  return ECDH_compute_key(out, secretsz, EC_KEY_get0_public_key(peer), sender, nullptr) > 0;
}

// The shared secret of (privkey1, peerkey1) and, in auth mode, (privkey2, peerkey2), with
// kem_context = sender_pub || recipient_pub || auth_pub.
int derive_secret(EcKemCtx* ctx, unsigned char* secret, const EC_KEY* privkey1,
                  const EC_KEY* peerkey1, const EC_KEY* privkey2, const EC_KEY* peerkey2,
                  const unsigned char* sender_pub, const unsigned char* recipient_pub) {
  const TSRL_HPKE_KEM_INFO* info = ctx->info;
  const size_t encodedpublen = info->Npk;
  const size_t dhkmlen = info->Nsk;
  unsigned char dhkm[kMaxDh];
  unsigned char kemctx[kMaxKemContext];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(dhkm, sizeof dhkm); });
  const bool auth = ctx->sender_authkey != nullptr;
  if (!generate_ecdhkm(privkey1, peerkey1, dhkm, sizeof dhkm, dhkmlen)) return 0;
  size_t dhlen = dhkmlen;
  std::memcpy(kemctx, sender_pub, encodedpublen);
  std::memcpy(kemctx + encodedpublen, recipient_pub, encodedpublen);
  size_t kemctxlen = 2 * encodedpublen;
  if (auth) {
    unsigned char sender_authpub[kMaxEncodedPub];
    const size_t authpublen =
        ecpubkey_todata(ctx->sender_authkey, sender_authpub, sizeof sender_authpub);
    if (authpublen != encodedpublen)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid sender auth public key");
    if (!generate_ecdhkm(privkey2, peerkey2, dhkm + dhlen, sizeof dhkm - dhlen, dhkmlen)) return 0;
    dhlen += dhkmlen;
    if (kemctxlen + authpublen > sizeof kemctx)
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    std::memcpy(kemctx + kemctxlen, sender_authpub, authpublen);
    kemctxlen += authpublen;
  }
  return tsrl_dhkem_extract_and_expand(ctx->libctx, ctx->propq, info, secret, dhkm, dhlen, kemctx,
                                       kemctxlen);
}

// The ephemeral key of the recipient's group, from "ikme" or from Nsk private random bytes.
EC_KEY* derivekey(EcKemCtx* ctx) {
  EcKeyPtr key(EC_KEY_new_ex(ctx->libctx, ctx->propq), EC_KEY_free);
  if (key == nullptr || !EC_KEY_set_group(key.get(), EC_KEY_get0_group(ctx->recipient_key)))
    return nullptr;
  unsigned char tmp[kMaxPriv];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(tmp, sizeof tmp); });
  const unsigned char* seed = tmp;
  size_t seedlen = ctx->info->Nsk;
  if (ctx->ikm.size() > 0) {
    seed = ctx->ikm.data();
    seedlen = ctx->ikm.size();
  } else if (seedlen > sizeof tmp || RAND_priv_bytes_ex(ctx->libctx, tmp, seedlen, 0) <= 0) {
    return nullptr;
  }
  if (!tsrl_ec_generate_key_dhkem(key.get(), seed, seedlen)) return nullptr;
  return key.release();
}

int dhkem_encap(EcKemCtx* ctx, unsigned char* enc, size_t* enclen, unsigned char* secret,
                size_t* secretlen) {
  const TSRL_HPKE_KEM_INFO* info = ctx->info;
  if (enc == nullptr) {
    if (enclen == nullptr && secretlen == nullptr) return 0;
    if (enclen != nullptr) *enclen = info->Nenc;
    if (secretlen != nullptr) *secretlen = info->Nsecret;
    return 1;
  }
  if (secretlen == nullptr || *secretlen < info->Nsecret)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*secretlen too small");
  if (enclen == nullptr || *enclen < info->Nenc)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*enclen too small");
  EcKeyPtr ephem(derivekey(ctx), EC_KEY_free);
  if (ephem == nullptr) return 0;
  unsigned char sender_pub[kMaxEncodedPub], recipient_pub[kMaxEncodedPub];
  const size_t sender_publen = ecpubkey_todata(ephem.get(), sender_pub, sizeof sender_pub);
  const size_t recipient_publen =
      ecpubkey_todata(ctx->recipient_key, recipient_pub, sizeof recipient_pub);
  if (sender_publen != info->Npk || recipient_publen != sender_publen)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid public key");
  if (!derive_secret(ctx, secret, ephem.get(), ctx->recipient_key, ctx->sender_authkey,
                     ctx->recipient_key, sender_pub, recipient_pub))
    return 0;
  std::memcpy(enc, sender_pub, sender_publen);
  *enclen = sender_publen;
  *secretlen = info->Nsecret;
  return 1;
}

int dhkem_decap(EcKemCtx* ctx, unsigned char* secret, size_t* secretlen, const unsigned char* enc,
                size_t enclen) {
  const TSRL_HPKE_KEM_INFO* info = ctx->info;
  if (secret == nullptr) {
    if (secretlen == nullptr) return 0;
    *secretlen = info->Nsecret;
    return 1;
  }
  if (secretlen == nullptr || *secretlen < info->Nsecret)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*secretlen too small");
  if (enclen != info->Npk)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid enc public key");
  EcKeyPtr spub(EC_KEY_new_ex(tsrl_ec_key_get_libctx(ctx->recipient_key),
                              tsrl_ec_key_get0_propq(ctx->recipient_key)),
                EC_KEY_free);
  if (spub == nullptr || !EC_KEY_set_group(spub.get(), EC_KEY_get0_group(ctx->recipient_key)) ||
      !EC_KEY_oct2key(spub.get(), enc, enclen, nullptr))
    return 0;
  unsigned char recipient_pub[kMaxEncodedPub];
  const size_t recipient_publen =
      ecpubkey_todata(ctx->recipient_key, recipient_pub, sizeof recipient_pub);
  if (recipient_publen != info->Npk)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid recipient public key");
  if (!derive_secret(ctx, secret, ctx->recipient_key, spub.get(), ctx->recipient_key,
                     ctx->sender_authkey, enc, recipient_pub))
    return 0;
  *secretlen = info->Nsecret;
  return 1;
}

int eckem_encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                      size_t* secretlen) {
  auto* ctx = static_cast<EcKemCtx*>(vctx);
  if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  return dhkem_encap(ctx, out, outlen, secret, secretlen);
}

int eckem_decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                      size_t inlen) {
  auto* ctx = static_cast<EcKemCtx*>(vctx);
  if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  return dhkem_decap(ctx, out, outlen, in, inlen);
}

}  // namespace

const TSRL_DISPATCH tsrl_ec_asym_kem_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_NEWCTX, eckem_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE_INIT, eckem_encapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE, eckem_encapsulate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE_INIT, eckem_decapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE, eckem_decapsulate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_FREECTX, eckem_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SET_CTX_PARAMS, eckem_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS, tsrl_dhkem_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT, eckem_auth_encapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT, eckem_auth_decapsulate_init),
    {0, nullptr}};
