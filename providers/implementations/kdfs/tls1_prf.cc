// "TLS1-PRF": the PRF of TLS 1.0/1.1 (RFC 2246 section 5, MD5 and SHA-1 halves XORed) and of
// TLS 1.2 (RFC 5246 section 5, P_hash over one digest).
#include <strings.h>

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/provider_macctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Expands a secret and a seed into output of any nonzero length with HMAC-based P_hash, either
// over one digest or as the XOR of an MD5 and a SHA-1 stream. Setting "digest" builds the HMAC
// templates, and whether P_sha1 is null tells derive which of the two forms to compute. Derive
// applies its parameters, checks that digest, secret and seed are there, and runs tls1_prf_P_hash
// once per template. The keyed flag links the calls: a new digest or secret clears it, a complete
// derivation sets it, and a new seed leaves it alone.
struct PROV_TLS1_PRF_CTX {
  PROV_CTX* provctx;
  EVP_MAC_CTX* P_hash;
  EVP_MAC_CTX* P_sha1;
  tsrl::SecretBuf secret;
  tsrl::SecretBuf seed;
  // The MAC templates are keyed with the secret: a context that derives again under the same
  // digest and secret (the TLS core's, over a master secret) keys them once.
  bool keyed;
};

void* kdf_tls1_prf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_TLS1_PRF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// Both templates are owning pointers and must be freed before the record is renewed. provctx is
// kept, since a context that is used again needs it to load digests.
void kdf_tls1_prf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_TLS1_PRF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  EVP_MAC_CTX_free(ctx->P_hash);
  EVP_MAC_CTX_free(ctx->P_sha1);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void kdf_tls1_prf_free(void* vctx) {
  if (vctx == nullptr) return;
  kdf_tls1_prf_reset(vctx);
  tsrl::free_record(static_cast<PROV_TLS1_PRF_CTX*>(vctx));
}

void* kdf_tls1_prf_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  const auto* src = static_cast<const PROV_TLS1_PRF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_TLS1_PRF_CTX*>(kdf_tls1_prf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if ((src->P_hash != nullptr && (dst->P_hash = EVP_MAC_CTX_dup(src->P_hash)) == nullptr) ||
      (src->P_sha1 != nullptr && (dst->P_sha1 = EVP_MAC_CTX_dup(src->P_sha1)) == nullptr) ||
      !dst->secret.copy_from(src->secret) || !dst->seed.copy_from(src->seed)) {
    kdf_tls1_prf_free(dst);
    return nullptr;
  }
  // The duplicated templates carry the key they were given, so the flag holds for the copy too and
  // saves it from keying them again.
  dst->keyed = src->keyed;
  return dst;
}

// The seed of a list: the concatenation of its non-empty "seed" entries, replacing the seed
// held, so that a context passed the same seeds again derives the same output. A list with no
// non-empty entry leaves the seed as it was.
int tls1_prf_set_seed(PROV_TLS1_PRF_CTX* ctx, const TSRL_PARAM params[]) {
  size_t total = 0;
  bool any = false;
  for (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "seed"); p != nullptr;
       p = TSRL_PARAM_locate_const(p + 1, "seed")) {
    // This pass checks the type of every seed entry, empty ones included, so the copying pass
    // below need not repeat the check.
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    if (p->data == nullptr || p->data_size == 0) continue;
    // An unsigned sum that wraps comes out smaller than before the addition; without this test the
    // buffer would be too short for the copies below.
    if (total + p->data_size < total) return 0;
    total += p->data_size;
    any = true;
  }
  if (!any) return 1;
  // The new seed is built aside and swapped in when complete, so a failed allocation leaves the
  // old one in place. After the swap the local buffer holds the old seed and releases it on
  // return.
  tsrl::SecretBuf seed;
  if (!seed.allocate(total)) return 0;
  size_t off = 0;
  for (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "seed"); p != nullptr;
       p = TSRL_PARAM_locate_const(p + 1, "seed")) {
    // Must skip exactly the entries the first pass skipped, so that off ends at total. Seeds of
    // 13, 0 and 32 bytes give a total of 45, with copies at offsets 0 and 13.
    if (p->data == nullptr || p->data_size == 0) continue;
    std::memcpy(seed.data() + off, p->data, p->data_size);
    off += p->data_size;
  }
  ctx->seed.swap(seed);
  return 1;
}

