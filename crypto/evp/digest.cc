// The digest front end: digest contexts, their init, update and final over a provider digest
// (or the operations of an application-built record), copies, one-shots, parameters and the
// numbered controls translated into parameters.
#include <climits>
#include <cstring>

#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/objects.h"

namespace {

// A static record is replaced by the provider digest of its short name ("NULL" for NID 0).
EVP_MD* fetch_for_static(const EVP_MD* type) {
  // The caller owns the returned reference; evp_md_init_internal hands it to ctx->fetched_digest.
  // A NID without a short name gives null, just as a failed fetch does, so callers need one check.
  const char* name = type->type == 0 ? "NULL" : OBJ_nid2sn(type->type);
  return name != nullptr ? EVP_MD_fetch(nullptr, name, "") : nullptr;
}

// A context runs the record's own operations: no digest yet, a record without provider, or a
// context that must not call the digest's init.
bool legacy_context(const EVP_MD_CTX* ctx) {
  return ctx->digest == nullptr || ctx->digest->prov == nullptr ||
         (ctx->flags & EVP_MD_CTX_FLAG_NO_INIT) != 0;
}

constexpr int kSignatureOps = 0xC1F0;
constexpr int kPkeyCtrlDigestInit = 7;

// The attached public-key context when it runs a provider signature operation.
const EVP_PKEY_CTX* signing_pctx(const EVP_MD_CTX* ctx) {
  // Null means that the caller goes on as for a plain digest. Both an operation outside the mask
  // and a missing algctx lead there, so a legacy public-key method does not divert init or update
  // to the digest-sign functions.
  const auto* p = static_cast<const EVP_PKEY_CTX*>(ctx->pctx);
  if (p == nullptr || (p->operation & kSignatureOps) == 0 || p->algctx == nullptr) return nullptr;
  return p;
}

// Gives out a copy of in's attached public-key context.
bool dup_pctx(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  // Nothing attached counts as success. The old out->pctx is overwritten without being freed, so
  // callers must have released or cleared it first.
  if (in->pctx == nullptr) return true;
  out->pctx = EVP_PKEY_CTX_dup(static_cast<const EVP_PKEY_CTX*>(in->pctx));
  return out->pctx != nullptr;
}

// Needs ctx->digest to be set, since the block's length comes from the record. The block stays
// allocated so that a restart with the same record can use it again.
void cleanse_state(EVP_MD_CTX* ctx) {
  if (ctx->md_data != nullptr && ctx->digest->ctx_size > 0)
    TESSREL_cleanse(ctx->md_data, static_cast<size_t>(ctx->digest->ctx_size));
}

// The legacy finish: the record's final, its cleanup, the state wiped (the block stays).
int legacy_final(EVP_MD_CTX* ctx, unsigned char* md) {
  // The order matters: final and cleanup both work on the live state, so the wipe comes last.
  // CLEANED keeps evp_md_ctx_cleanup_legacy_state from calling the cleanup a second time when the
  // context is later reset. The result is that of final alone; the cleanup's result is dropped.
  const int ret = tsrl::bridge::call(ctx->digest->final, ctx, md);
  if (ctx->digest->cleanup != nullptr) {
    tsrl::bridge::call(ctx->digest->cleanup, ctx);
    ctx->flags |= EVP_MD_CTX_FLAG_CLEANED;
  }
  cleanse_state(ctx);
  return ret;
}

// The end of a legacy initialisation: the record's own init, unless the context must not call it.
int finish_legacy_init(EVP_MD_CTX* ctx) {
  // With NO_INIT the call succeeds without touching any state, even when the record has no init
  // operation.
  if (ctx->flags & EVP_MD_CTX_FLAG_NO_INIT) return 1;
  if (ctx->digest->init == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  return tsrl::bridge::call(ctx->digest->init, ctx);
}

}  // namespace

// Runs the record's cleanup unless CLEANED says it has already run, then wipes and frees md_data.
// The cleanup receives the whole context, so it must come before the block is freed.
void evp_md_ctx_cleanup_legacy_state(EVP_MD_CTX* ctx, int force) {
  if (ctx->digest == nullptr) return;
  if (ctx->digest->cleanup != nullptr && !(ctx->flags & EVP_MD_CTX_FLAG_CLEANED))
    tsrl::bridge::call(ctx->digest->cleanup, ctx);
  // REUSE spares the block unless force is set. EVP_MD_CTX_copy_ex relies on this: it saves the
  // md_data pointer, resets the context and puts the block back.
  if (ctx->md_data != nullptr && ctx->digest->ctx_size > 0 &&
      (!(ctx->flags & EVP_MD_CTX_FLAG_REUSE) || force)) {
    TSRL_clear_free(ctx->md_data, static_cast<size_t>(ctx->digest->ctx_size));
    ctx->md_data = nullptr;
  }
}

// Releases the algorithm state, the legacy state and the engine, in that order, and then the
// fetched digest unless keep_fetched is set. ctx->digest may be that fetched digest, so its
// reference has to outlive the freectx call. With force 0 the digest pointer stays set, and the
// caller has to overwrite it.
int evp_md_ctx_clear_digest(EVP_MD_CTX* ctx, int force, int keep_fetched) {
  if (ctx->algctx != nullptr) {
    if (ctx->digest != nullptr && ctx->digest->freectx != nullptr)
      evp_call_op(ctx->digest, ctx->digest->freectx, ctx->algctx);
    ctx->algctx = nullptr;
    // Marks the legacy cleanup as done, so the next call skips the record's cleanup operation for
    // a context that ran on provider state.
    ctx->flags |= EVP_MD_CTX_FLAG_CLEANED;
  }
  evp_md_ctx_cleanup_legacy_state(ctx, force);
  if (force) ctx->digest = nullptr;
  const int ret = ENGINE_finish(ctx->engine);
  ctx->engine = nullptr;
  if (!keep_fetched) {
    EVP_MD_free(ctx->fetched_digest);
    ctx->fetched_digest = nullptr;
    ctx->reqdigest = nullptr;
  }
  return ret;
}

int evp_md_ctx_free_algctx(EVP_MD_CTX* ctx) {
  if (ctx->algctx != nullptr) {
    // The state can be released only through the digest that made it. Without a digest the call
    // fails and keeps the pointer instead of losing the state.
    if (ctx->digest == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    if (ctx->digest->freectx != nullptr)
      evp_call_op(ctx->digest, ctx->digest->freectx, ctx->algctx);
    ctx->algctx = nullptr;
  }
  return 1;
}

// Asks the running context first, because a provider may report a size that depends on its
// settings, and falls back to the fixed size of the requested digest. Errors are -1, so callers
// must test the sign before using the result as a length.
int EVP_MD_CTX_get_size(const EVP_MD_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  auto* c = const_cast<EVP_MD_CTX*>(ctx);
  const TSRL_PARAM* gettables = EVP_MD_CTX_gettable_params(c);
  if (gettables != nullptr && TSRL_PARAM_locate_const(gettables, "size") != nullptr) {
    size_t sz = 0;
    TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &sz), TSRL_PARAM_construct_end()};
    // The size has to fit the int result: 2147483648 would be one more than INT_MAX and gives -1.
    // Zero and SIZE_MAX are refused too, so neither passes for a real length.
    if (EVP_MD_CTX_get_params(c, params) != 1 || sz == 0 || sz == SIZE_MAX || sz > INT_MAX)
      return -1;
    return static_cast<int>(sz);
  }
  // This is the record the caller asked for, which can differ from ctx->digest when an engine or a
  // fetched digest stands in for it.
  if (ctx->reqdigest == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
  return ctx->reqdigest->md_size;
}

// Common path of the init functions. It either sets up a provider digest with its algctx, or a
// legacy record with its md_data block, and drops what the other kind left in the context. A null
// type restarts the digest already set.
int evp_md_init_internal(EVP_MD_CTX* ctx, const EVP_MD* type, const TSRL_PARAM params[],
                         ENGINE* impl) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // A digest-sign or digest-verify context starts again through its operation.
  if (const EVP_PKEY_CTX* p = signing_pctx(ctx)) {
    if (p->operation == EVP_PKEY_OP_SIGNCTX)
      return EVP_DigestSignInit(ctx, nullptr, type, impl, nullptr);
    if (p->operation == EVP_PKEY_OP_VERIFYCTX)
      return EVP_DigestVerifyInit(ctx, nullptr, type, impl, nullptr);
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  }
  // Clearing FINALISED is what allows update and final again after an earlier final.
  ctx->flags &= ~(EVP_MD_CTX_FLAG_CLEANED | EVP_MD_CTX_FLAG_FINALISED);
  if (type != nullptr) {
    ctx->reqdigest = type;
  } else {
    if (ctx->digest == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_DIGEST_SET);
    type = ctx->digest;
  }
  ENGINE* tmpimpl = nullptr;
  // The engine in use already serves this digest.
  if (ctx->engine != nullptr && ctx->digest != nullptr && ctx->digest->type == type->type)
    return finish_legacy_init(ctx);
  // The old engine does not serve the new digest, so its functional reference is given back before
  // another engine is looked up.
  ENGINE_finish(ctx->engine);
  ctx->engine = nullptr;
  // tmpimpl carries a reference that this function has to release or store in ctx->engine. A
  // non-null result forces the legacy path below.
  if (impl == nullptr) tmpimpl = ENGINE_get_digest_engine(type->type);

