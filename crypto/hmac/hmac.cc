// HMAC (RFC 2104): three digest contexts, the inner and outer ones keyed once with the pads, so
// that each message costs one context copy and two digest finishes. The three live in the
// context's own block: a context is one allocation, and so is each copy a MAC front end makes.
// A digest with a plain state record keeps the pads in plain records instead (internal/hmac.h),
// copied by value, and its digest contexts stay reset. The one-shot HMAC goes through the MAC
// front end and the provider's "HMAC".
#include "tessrel/hmac.h"

#include <cstring>

#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/hmac.h"
#include "internal/mem.h"
#include "internal/oneshot_buf.h"
#include "internal/wiped.h"

namespace {

constexpr size_t kMaxBlock = HMAC_MAX_MD_CBLOCK;

void reset_plain(HMAC_CTX* ctx) {
  TESSREL_cleanse(&ctx->plain, sizeof(ctx->plain));
  ctx->plain.r = nullptr;
}

void reset_contexts(HMAC_CTX* ctx) {
  reset_plain(ctx);
  ctx->flags = 0;
  EVP_MD_CTX_reset(ctx->i_ctx);
  EVP_MD_CTX_reset(ctx->o_ctx);
  EVP_MD_CTX_reset(ctx->md_ctx);
  ctx->md = nullptr;
}

// Under a plain key the digest contexts keep nothing of an earlier key, only the flags given.
void clear_contexts(HMAC_CTX* ctx) {
  for (EVP_MD_CTX* c : {ctx->i_ctx, ctx->o_ctx, ctx->md_ctx}) {
    EVP_MD_CTX_reset(c);
    if (c != nullptr) c->flags = ctx->flags;
  }
}

}  // namespace

namespace tsrl::hmac {

// The digest contexts are the context's own records, zero (reset) from its allocation on.
void init_in_place(HMAC_CTX* ctx) {
  ctx->md_ctx = &ctx->digests[0];
  ctx->i_ctx = &ctx->digests[1];
  ctx->o_ctx = &ctx->digests[2];
}

void release_in_place(HMAC_CTX* ctx) { reset_contexts(ctx); }

}  // namespace tsrl::hmac

extern "C" {

// Zero memory is a reset context once its digest contexts are in place.
HMAC_CTX* HMAC_CTX_new() {
  auto* ctx = static_cast<HMAC_CTX*>(TSRL_zalloc(sizeof(HMAC_CTX)));
  if (ctx != nullptr) tsrl::hmac::init_in_place(ctx);
  return ctx;
}

// The reset wipes the plain pads and each digest context; nothing of the key is left to free.
void HMAC_CTX_free(HMAC_CTX* ctx) {
  if (ctx == nullptr) return;
  tsrl::hmac::release_in_place(ctx);
  TSRL_free(ctx);
}

// A null context (a failed HMAC_CTX_new) fails every operation; HMAC records no errors of its own.
int HMAC_CTX_reset(HMAC_CTX* ctx) {
  if (ctx == nullptr) return 0;
  reset_contexts(ctx);
  return 1;
}

int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, int len, const EVP_MD* md, ENGINE* impl) {
  if (ctx == nullptr) return 0;
  if (md != nullptr && md != ctx->md && (key == nullptr || len < 0)) return 0;
  if (md != nullptr)
    ctx->md = md;
  else if ((md = ctx->md) == nullptr)
    return 0;
  if ((md->flags & EVP_MD_FLAG_XOF) != 0) return 0;
  if (key != nullptr) {
    const int j = md->block_size;
    if (j > static_cast<int>(kMaxBlock) || j < 0) return 0;
    // A negative length takes the general path, which refuses it.
    const tsrl::hmac::Routines* r = nullptr;
    if (impl == nullptr && (ctx->flags & EVP_MD_CTX_FLAG_NO_INIT) == 0 && len >= 0)
      r = tsrl::hmac::plain_routines(md);
    if (r != nullptr) {
      clear_contexts(ctx);
      tsrl::hmac::key(ctx->plain, r, static_cast<const unsigned char*>(key),
                      static_cast<size_t>(len));
      return 1;
    }
    // Both buffers are wiped on every way out once the block size has passed.
    tsrl::Wiped<unsigned char, kMaxBlock> keyblock;
    tsrl::Wiped<unsigned char, kMaxBlock> pad;
    unsigned int klen;
    if (len > j) {
      if (!EVP_DigestInit_ex(ctx->md_ctx, md, impl) ||
          !EVP_DigestUpdate(ctx->md_ctx, key, static_cast<size_t>(len)) ||
          !EVP_DigestFinal_ex(ctx->md_ctx, keyblock.data(), &klen))
        return 0;
    } else {
      if (static_cast<unsigned int>(len) > kMaxBlock) return 0;
      std::memcpy(keyblock.data(), key, static_cast<size_t>(len));
      klen = static_cast<unsigned int>(len);
    }
    std::memset(keyblock.data() + klen, 0, kMaxBlock - klen);
    // A refused key above leaves the earlier one in place; from here the pads replace it.
    reset_plain(ctx);
    for (size_t i = 0; i < kMaxBlock; ++i) pad[i] = keyblock[i] ^ 0x36;
    if (!EVP_DigestInit_ex(ctx->i_ctx, md, impl) ||
        !EVP_DigestUpdate(ctx->i_ctx, pad.data(), static_cast<size_t>(j)))
      return 0;
    for (size_t i = 0; i < kMaxBlock; ++i) pad[i] = keyblock[i] ^ 0x5c;
    if (!EVP_DigestInit_ex(ctx->o_ctx, md, impl) ||
        !EVP_DigestUpdate(ctx->o_ctx, pad.data(), static_cast<size_t>(j)))
      return 0;
  }
  if (ctx->plain.r != nullptr) {
    tsrl::hmac::start(ctx->plain);
    return 1;
  }
  return EVP_MD_CTX_copy_ex(ctx->md_ctx, ctx->i_ctx);
}

