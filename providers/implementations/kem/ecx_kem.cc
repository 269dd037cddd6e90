// DHKEM over X25519 and X448 (RFC 9180 section 4.1), base and authenticated modes: the sender
// makes an ephemeral key (from "ikme" when given), the shared secret comes from the X25519 or
// X448 outputs and the raw public keys.
#include <cstring>

#include "internal/core_dispatch.h"
#include "internal/dhkem.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/prov_kem.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

constexpr size_t kMaxKeylen = X448_KEYLEN;
constexpr size_t kMaxDh = 2 * kMaxKeylen;
constexpr size_t kMaxKemContext = 3 * kMaxKeylen;

struct EcxKemCtx {
  ECX_KEY* recipient_key = nullptr;
  ECX_KEY* sender_authkey = nullptr;
  TSRL_LIB_CTX* libctx = nullptr;
  char* propq = nullptr;  // always none here
  unsigned int mode = 0;
  unsigned int op = 0;
  tsrl::SecretBuf ikm;
  const char* kdfname = nullptr;
  const TSRL_HPKE_KEM_INFO* info = nullptr;
};

using EcxKeyPtr = std::unique_ptr<ECX_KEY, decltype(&tsrl_ecx_key_free)>;

// The raw public key; null when the key has none.
const unsigned char* ecx_pubkey(const ECX_KEY* key) {
  if (key == nullptr || !key->haspubkey)
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
  return key->pubkey;
}

void* ecxkem_newctx(void* provctx) {
  auto* ctx = tsrl::new_record<EcxKemCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

void ecxkem_freectx(void* vctx) {
  auto* ctx = static_cast<EcxKemCtx*>(vctx);
  if (ctx == nullptr) return;
  tsrl_ecx_key_free(ctx->recipient_key);
  tsrl_ecx_key_free(ctx->sender_authkey);
  tsrl::free_record(ctx);
}

int ecxkem_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcxKemCtx*>(vctx);
  if (ctx == nullptr) return 0;
  return tsrl_dhkem_set_ctx_params(ctx->ikm, ctx->mode, params);
}

int ecxkem_init(void* vctx, unsigned int operation, void* vkey, void* vauth,
                const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EcxKemCtx*>(vctx);
  auto* key = static_cast<ECX_KEY*>(vkey);
  auto* auth = static_cast<ECX_KEY*>(vauth);
  if (ctx == nullptr || key == nullptr) return 0;
  if (operation == EVP_PKEY_OP_DECAPSULATE && key->privkey == nullptr) return 0;
  tsrl_ecx_key_free(ctx->recipient_key);
  ctx->recipient_key = nullptr;
  const char* type = key->type == ECX_KEY_TYPE_X25519 ? "X25519"
                     : key->type == ECX_KEY_TYPE_X448 ? "X448"
                                                      : nullptr;
  ctx->info = type == nullptr ? nullptr : tsrl_HPKE_KEM_INFO_find_curve(type);
  if (ctx->info == nullptr) return -2;
  if (!tsrl_ecx_key_up_ref(key)) return 0;
  ctx->recipient_key = key;
  ctx->kdfname = "HKDF";
  if (auth != nullptr) {
    if (auth->type != key->type || auth->keylen != key->keylen ||
        (operation == EVP_PKEY_OP_ENCAPSULATE && auth->privkey == nullptr))
      return 0;
    if (!tsrl_ecx_key_up_ref(auth)) return 0;
    tsrl_ecx_key_free(ctx->sender_authkey);
    ctx->sender_authkey = auth;
  }
  ctx->op = operation;
  return ecxkem_set_ctx_params(vctx, params);
}

int ecxkem_encapsulate_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  return ecxkem_init(vctx, EVP_PKEY_OP_ENCAPSULATE, vkey, nullptr, params);
}
int ecxkem_decapsulate_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  return ecxkem_init(vctx, EVP_PKEY_OP_DECAPSULATE, vkey, nullptr, params);
}
int ecxkem_auth_encapsulate_init(void* vctx, void* vkey, void* vauth, const TSRL_PARAM params[]) {
  return ecxkem_init(vctx, EVP_PKEY_OP_ENCAPSULATE, vkey, vauth, params);
}
int ecxkem_auth_decapsulate_init(void* vctx, void* vkey, void* vauth, const TSRL_PARAM params[]) {
  return ecxkem_init(vctx, EVP_PKEY_OP_DECAPSULATE, vkey, vauth, params);
}