int kdf_tls1_prf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_TLS1_PRF_CTX*>(vctx);
  if (params == nullptr) return 1;
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest")) {
    // Cleared before anything can fail, because the templates are about to be replaced and the new
    // ones have no key yet.
    ctx->keyed = false;
    if (p->data_type != TSRL_PARAM_UTF8_STRING || p->data == nullptr) return 0;
    // The combined name, matched without regard to case, selects the TLS 1.0/1.1 form: one HMAC
    // template per digest, with the digest names passed explicitly in place of the one in the
    // list.
    if (strcasecmp(static_cast<const char*>(p->data), "MD5-SHA1") == 0) {
      if (!tsrl_prov_macctx_load_from_params(&ctx->P_hash, params, "HMAC", nullptr, "MD5",
                                             libctx) ||
          !tsrl_prov_macctx_load_from_params(&ctx->P_sha1, params, "HMAC", nullptr, "SHA1", libctx))
        return 0;
    } else {
      // A P_sha1 left from an earlier "MD5-SHA1" setting would make derive take the two-digest
      // path, so it is dropped and set to null.
      EVP_MAC_CTX_free(ctx->P_sha1);
      ctx->P_sha1 = nullptr;
      if (!tsrl_prov_macctx_load_from_params(&ctx->P_hash, params, "HMAC", nullptr, nullptr,
                                             libctx))
        return 0;
    }
    // The digest is loaded a second time into a temporary, just to look at its flags. The XOF flag
    // is read before the reset because md is reached through the temporary, and the reset comes
    // before either return so that both paths release it.
    PROV_DIGEST digest{};
    const int ok = tsrl_prov_digest_load_from_params(&digest, params, libctx);
    const EVP_MD* md = tsrl_prov_digest_md(&digest);
    const bool xof = md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0;
    tsrl_prov_digest_reset(&digest);
    if (!ok) return 0;
    if (xof) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "secret")) {
    // The templates may still be keyed with the old secret, so the next derivation must key them
    // again.
    ctx->keyed = false;
    if (!ctx->secret.set_octets(p)) return 0;
  }
  return tls1_prf_set_seed(ctx, params);
}

// P_hash(secret, seed) = HMAC(secret, A(1) | seed) | HMAC(secret, A(2) | seed) | ..., with
// A(0) = seed and A(i) = HMAC(secret, A(i-1)). The template is keyed with the secret unless keyed
// says it already is; it is only copied, never updated.
int tls1_prf_P_hash(EVP_MAC_CTX* tpl, bool keyed, const unsigned char* sec, size_t sec_len,
                    const unsigned char* seed, size_t seed_len, unsigned char* out, size_t olen) {
  if (!keyed && !EVP_MAC_init(tpl, sec, sec_len, nullptr)) return 0;
  const size_t chunk = EVP_MAC_CTX_get_mac_size(tpl);
  if (chunk == 0 || chunk > EVP_MAX_MD_SIZE) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> a;
  // ctx_a holds the HMAC whose result is the next A(i); it starts with the seed as its message,
  // which gives A(1).
  EVP_MAC_CTX* ctx_a = EVP_MAC_CTX_dup(tpl);
  EVP_MAC_CTX* ctx = nullptr;
  auto done = tsrl::scope_exit([&] {
    EVP_MAC_CTX_free(ctx_a);
    EVP_MAC_CTX_free(ctx);
  });
  if (ctx_a == nullptr || !EVP_MAC_update(ctx_a, seed, seed_len)) return 0;
  for (;;) {
    size_t alen = 0;
    if (!EVP_MAC_final(ctx_a, a.data(), &alen, EVP_MAX_MD_SIZE)) return 0;
    EVP_MAC_CTX_free(ctx_a);
    ctx_a = nullptr;
    if ((ctx = EVP_MAC_CTX_dup(tpl)) == nullptr || !EVP_MAC_update(ctx, a.data(), alen)) return 0;
    // At this point ctx has absorbed just A(i), so a copy taken now will finish as A(i+1); once
    // the seed is added it is too late. The copy is skipped when this is the last block.
    if (olen > chunk && (ctx_a = EVP_MAC_CTX_dup(ctx)) == nullptr) return 0;
    if (!EVP_MAC_update(ctx, seed, seed_len)) return 0;
    size_t l = 0;
    // The last block, full or partial, goes through a, which is free to overwrite as A(i) is no
    // longer needed. With a 32-byte HMAC and 48 bytes wanted, the first pass writes 32 bytes to
    // out and the second copies 16 from here.
    if (olen <= chunk) {
      if (!EVP_MAC_final(ctx, a.data(), &l, EVP_MAX_MD_SIZE)) return 0;
      std::memcpy(out, a.data(), olen);
      return 1;
    }
    if (!EVP_MAC_final(ctx, out, &l, olen)) return 0;
    EVP_MAC_CTX_free(ctx);
    ctx = nullptr;
    out += chunk;
    olen -= chunk;
  }
}