int HMAC_Init(HMAC_CTX* ctx, const void* key, int len, const EVP_MD* md) {
  if (key != nullptr && md != nullptr) (void)HMAC_CTX_reset(ctx);
  return HMAC_Init_ex(ctx, key, len, md, nullptr);
}

int HMAC_Update(HMAC_CTX* ctx, const unsigned char* data, size_t len) {
  if (ctx == nullptr || ctx->md == nullptr) return 0;
  if (ctx->plain.r == nullptr) return EVP_DigestUpdate(ctx->md_ctx, data, len);
  // As the digest front end answers.
  if (data == nullptr && len > 0) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (len == 0) return 1;
  if (ctx->plain.finished) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  tsrl::hmac::update(ctx->plain, data, len);
  return 1;
}

int HMAC_Final(HMAC_CTX* ctx, unsigned char* md, unsigned int* len) {
  if (ctx == nullptr || ctx->md == nullptr || md == nullptr) return 0;
  if (ctx->plain.r != nullptr) {
    if (ctx->plain.finished) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
    tsrl::hmac::finish(ctx->plain, md);
    if (len != nullptr) *len = static_cast<unsigned int>(tsrl::hmac::size(ctx->plain));
    return 1;
  }
  // The inner digest is a function of the key: it does not outlive the call.
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> inner;
  unsigned int n = 0;
  return EVP_DigestFinal_ex(ctx->md_ctx, inner.data(), &n) &&
         EVP_MD_CTX_copy_ex(ctx->md_ctx, ctx->o_ctx) &&
         EVP_DigestUpdate(ctx->md_ctx, inner.data(), n) && EVP_DigestFinal_ex(ctx->md_ctx, md, len);
}

int HMAC_CTX_copy(HMAC_CTX* dctx, HMAC_CTX* sctx) {
  if (dctx == nullptr || sctx == nullptr) return 0;
  if (sctx->plain.r != nullptr) {
    dctx->plain = sctx->plain;
    dctx->flags = sctx->flags;
    clear_contexts(dctx);
    dctx->md = sctx->md;
    return 1;
  }
  reset_plain(dctx);
  if (!EVP_MD_CTX_copy_ex(dctx->i_ctx, sctx->i_ctx) ||
      !EVP_MD_CTX_copy_ex(dctx->o_ctx, sctx->o_ctx) ||
      !EVP_MD_CTX_copy_ex(dctx->md_ctx, sctx->md_ctx)) {
    reset_contexts(dctx);
    return 0;
  }
  dctx->flags = sctx->flags;
  dctx->md = sctx->md;
  return 1;
}

void HMAC_CTX_set_flags(HMAC_CTX* ctx, unsigned long flags) {
  if (ctx == nullptr) return;
  ctx->flags |= flags;
  for (EVP_MD_CTX* c : {ctx->i_ctx, ctx->o_ctx, ctx->md_ctx})
    if (c != nullptr) c->flags |= flags;
}

const EVP_MD* HMAC_CTX_get_md(const HMAC_CTX* ctx) { return ctx != nullptr ? ctx->md : nullptr; }

size_t HMAC_size(const HMAC_CTX* ctx) {
  if (ctx == nullptr || ctx->md == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
  return ctx->md->md_size < 0 ? 0 : static_cast<size_t>(ctx->md->md_size);
}

unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data,
                    size_t data_len, unsigned char* md, unsigned int* md_len) {
  // A negative key length would be read as a huge one: refused.
  if (evp_md == nullptr || evp_md->md_size <= 0 || key_len < 0) return nullptr;
  const size_t size = static_cast<size_t>(evp_md->md_size);
  if (md == nullptr) {
    // The calling task's own buffer; the previous result in it is wiped whatever this call
    // gives, so a MAC of a secret key does not stay there past the next call.
    if ((md = tsrl::oneshot_buffer(tsrl::OneShot::kHmac)) == nullptr) return nullptr;
    TESSREL_cleanse(md, tsrl::kOneShotBufferSize);
  }
  size_t len = 0;
  unsigned char* res = EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(evp_md), nullptr, key,
                                 static_cast<size_t>(key_len), data, data_len, md, size, &len);
  if (md_len != nullptr) *md_len = static_cast<unsigned int>(len);
  return res;
}

}  // extern "C"