// The shared secret of (privkey1, peerkey1) and, in auth mode, (privkey2, peerkey2), with
// kem_context = sender_pub || recipient_pub || auth_pub.
int derive_secret(EcxKemCtx* ctx, unsigned char* secret, ECX_KEY* privkey1, ECX_KEY* peerkey1,
                  ECX_KEY* privkey2, ECX_KEY* peerkey2, const unsigned char* sender_pub,
                  const unsigned char* recipient_pub) {
  const TSRL_HPKE_KEM_INFO* info = ctx->info;
  const size_t encodedkeylen = info->Npk;
  unsigned char dhkm[kMaxDh];
  unsigned char kemctx[kMaxKemContext];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(dhkm, sizeof dhkm); });
  size_t dhkmlen = 0;
  if (!tsrl_ecx_compute_key(peerkey1, privkey1, privkey1->keylen, dhkm, &dhkmlen, sizeof dhkm))
    return 0;
  std::memcpy(kemctx, sender_pub, encodedkeylen);
  std::memcpy(kemctx + encodedkeylen, recipient_pub, encodedkeylen);
  size_t kemctxlen = 2 * encodedkeylen;
  if (ctx->sender_authkey != nullptr) {
    size_t dh2len = 0;
    if (!tsrl_ecx_compute_key(peerkey2, privkey2, privkey2->keylen, dhkm + dhkmlen, &dh2len,
                              sizeof dhkm - dhkmlen))
      return 0;
    dhkmlen += dh2len;
    const unsigned char* authpub = ecx_pubkey(ctx->sender_authkey);
    if (authpub == nullptr) return 0;
    std::memcpy(kemctx + kemctxlen, authpub, encodedkeylen);
    kemctxlen += encodedkeylen;
  }
  return tsrl_dhkem_extract_and_expand(ctx->libctx, ctx->propq, info, secret, dhkm, dhkmlen, kemctx,
                                       kemctxlen);
}

// The ephemeral key of the recipient's type, from "ikme" or from Nsk private random bytes.
ECX_KEY* derivekey(EcxKemCtx* ctx) {
  EcxKeyPtr key(tsrl_ecx_key_new(ctx->libctx, ctx->recipient_key->type, 0, ctx->propq),
                tsrl_ecx_key_free);
  if (key == nullptr) return nullptr;
  unsigned char* privkey = tsrl_ecx_key_allocate_privkey(key.get());
  if (privkey == nullptr) return nullptr;
  unsigned char tmp[kMaxKeylen];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(tmp, sizeof tmp); });
  const unsigned char* seed = tmp;
  size_t seedlen = ctx->info->Nsk;
  if (ctx->ikm.size() > 0) {
    seed = ctx->ikm.data();
    seedlen = ctx->ikm.size();
  } else if (seedlen > sizeof tmp || RAND_priv_bytes_ex(ctx->libctx, tmp, seedlen, 0) <= 0) {
    return nullptr;
  }
  if (!tsrl_ecx_dhkem_derive_private(key.get(), privkey, seed, seedlen) ||
      !tsrl_ecx_public_from_private(key.get()))
    return nullptr;
  key->haspubkey = 1;
  return key.release();
}

int dhkem_encap(EcxKemCtx* ctx, unsigned char* enc, size_t* enclen, unsigned char* secret,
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
  EcxKeyPtr ephem(derivekey(ctx), tsrl_ecx_key_free);
  const unsigned char* sender_pub = ecx_pubkey(ephem.get());
  const unsigned char* recipient_pub = ecx_pubkey(ctx->recipient_key);
  if (sender_pub == nullptr || recipient_pub == nullptr) return 0;
  if (!derive_secret(ctx, secret, ephem.get(), ctx->recipient_key, ctx->sender_authkey,
                     ctx->recipient_key, sender_pub, recipient_pub))
    return 0;
  std::memcpy(enc, sender_pub, info->Nenc);
  *enclen = info->Nenc;
  *secretlen = info->Nsecret;
  return 1;
}

int dhkem_decap(EcxKemCtx* ctx, unsigned char* secret, size_t* secretlen, const unsigned char* enc,
                size_t enclen) {
  const TSRL_HPKE_KEM_INFO* info = ctx->info;
  if (secret == nullptr) {
    if (secretlen == nullptr) return 0;
    *secretlen = info->Nsecret;
    return 1;
  }
  if (secretlen == nullptr || *secretlen < info->Nsecret)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "*secretlen too small");
  if (enclen != info->Nenc)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid enc public key");
  EcxKeyPtr spub(tsrl_ecx_key_new(ctx->libctx, ctx->recipient_key->type, 1, ctx->propq),
                 tsrl_ecx_key_free);
  if (spub == nullptr) return 0;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(enc), enclen),
      TSRL_PARAM_construct_end()};
  if (!tsrl_ecx_key_fromdata(spub.get(), params, 0)) return 0;
  const unsigned char* recipient_pub = ecx_pubkey(ctx->recipient_key);
  if (recipient_pub == nullptr) return 0;
  if (!derive_secret(ctx, secret, ctx->recipient_key, spub.get(), ctx->recipient_key,
                     ctx->sender_authkey, enc, recipient_pub))
    return 0;
  *secretlen = info->Nsecret;
  return 1;
}

int ecxkem_encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                       size_t* secretlen) {
  auto* ctx = static_cast<EcxKemCtx*>(vctx);
  if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  return dhkem_encap(ctx, out, outlen, secret, secretlen);
}

int ecxkem_decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                       size_t inlen) {
  auto* ctx = static_cast<EcxKemCtx*>(vctx);
  if (ctx->mode != kDhkemMode) return TSRL_FAIL(-2, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  return dhkem_decap(ctx, out, outlen, in, inlen);
}

}  // namespace

const TSRL_DISPATCH tsrl_ecx_asym_kem_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_NEWCTX, ecxkem_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE_INIT, ecxkem_encapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE, ecxkem_encapsulate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE_INIT, ecxkem_decapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE, ecxkem_decapsulate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_FREECTX, ecxkem_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SET_CTX_PARAMS, ecxkem_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS, tsrl_dhkem_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT, ecxkem_auth_encapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT, ecxkem_auth_decapsulate_init),
    {0, nullptr}};