int kdf_tls1_prf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_TLS1_PRF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_tls1_prf_set_ctx_params(ctx, params)) return 0;
  if (ctx->P_hash == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  if (!ctx->secret.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SECRET);
  // An empty seed counts as missing. There is no separate label parameter, so a TLS label has to
  // be passed as the first "seed" entry.
  if (ctx->seed.size() == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SEED);
  if (keylen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  const bool keyed = ctx->keyed;
  // The old value is kept in a local for the calls below. If one template is keyed and the other
  // fails, the flag stays false and the next derivation keys both again.
  ctx->keyed = false;  // until both templates are keyed again
  if (ctx->P_sha1 == nullptr) {
    if (!tls1_prf_P_hash(ctx->P_hash, keyed, ctx->secret.data(), ctx->secret.size(),
                         ctx->seed.data(), ctx->seed.size(), key, keylen))
      return 0;
    ctx->keyed = true;
    return 1;
  }
  // RFC 2246: the halves overlap in the middle byte of an odd-length secret.
  const size_t l = (ctx->secret.size() + 1) / 2;
  if (!tls1_prf_P_hash(ctx->P_hash, keyed, ctx->secret.data(), l, ctx->seed.data(),
                       ctx->seed.size(), key, keylen))
    return 0;
  // The SHA-1 stream needs a buffer of its own, as long as the output, because the MD5 stream
  // already fills key; it is cleared when freed.
  auto* tmp = static_cast<unsigned char*>(TSRL_malloc(keylen));
  if (tmp == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { TSRL_clear_free(tmp, keylen); });
  // The second half is the last l bytes of the secret. A 48-byte secret splits into bytes 0 to 23
  // and 24 to 47; a 5-byte one gives l = 3 and bytes 0 to 2 and 2 to 4, sharing byte 2.
  if (!tls1_prf_P_hash(ctx->P_sha1, keyed, ctx->secret.data() + ctx->secret.size() - l, l,
                       ctx->seed.data(), ctx->seed.size(), tmp, keylen))
    return 0;
  for (size_t i = 0; i < keylen; ++i) key[i] ^= tmp[i];
  // Set only here, once both templates have been keyed with their halves.
  ctx->keyed = true;
  return 1;
}

int kdf_tls1_prf_get_ctx_params(void*, TSRL_PARAM params[]) {
  // The output has no fixed length, which SIZE_MAX reports.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return 1;
}

// "properties" has no effect without "digest", since the loaders that receive the list run only in
// the digest branch.
constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("digest"), TSRL_KDF_OCTET_PARAM("secret"),
                                    TSRL_KDF_OCTET_PARAM("seed"), TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_tls1_prf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_tls1_prf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_tls1_prf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_tls1_prf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_tls1_prf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_tls1_prf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_tls1_prf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_tls1_prf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_tls1_prf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_tls1_prf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_tls1_prf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_tls1_prf_get_ctx_params),
    {0, nullptr},
};