  const bool legacy = impl != nullptr || tmpimpl != nullptr ||
                      (ctx->flags & EVP_MD_CTX_FLAG_NO_INIT) != 0 || type->origin == EVP_ORIG_METH;
  if (!legacy) {
    // The record's block is freed even under REUSE, because the provider path keeps its state in
    // algctx. This must happen while ctx->digest still names the old record.
    evp_md_ctx_cleanup_legacy_state(ctx, 1);
    // With the same digest, algctx is kept and just initialised again. With another one, the old
    // state is freed here, through the old digest, before that digest is released or replaced.
    if (ctx->digest == type) {
      if (type->prov == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    } else if (!evp_md_ctx_free_algctx(ctx)) {
      return 0;
    }
    // The fetched digest moves straight into fetched_digest, so the test below finds the two equal
    // and takes no second reference. Passing the static record again fetches again and rebuilds
    // algctx, whereas a null type keeps both.
    if (type->prov == nullptr) {
      EVP_MD* provmd = fetch_for_static(type);
      if (provmd == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      type = provmd;
      EVP_MD_free(ctx->fetched_digest);
      ctx->fetched_digest = provmd;
    }
    if (type != ctx->fetched_digest) {
      auto* md = const_cast<EVP_MD*>(type);
      // The new reference is taken before the old one is dropped, so a failure here leaves
      // fetched_digest as it was.
      if (!EVP_MD_up_ref(md)) return 0;
      EVP_MD_free(ctx->fetched_digest);
      ctx->fetched_digest = md;
    }
    ctx->digest = type;
    if (ctx->algctx == nullptr) {
      // A digest without newctx and a newctx that returns null end in the same failure below.
      ctx->algctx = type->newctx != nullptr
                        ? evp_call_op(type, type->newctx, tsrl_provider_ctx(type->prov))
                        : nullptr;
      if (ctx->algctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    }
    if (type->dinit == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    return evp_call_op(type, type->dinit, ctx->algctx, params);
  }

  // The legacy path starts by freeing the provider state, which needs the old digest and so must
  // come before fetched_digest is released.
  if (!evp_md_ctx_free_algctx(ctx)) {
    ENGINE_finish(tmpimpl);
    return 0;
  }
  // Cleared before the release, so that the comparison and the cleanup further down do not work on
  // a digest this context no longer holds.
  if (ctx->digest == ctx->fetched_digest) ctx->digest = nullptr;
  EVP_MD_free(ctx->fetched_digest);
  ctx->fetched_digest = nullptr;
  if (impl != nullptr) {
    // The caller keeps its own reference to impl, so the context takes one for itself. An engine
    // found by the lookup above already came with one.
    if (!ENGINE_init(impl)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  } else {
    impl = tmpimpl;
  }
  if (impl != nullptr) {
    // The engine's own record for the NID stands in for the digest.
    const EVP_MD* d = ENGINE_get_digest(impl, type->type);
    if (d == nullptr) {
      ENGINE_finish(impl);
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    }
    type = d;
    // From here the context owns the engine reference, and evp_md_ctx_clear_digest gives it back.
    ctx->engine = impl;
  }
  // When the record is unchanged, its block and update function stay in place and only the
  // record's init runs again.
  if (ctx->digest != type) {
    evp_md_ctx_cleanup_legacy_state(ctx, 1);
    ctx->digest = type;
    // With NO_INIT neither the block nor ctx->update is set, so whoever sets that flag has to
    // provide the update function.
    if (!(ctx->flags & EVP_MD_CTX_FLAG_NO_INIT) && type->ctx_size > 0) {
      ctx->update = type->update;
      ctx->md_data = TSRL_zalloc(static_cast<size_t>(type->ctx_size));
      if (ctx->md_data == nullptr) return 0;
    }
  }
  // A legacy public-key method hears that its digest starts.
  if (auto* p = static_cast<EVP_PKEY_CTX*>(ctx->pctx);
      p != nullptr && ((p->operation & kSignatureOps) == 0 || p->op.method == nullptr)) {
    const int r = EVP_PKEY_CTX_ctrl(p, -1, kSignatureOps, kPkeyCtrlDigestInit, 0, ctx);
    // A result of -2 is let through and does not stop the digest; other results of zero or below
    // do.
    if (r <= 0 && r != -2) return 0;
  }
  return finish_legacy_init(ctx);
}

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() { return static_cast<EVP_MD_CTX*>(TSRL_zalloc(sizeof(EVP_MD_CTX))); }

// The check below names every member but the flags.
static_assert(sizeof(EVP_MD_CTX) == 8 * sizeof(void*) + sizeof(unsigned long));

// Returns the context to its empty state, ready for another init. Flags are lost as well, so
// options such as NO_INIT or KEEP_PKEY_CTX must be set again afterwards.
int EVP_MD_CTX_reset(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) return 1;
  // A context that holds nothing (never initialised, or reset) has only its flags to clear.
  if (ctx->reqdigest == nullptr && ctx->digest == nullptr && ctx->engine == nullptr &&
      ctx->md_data == nullptr && ctx->pctx == nullptr && ctx->update == nullptr &&
      ctx->algctx == nullptr && ctx->fetched_digest == nullptr) {
    ctx->flags = 0;
    return 1;
  }
  // The attached digest-sign operation belongs to the context unless its owner said otherwise.
  if ((ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0)
    EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(ctx->pctx));
  // Under KEEP_PKEY_CTX the operation is merely detached, and its owner still has to free it.
  ctx->pctx = nullptr;
  (void)evp_md_ctx_clear_digest(ctx, 0, 0);
  TESSREL_cleanse(ctx, sizeof(*ctx));
  return 1;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_MD_CTX_reset(ctx);
  TSRL_free(ctx);
}

int EVP_DigestInit_ex2(EVP_MD_CTX* ctx, const EVP_MD* type, const TSRL_PARAM params[]) {
  return evp_md_init_internal(ctx, type, params, nullptr);
}

// Unlike EVP_DigestInit_ex, this drops all earlier state first, so a null type fails here: no
// digest is left to restart.
int EVP_DigestInit(EVP_MD_CTX* ctx, const EVP_MD* type) {
  EVP_MD_CTX_reset(ctx);
  return evp_md_init_internal(ctx, type, nullptr, nullptr);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return evp_md_init_internal(ctx, type, nullptr, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  if (ctx == nullptr || (data == nullptr && count > 0))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // An empty update succeeds before the state is looked at, even on a finalised context or one
  // without a digest.
  if (count == 0) return 1;
  if (ctx->flags & EVP_MD_CTX_FLAG_FINALISED) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  if (const EVP_PKEY_CTX* p = signing_pctx(ctx)) {
    if (p->operation == EVP_PKEY_OP_SIGNCTX) return EVP_DigestSignUpdate(ctx, data, count);
    if (p->operation == EVP_PKEY_OP_VERIFYCTX) return EVP_DigestVerifyUpdate(ctx, data, count);
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  }
  // Legacy data goes through ctx->update, not the record's own pointer, so a function installed in
  // the context takes effect.
  if (legacy_context(ctx))
    return ctx->update != nullptr ? tsrl::bridge::call(ctx->update, ctx, data, count) : 0;
  if (ctx->digest->dupdate == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  return evp_call_op(ctx->digest, ctx->digest->dupdate, ctx->algctx,
                     static_cast<const unsigned char*>(data), count);
}

// Writes the digest but leaves the context allocated and its digest set, so an init with a null
// type can start the next message. The buffer must hold the size that EVP_MD_CTX_get_size reports,
// since no length is passed in.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* isize) {
  if (ctx == nullptr || md == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->digest == nullptr) return 0;
  const int sz = EVP_MD_CTX_get_size(ctx);
  if (sz < 0) return 0;
  const auto mdsize = static_cast<size_t>(sz);
  if (ctx->digest->prov != nullptr) {
    if (ctx->digest->dfinal == nullptr || (ctx->flags & EVP_MD_CTX_FLAG_FINALISED))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
    size_t size = 0;
    int ret = evp_call_op(ctx->digest, ctx->digest->dfinal, ctx->algctx, md, &size, mdsize);
    // Set even when the provider's final failed: a second final or a non-empty update is refused
    // until the next init.
    ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    if (isize != nullptr) {
      if (size <= UINT_MAX)
        *isize = static_cast<unsigned int>(size);
      else
        ret = TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
    }
    return ret;
  }
  // A record built by the application could claim more than any output buffer is sized for.
  if (mdsize > EVP_MAX_MD_SIZE) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  const int ret = legacy_final(ctx, md);
  if (isize != nullptr) *isize = static_cast<unsigned int>(mdsize);
  return ret;
}

int EVP_DigestFinal(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
  const int ret = EVP_DigestFinal_ex(ctx, md, size);
  EVP_MD_CTX_reset(ctx);
  return ret;
}

// Takes the output length from the caller. A provider digest gets it both as the xoflen setting
// and as the buffer size; a legacy record gets it through its XOF control before the normal final.
int EVP_DigestFinalXOF(EVP_MD_CTX* ctx, unsigned char* md, size_t size) {
  if (ctx == nullptr || md == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->digest == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
  if (ctx->digest->prov != nullptr) {
    if (ctx->digest->dfinal == nullptr || (ctx->flags & EVP_MD_CTX_FLAG_FINALISED))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
    TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("xoflen", &size),
                           TSRL_PARAM_construct_end()};
    int ret = 0;
    size_t len = 0;
    // Zero is accepted because EVP_MD_CTX_set_params also returns it when the digest has no
    // settable parameters. Only a negative result skips the final.
    if (EVP_MD_CTX_set_params(ctx, params) >= 0)
      ret = evp_call_op(ctx->digest, ctx->digest->dfinal, ctx->algctx, md, &len, size);
    ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    return ret;
  }
  // The control takes an int, so the range test must precede the cast. A record without the XOF
  // flag or the control ends in the error below.
  if ((ctx->digest->flags & EVP_MD_FLAG_XOF) != 0 && size <= INT_MAX &&
      ctx->digest->md_ctrl != nullptr &&
      tsrl::bridge::call(ctx->digest->md_ctrl, ctx, EVP_MD_CTRL_XOF_LEN, static_cast<int>(size),
                         static_cast<void*>(nullptr)))
    return legacy_final(ctx, md);
  return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_XOF_OR_INVALID_LENGTH);
}

int EVP_DigestSqueeze(EVP_MD_CTX* ctx, unsigned char* out, size_t outlen) {
  if (ctx == nullptr || (out == nullptr && outlen > 0))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->digest == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_NULL_ALGORITHM);
  if (ctx->digest->prov == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  if (ctx->digest->dsqueeze == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_METHOD_NOT_SUPPORTED);
  // Does not mark the context as finalised, so output can be requested in several calls. The
  // number of bytes written stays local.
  size_t done = 0;
  return evp_call_op(ctx->digest, ctx->digest->dsqueeze, ctx->algctx, out, &done, outlen);
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return 0;
  // The context is freed whatever the outcome, and the chain stops at the first step that returns
  // 0.
  ctx->flags |= EVP_MD_CTX_FLAG_ONESHOT;
  const int ret = evp_md_init_internal(ctx, type, nullptr, impl) &&
                  EVP_DigestUpdate(ctx, data, count) && EVP_DigestFinal_ex(ctx, md, size);
  EVP_MD_CTX_free(ctx);
  return ret;
}

int EVP_Q_digest(TSRL_LIB_CTX* libctx, const char* name, const char* propq, const void* data,
                 size_t datalen, unsigned char* md, size_t* mdlen) {
  unsigned int len = 0;
  int ret = 0;
  if (EVP_MD* digest = EVP_MD_fetch(libctx, name, propq)) {
    ret = EVP_Digest(data, datalen, md, &len, digest, nullptr);
    EVP_MD_free(digest);
  }
  // On failure the length is set to 0, so a caller does not take stale buffer contents for a
  // digest.
  if (mdlen != nullptr) *mdlen = ret ? len : 0;
  return ret;
}

// Three cases: an uninitialised source, a provider digest copied through dupctx, and a legacy
// record whose block is copied byte by byte. In each, the structure assignment shares pointers
// with in, so the owned ones must then be cleared, duplicated or given another reference.
int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  if (in == nullptr || out == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (in->digest == nullptr) {
    // Uninitialised: an empty copy.
    EVP_MD_CTX_reset(out);
    *out = *in;
    out->pctx = nullptr;
  } else if (!legacy_context(in)) {
    if (in->digest->dupctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
    if ((out->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0)
      EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(out->pctx));
    out->pctx = nullptr;
    (void)evp_md_ctx_clear_digest(out, 0, 1);
    // If both contexts hold the same fetched digest, out's existing reference carries over and the
    // count is left alone. Otherwise the old one is dropped here and a new one taken after the
    // assignment.
    const bool other_fetched = out->fetched_digest != in->fetched_digest;
    if (other_fetched) {
      EVP_MD_free(out->fetched_digest);
      out->fetched_digest = nullptr;
    }
    *out = *in;
    // Cleared at once, so that a later reset of out after a failure does not free state that
    // belongs to in.
    out->pctx = nullptr;
    out->algctx = nullptr;
    if (other_fetched && out->fetched_digest != nullptr) EVP_MD_up_ref(out->fetched_digest);
    if (in->algctx != nullptr) {
      out->algctx = evp_call_op(in->digest, in->digest->dupctx, in->algctx);
      if (out->algctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
    }
  } else {
    // The copy holds a functional reference of its own on the engine.
    if (in->engine != nullptr && !ENGINE_init(in->engine))
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_ENGINE_LIB);
    // The record's own state block: reused when out already runs the same digest.
    void* kept = nullptr;
    // The pointer is saved because the reset below wipes the context, while REUSE keeps the block
    // itself from being freed.
    if (out->digest == in->digest) {
      kept = out->md_data;
      out->flags |= EVP_MD_CTX_FLAG_REUSE;
    }
    EVP_MD_CTX_reset(out);
    *out = *in;
    out->flags &= ~EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
    out->md_data = nullptr;
    out->pctx = nullptr;
    if (in->md_data != nullptr && out->digest->ctx_size > 0) {
      const auto size = static_cast<size_t>(out->digest->ctx_size);
      out->md_data = kept != nullptr ? kept : TSRL_malloc(size);
      if (out->md_data == nullptr) return 0;
      std::memcpy(out->md_data, in->md_data, size);
    } else if (kept != nullptr) {
      // A saved block that the copy does not need is freed here. Its size is right because kept is
      // set only when both digests are the same.
      TSRL_clear_free(kept, static_cast<size_t>(out->digest->ctx_size));
    }
    out->update = in->update;
    if (!dup_pctx(out, in)) {
      EVP_MD_CTX_reset(out);
      return 0;
    }
    // Runs last, when out has its own block, so the record can replace pointers inside the state
    // that the byte copy left shared.
    if (out->digest->copy != nullptr) return tsrl::bridge::call(out->digest->copy, out, in);
    return 1;
  }
  // The duplicate made next belongs to out, so a reset must free it even when in merely borrows
  // its own.
  out->flags &= ~EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  if (!dup_pctx(out, in)) {
    EVP_MD_CTX_reset(out);
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NOT_ABLE_TO_COPY_CTX);
  }
  return 1;
}

int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  EVP_MD_CTX_reset(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

EVP_MD_CTX* EVP_MD_CTX_dup(const EVP_MD_CTX* in) {
  EVP_MD_CTX* out = EVP_MD_CTX_new();
  if (out != nullptr && !EVP_MD_CTX_copy_ex(out, in)) {
    EVP_MD_CTX_free(out);
    out = nullptr;
  }
  return out;
}

// Gives 0 when the digest has no such operation, the same value a provider may use for failure, so
// callers cannot tell the two apart.
int EVP_MD_CTX_set_params(EVP_MD_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->set_ctx_params == nullptr) return 0;
  return evp_call_op(ctx->digest, ctx->digest->set_ctx_params, ctx->algctx, params);
}

int EVP_MD_CTX_get_params(EVP_MD_CTX* ctx, TSRL_PARAM params[]) {
  if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->get_ctx_params == nullptr) return 0;
  return evp_call_op(ctx->digest, ctx->digest->get_ctx_params, ctx->algctx, params);
}

const TSRL_PARAM* EVP_MD_CTX_settable_params(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->settable_ctx_params == nullptr)
    return nullptr;
  return evp_call_op(ctx->digest, ctx->digest->settable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->digest->prov));
}

const TSRL_PARAM* EVP_MD_CTX_gettable_params(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->digest == nullptr || ctx->digest->gettable_ctx_params == nullptr)
    return nullptr;
  return evp_call_op(ctx->digest, ctx->digest->gettable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->digest->prov));
}

// A legacy record gets the command as it stands; for a provider digest three commands become
// parameters and others return 0. Negative results turn into 0, so callers see zero or a positive
// value.
int EVP_MD_CTX_ctrl(EVP_MD_CTX* ctx, int cmd, int p1, void* p2) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->digest != nullptr && ctx->digest->prov == nullptr) {
    if (ctx->digest->md_ctrl == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_CTRL_NOT_IMPLEMENTED);
    const int ret = tsrl::bridge::call(ctx->digest->md_ctrl, ctx, cmd, p1, p2);
    return ret <= 0 ? 0 : ret;
  }
  // The int argument is a length in every translated command; a negative one would turn into
  // an enormous size, and the MIC name needs a buffer of known room.
  if (p1 < 0 || (cmd == EVP_MD_CTRL_MICALG && p1 == 0))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
  size_t size = static_cast<size_t>(p1);
  // Only the first entry is replaced below; the second stays the end marker that closes the list.
  TSRL_PARAM params[2] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  int ret;
  switch (cmd) {
    case EVP_MD_CTRL_XOF_LEN:
      params[0] = TSRL_PARAM_construct_size_t("xoflen", &size);
      ret = EVP_MD_CTX_set_params(ctx, params);
      break;
    case EVP_MD_CTRL_MICALG:
      params[0] = TSRL_PARAM_construct_utf8_string("micalg", static_cast<char*>(p2), size);
      ret = EVP_MD_CTX_get_params(ctx, params);
      break;
    case EVP_CTRL_SSL3_MASTER_SECRET:
      params[0] = TSRL_PARAM_construct_octet_string("ssl3-ms", p2, size);
      ret = EVP_MD_CTX_set_params(ctx, params);
      break;
    default:
      return 0;
  }
  return ret <= 0 ? 0 : ret;
}

}  // extern "C"
