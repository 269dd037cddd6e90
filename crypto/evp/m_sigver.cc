// Digest-sign and digest-verify: a public-key operation attached to a digest context, run by a
// provider signature method that hashes itself, or by the legacy method of the key type over
// the digest context's hash. Final calls work on copies unless the caller lets them consume the
// context (the finalise flag).
#include <climits>
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/evp.h"
#include "internal/evp_legacy.h"
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "tessrel/objects.h"

namespace {

// Prepares, feeds and finishes signatures over data given to an EVP_MD_CTX, with the key operation
// in the EVP_PKEY_CTX at ctx->pctx. The init entry points go to do_sigver_init, which picks a
// provider signature method or falls back to legacy_sigver_init. The choice stays in p->operation
// and p->algctx, where provider_method reads it back on later calls. An init comes first, then
// updates and a final, or a one-shot call in place of both. Once the FINALISED flag is set,
// updates, finals and one-shots are refused until the next init clears it.
constexpr size_t kMdNameSize = 80;
// Command for a legacy key method's pkey_ctrl; the answer comes back as a NID through the last
// argument.
constexpr int kAmethCtrlDefaultMdNid = 3;

// A null name gives false, so a name can be passed in before it is checked for null.
bool is_undef(const char* name) { return name != nullptr && std::strcmp(name, "UNDEF") == 0; }

// A digest object's name, with "UNDEF" counting as none.
const char* name_of(const EVP_MD* md) {
  const char* n = md != nullptr ? EVP_MD_get0_name(md) : nullptr;
  return is_undef(n) ? nullptr : n;
}

// The result is null while no key context is attached, so the callers test it.
EVP_PKEY_CTX* pctx_of(const EVP_MD_CTX* ctx) { return static_cast<EVP_PKEY_CTX*>(ctx->pctx); }

// The attached context runs the provider operation op.
EVP_SIGNATURE* provider_method(const EVP_PKEY_CTX* p, int op) {
  // A non-null algctx is what marks a provider operation: the legacy path can also set SIGNCTX or
  // VERIFYCTX but creates no algctx. Comparing the operation as well keeps a context set up for
  // verifying away from the signing functions.
  if (p == nullptr || p->operation != op || p->algctx == nullptr) return nullptr;
  return static_cast<EVP_SIGNATURE*>(p->op.method);
}

// The update of a digest context whose key type signs or verifies only in one call.
int oneshot_only_update(EVP_MD_CTX*, const void*, size_t) {
  // The function's address doubles as a marker: both update functions compare ctx->update with it
  // to recognise a one-shot key type.
  return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_ONLY_ONESHOT_SUPPORTED);
}

// The key's default signing digest as a legacy digest object, or null.
const EVP_MD* default_digest(EVP_PKEY* pk) {
  if (pk == nullptr) return nullptr;
  if (pk->keymgmt != nullptr) {
    char name[kMdNameSize] = {};
    // A provider key gives a name. A result of 0 or less, or the name UNDEF, means that no default
    // is offered.
    if (evp_keymgmt_util_get_deflt_digest_name(pk->keymgmt, pk->keydata, name, sizeof(name)) <= 0 ||
        is_undef(name))
      return nullptr;
    return EVP_get_digestbyname(name);
  }
  int nid = 0;
  // A legacy key gives a NID instead, which is turned into its short name to find the digest
  // object.
  if (pk->asn1_method == nullptr || pk->asn1_method->pkey_ctrl == nullptr ||
      tsrl::bridge::call(pk->asn1_method->pkey_ctrl, pk, kAmethCtrlDefaultMdNid, 0L,
                         static_cast<void*>(&nid)) <= 0)
    return nullptr;
  const char* sn = OBJ_nid2sn(nid);
  return sn != nullptr ? EVP_get_digestbyname(sn) : nullptr;
}

// Sets p to a legacy sign or verify operation and starts the digest on ctx. The caller must have
// set one error mark: the first statement pops it and with it the errors of a provider search that
// found nothing.
int legacy_sigver_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, const char* mdname,
                       EVP_PKEY_CTX* p, ENGINE* e, EVP_PKEY* pkey, int ver) {
  (void)ERR_pop_to_mark();
  // A digest object wins over a name.
  if (type == nullptr && mdname != nullptr) type = evp_get_digestbyname_ex(p->libctx, mdname);
  const EVP_PKEY_METHOD* pm = p->pmeth;
  if (pm == nullptr) return evp_pkey_not_supported(0);
  // A method with this flag can do without a digest: no default is looked up for it, and no digest
  // is started on ctx below.
  const bool custom = (pm->flags & EVP_PKEY_FLAG_SIGCTX_CUSTOM) != 0;
  if (!custom && type == nullptr && (type = default_digest(pkey)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST);
  // Three ways, in order of preference: the method's own context init, a one-shot function, or a
  // plain verify of the finished hash. The one-shot way replaces ctx->update, so that data
  // arriving in pieces is refused instead of being hashed for nothing.
  if (ver) {
    if (pm->verifyctx_init != nullptr) {
      if (tsrl::bridge::call(pm->verifyctx_init, p, ctx) <= 0) return 0;
      p->operation = EVP_PKEY_OP_VERIFYCTX;
    } else if (pm->digestverify != nullptr) {
      p->operation = EVP_PKEY_OP_VERIFY;
      ctx->update = oneshot_only_update;
    } else if (EVP_PKEY_verify_init(p) <= 0) {
      return 0;
    }
  } else {
    // The same three ways for signing, with signctx_init, digestsign and the plain sign.
    if (pm->signctx_init != nullptr) {
      if (tsrl::bridge::call(pm->signctx_init, p, ctx) <= 0) return 0;
      p->operation = EVP_PKEY_OP_SIGNCTX;
    } else if (pm->digestsign != nullptr) {
      p->operation = EVP_PKEY_OP_SIGN;
      ctx->update = oneshot_only_update;
    } else if (EVP_PKEY_sign_init(p) <= 0) {
      return 0;
    }
  }
  // Comes after the operation is set, because a signature control is valid only while a sign or
  // verify operation is in place.
  if (EVP_PKEY_CTX_set_signature_md(p, type) <= 0) return 0;
  if (pctx != nullptr) *pctx = p;
  // type may still be null for a custom method, so it must not reach EVP_DigestInit_ex.
  if (custom) return 1;
  if (!EVP_DigestInit_ex(ctx, type, e)) return 0;
  // digest_custom is not run yet: the flag leaves it to run_digest_custom at the first update or
  // final.
  p->flag_call_digest_custom = pm->digest_custom != nullptr;
  return evp_pkey_ctx_use_cached_data(p) > 0 ? 1 : 0;
}

// Shared body of the init functions; ver selects verifying. On the provider path a digest object
// only lends its name to the method's init, while a digest given by name is also looked up and put
// in ctx. So EVP_sha256() as type sets reqdigest alone, but "SHA256" as mdname sets digest and
// reqdigest.
int do_sigver_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, const char* mdname,
                   TSRL_LIB_CTX* libctx, const char* props, ENGINE* e, EVP_PKEY* pkey, int ver,
                   const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!evp_md_ctx_free_algctx(ctx)) return 0;
  EVP_PKEY_CTX* p = pctx_of(ctx);
  bool reuse = p != nullptr;
  if (p == nullptr) {
    p = e == nullptr ? EVP_PKEY_CTX_new_from_pkey(libctx, pkey, props) : EVP_PKEY_CTX_new(pkey, e);
    if (p == nullptr) return 0;
    // Attached at once, so that after a later failure p is still reachable from ctx, which is why
    // no failure path here frees it.
    ctx->pctx = p;
  }
  // Left set from an earlier signature, the flag would make the first update of the new operation
  // fail.
  EVP_MD_CTX_clear_flags(ctx, EVP_MD_CTX_FLAG_FINALISED);
  (void)ERR_set_mark();
  // Without a key manager there is no provider to ask, so the legacy method is used directly.
  if (p->keymgmt == nullptr) return legacy_sigver_init(ctx, pctx, type, mdname, p, e, pkey, ver);

  const int op = ver ? EVP_PKEY_OP_VERIFYCTX : EVP_PKEY_OP_SIGNCTX;
  // Reuse means a restart with the same key: no key passed in, the same direction, and method and
  // state still present. A verify init after signing therefore builds new state.
  reuse = reuse && pkey == nullptr && p->operation == op && p->op.method != nullptr &&
          p->algctx != nullptr;
  if (props == nullptr) props = p->propquery;
  // Tears down the half-built operation, so that later calls do not find it through
  // provider_method. For use once the error mark is gone.
  auto fail = [&](int ret) {
    evp_pkey_ctx_free_old_ops(p);
    p->operation = EVP_PKEY_OP_UNDEFINED;
    return ret;
  };
  // For use while the mark is still set: it removes the mark but keeps the errors raised since,
  // then adds its own.
  auto fail_raise = [&](int reason) {
    (void)ERR_clear_last_mark();
    ERR_raise(ERR_LIB_EVP, reason);
    return fail(0);
  };
  if (p->pkey == nullptr) return fail_raise(EVP_R_NO_KEY_SET);

  EvpOpFound found;
  // Set up before the search, so that the key manager reference in found is dropped on whichever
  // return is taken, the one into the legacy path included.
  auto release = tsrl::scope_exit([&] { EVP_KEYMGMT_free(found.keymgmt); });
  EVP_SIGNATURE* s = nullptr;
  if (!reuse) {
    evp_pkey_ctx_free_old_ops(p);
    if (evp_pkey_ctx_key_elsewhere(p)) return fail_raise(ERR_R_INTERNAL_ERROR);
    const char* name = evp_keymgmt_util_query_operation_name(p->keymgmt, TSRL_OP_SIGNATURE);
    if (name == nullptr) return fail_raise(EVP_R_INITIALIZATION_ERROR);
    // evp_pkey_op_search handles untyped methods; this table tells it how to fetch an
    // EVP_SIGNATURE, fetch one from a given provider, free it and find its provider.
    static constexpr EvpOpKind kKind{
        [](TSRL_LIB_CTX* l, const char* n, const char* q) -> void* {
          return EVP_SIGNATURE_fetch(l, n, q);
        },
        [](TSRL_PROVIDER* pr, const char* n, const char* q) -> void* {
          return evp_signature_fetch_from_prov(pr, n, q);
        },
        [](void* m) { EVP_SIGNATURE_free(static_cast<EVP_SIGNATURE*>(m)); },
        [](const void* m) { return static_cast<const EVP_SIGNATURE*>(m)->prov; }};
    const EvpOpSearch r = evp_pkey_op_search(p, kKind, name, &found);
    // The mark has to be used up once on each way out: legacy_sigver_init pops it, fail_raise
    // clears it, and the successful path pops it just below.
    if (r == EvpOpSearch::kNoMethod)
      return legacy_sigver_init(ctx, pctx, type, mdname, p, e, pkey, ver);
    if (r == EvpOpSearch::kNoKey) return fail_raise(EVP_R_INITIALIZATION_ERROR);
    (void)ERR_pop_to_mark();
    s = static_cast<EVP_SIGNATURE*>(found.method);
    // From here p holds the method, so fail can release it together with the operation.
    p->op.method = s;
    p->operation = op;
    if ((p->algctx = evp_call_op(s, s->newctx, tsrl_provider_ctx(s->prov), props)) == nullptr)
      return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  } else {
    (void)ERR_pop_to_mark();
    s = static_cast<EVP_SIGNATURE*>(p->op.method);
    // A restart that names no digest goes on with the one requested at the previous init.
    if (type == nullptr && mdname == nullptr) mdname = name_of(ctx->reqdigest);
  }
  if (pctx != nullptr) *pctx = p;

  char deflt[kMdNameSize] = {};
  if (type != nullptr) {
    // ctx->digest is not set from type here, since the signature method does the hashing.
    ctx->reqdigest = type;
    if (mdname == nullptr) mdname = name_of(type);
  } else {
    // The key's default is asked for only when a new operation is built. deflt lives to the end of
    // the function, so mdname may point into it during the init call.
    if (mdname == nullptr && !reuse &&
        evp_keymgmt_util_get_deflt_digest_name(found.keymgmt, found.provkey, deflt, sizeof(deflt)) >
            0 &&
        !is_undef(deflt))
      mdname = deflt;
    if (mdname != nullptr) {
      (void)evp_md_ctx_clear_digest(ctx, 1, 0);
      (void)ERR_set_mark();
      // A fetched digest is preferred to the built-in table. If only the table knows the name, the
      // errors of the fetch are popped; if neither does, they are kept for the caller. The
      // reference belongs to fetched_digest, and the other two fields just point to the same
      // object.
      if ((ctx->fetched_digest = EVP_MD_fetch(p->libctx, mdname, props)) != nullptr) {
        ctx->digest = ctx->reqdigest = ctx->fetched_digest;
      } else if (const EVP_MD* md = EVP_get_digestbyname(mdname); md != nullptr) {
        ctx->digest = ctx->reqdigest = md;
      } else {
        (void)ERR_clear_last_mark();
        return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
      }
      (void)ERR_pop_to_mark();
    }
  }

  // The sign and verify init functions share one signature, so a single pointer type can hold
  // either.
  TSRL_FUNC_signature_digest_sign_init_fn* init = ver ? s->digest_verify_init : s->digest_sign_init;
  if (init == nullptr) return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  // A reused operation keeps the key the method already holds.
  const int ret = evp_call_op(s, init, p->algctx, mdname, reuse ? nullptr : found.provkey, params);
  if (ret > 0) return evp_pkey_ctx_use_cached_data(p) > 0 ? 1 : 0;
  if (mdname != nullptr) return 0;
  // type can be set while mdname is null, when the digest object has no usable name. That is not a
  // missing default, so this error is left out then.
  if (type == nullptr) ERR_raise(ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST);
  return fail(0);
}

// Runs the legacy method's digest_custom once, before the first data is hashed.
bool run_digest_custom(EVP_PKEY_CTX* p, EVP_MD_CTX* ctx) {
  // The flag is cleared only after success, so a failed digest_custom is tried again at the next
  // call. The finals call this too, which covers a message with no update at all.
  if (!p->flag_call_digest_custom) return true;
  if (tsrl::bridge::call(p->pmeth->digest_custom, p, ctx) == 0) return false;
  p->flag_call_digest_custom = 0;
  return true;
}

// The digest context's hash, finished on the context itself or on a copy of it.
int legacy_hash(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* mdlen) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISE) != 0) return EVP_DigestFinal_ex(ctx, md, mdlen);
  // Finishing a copy lets ctx take more data and be finished again. No copy gives -1, whereas a
  // failed final gives the digest's own result; EVP_DigestVerifyFinal tells the two apart.
  EVP_MD_CTX* tmp = EVP_MD_CTX_new();
  if (tmp == nullptr) return -1;
  auto free_tmp = tsrl::scope_exit([&] { EVP_MD_CTX_free(tmp); });
  if (!EVP_MD_CTX_copy_ex(tmp, ctx)) return -1;
  return EVP_DigestFinal_ex(tmp, md, mdlen);
}

}  // namespace

extern "C" {

// The _ex forms take the digest by name, with library context, properties and parameters; the
// plain forms take a digest object and an optional engine.
int EVP_DigestSignInit_ex(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const char* mdname,
                          TSRL_LIB_CTX* libctx, const char* props, EVP_PKEY* pkey,
                          const TSRL_PARAM params[]) {
  return do_sigver_init(ctx, pctx, nullptr, mdname, libctx, props, nullptr, pkey, 0, params);
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                       EVP_PKEY* pkey) {
  return do_sigver_init(ctx, pctx, type, nullptr, nullptr, nullptr, e, pkey, 0, nullptr);
}

int EVP_DigestVerifyInit_ex(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const char* mdname,
                            TSRL_LIB_CTX* libctx, const char* props, EVP_PKEY* pkey,
                            const TSRL_PARAM params[]) {
  return do_sigver_init(ctx, pctx, nullptr, mdname, libctx, props, nullptr, pkey, 1, params);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                         EVP_PKEY* pkey) {
  return do_sigver_init(ctx, pctx, type, nullptr, nullptr, nullptr, e, pkey, 1, nullptr);
}

// Data goes to one place only: the provider method's own update, or the hash in ctx.
int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t dsize) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_SIGNCTX)) {
    if (s->digest_sign_update == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return evp_call_op(s, s->digest_sign_update, p->algctx, static_cast<const unsigned char*>(data),
                       dsize);
  }
  // Runs ahead of the hashing because digest_custom may feed the digest something that has to
  // precede the message.
  if (p != nullptr && !run_digest_custom(p, ctx)) return 0;
  // A provider digest does not run the context's update function, so the one-shot guard is
  // applied here as well.
  if (ctx->update == oneshot_only_update && dsize > 0) return oneshot_only_update(ctx, data, dsize);
  return EVP_DigestUpdate(ctx, data, dsize);
}

int EVP_DigestVerifyUpdate(EVP_MD_CTX* ctx, const void* data, size_t dsize) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UPDATE_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  // Only a verify operation matches here; otherwise the path is that of EVP_DigestSignUpdate.
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_VERIFYCTX)) {
    if (s->digest_verify_update == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return evp_call_op(s, s->digest_verify_update, p->algctx,
                       static_cast<const unsigned char*>(data), dsize);
  }
  if (p != nullptr && !run_digest_custom(p, ctx)) return 0;
  // A provider digest does not run the context's update function, so the one-shot guard is
  // applied here as well.
  if (ctx->update == oneshot_only_update && dsize > 0) return oneshot_only_update(ctx, data, dsize);
  return EVP_DigestUpdate(ctx, data, dsize);
}

// A null sigret asks for the signature length in *siglen and uses nothing up. On the provider
// path, with a buffer, *siglen must hold its size on entry.
int EVP_DigestSignFinal(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_SIGNCTX)) {
    if (s->digest_sign_final == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    // Without the finalise flag the signature comes from a copy, so that the context goes on.
    EVP_PKEY_CTX* dup = nullptr;
    // If the duplicate cannot be made, p itself is used and ctx is then marked FINALISED: the
    // signature can still be produced, but the context takes no more data.
    if (sigret != nullptr && (ctx->flags & EVP_MD_CTX_FLAG_FINALISE) == 0)
      dup = EVP_PKEY_CTX_dup(p);
    EVP_PKEY_CTX* use = dup != nullptr ? dup : p;
    const int r = evp_call_op(s, s->digest_sign_final, use->algctx, sigret, siglen,
                              sigret != nullptr ? *siglen : 0);
    if (dup != nullptr)
      EVP_PKEY_CTX_free(dup);
    else if (sigret != nullptr)
      ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    return r;
  }
  if (p == nullptr || p->pmeth == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  if (!run_digest_custom(p, ctx)) return 0;
  const EVP_PKEY_METHOD* pm = p->pmeth;
  if ((pm->flags & EVP_PKEY_FLAG_SIGCTX_CUSTOM) != 0) {
    if (pm->signctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    // Answered before the finalise flag is looked at, since a length query must not end the
    // context.
    if (sigret == nullptr) return tsrl::bridge::call(pm->signctx, p, sigret, siglen, ctx);
    if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISE) != 0) {
      const int r = tsrl::bridge::call(pm->signctx, p, sigret, siglen, ctx);
      // Set whatever r is, so a failed signature ends the context too.
      ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
      return r;
    }
    // The duplicate takes the changes that signing makes to the key context, and p stays ready for
    // another final.
    EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(p);
    if (dup == nullptr) return 0;
    const int r = tsrl::bridge::call(dup->pmeth->signctx, dup, sigret, siglen, ctx);
    EVP_PKEY_CTX_free(dup);
    return r;
  }
  if (sigret == nullptr) {
    if (pm->signctx != nullptr)
      return tsrl::bridge::call(pm->signctx, p, sigret, siglen, ctx) > 0 ? 1 : 0;
    // The length query needs the size of the hash but no hash value: with SHA-256 the key method
    // is asked about a 32-byte input.
    const int s = EVP_MD_get_size(ctx->digest);
    if (s <= 0) return 0;
    return EVP_PKEY_sign(p, nullptr, siglen, nullptr, static_cast<size_t>(s)) > 0 ? 1 : 0;
  }
  if (pm->signctx != nullptr) {
    if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISE) != 0)
      return tsrl::bridge::call(pm->signctx, p, sigret, siglen, ctx);
    EVP_MD_CTX* tmp = EVP_MD_CTX_new();
    if (tmp == nullptr) return 0;
    auto free_tmp = tsrl::scope_exit([&] { EVP_MD_CTX_free(tmp); });
    if (!EVP_MD_CTX_copy_ex(tmp, ctx)) return 0;
    // signctx gets the key context that belongs to the copy, not p, so that digest and key state
    // are both duplicates.
    return tsrl::bridge::call(pm->signctx, pctx_of(tmp), sigret, siglen, tmp);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  // The last way: ctx has only hashed the data, and the key signs the finished hash.
  if (legacy_hash(ctx, md, &mdlen) <= 0) return 0;
  return EVP_PKEY_sign(p, sigret, siglen, md, mdlen) > 0 ? 1 : 0;
}

// Failure can be 0 or negative, for instance -1 when no copy can be made, so callers must test for
// a positive result and not for non-zero.
int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const unsigned char* sig, size_t siglen) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_VERIFYCTX)) {
    if (s->digest_verify_final == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    EVP_PKEY_CTX* dup = nullptr;
    // As in signing, a failed duplication falls back to p, and ctx is then marked FINALISED.
    if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISE) == 0) dup = EVP_PKEY_CTX_dup(p);
    EVP_PKEY_CTX* use = dup != nullptr ? dup : p;
    const int r = evp_call_op(s, s->digest_verify_final, use->algctx, sig, siglen);
    if (dup != nullptr)
      EVP_PKEY_CTX_free(dup);
    else
      ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    return r;
  }
  if (p == nullptr || p->pmeth == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  if (!run_digest_custom(p, ctx)) return 0;
  const EVP_PKEY_METHOD* pm = p->pmeth;
  // The legacy slot takes an int length.
  const int isiglen = siglen > INT_MAX ? INT_MAX : static_cast<int>(siglen);
  if (pm->verifyctx != nullptr) {
    if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISE) != 0) {
      // isiglen is capped: a siglen of 3000000000 arrives as 2147483647, where a bare cast to a
      // 32-bit int would give a negative length. EVP_PKEY_verify at the end gets the full size_t.
      const int r = tsrl::bridge::call(pm->verifyctx, p, sig, isiglen, ctx);
      ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
      return r;
    }
    EVP_MD_CTX* tmp = EVP_MD_CTX_new();
    if (tmp == nullptr) return -1;
    auto free_tmp = tsrl::scope_exit([&] { EVP_MD_CTX_free(tmp); });
    if (!EVP_MD_CTX_copy_ex(tmp, ctx)) return -1;
    return tsrl::bridge::call(pm->verifyctx, pctx_of(tmp), sig, isiglen, tmp);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  const int r = legacy_hash(ctx, md, &mdlen);
  if (r < 0) return -1;
  if (r == 0) return 0;
  return EVP_PKEY_verify(p, sig, siglen, md, mdlen);
}

// One-shot signing by the provider's digest_sign, else the legacy digestsign, else an update
// followed by a final.
int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs,
                   size_t tbslen) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_SIGNCTX); s && s->digest_sign) {
    // Set before the call, so the context is used up even if signing fails; a length query leaves
    // it open.
    if (sigret != nullptr) ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    return evp_call_op(s, s->digest_sign, p->algctx, sigret, siglen,
                       sigret != nullptr ? *siglen : 0, tbs, tbslen);
  }
  // The algctx test keeps out a provider operation that merely lacks digest_sign; that one goes on
  // to the update and final below.
  if (p != nullptr && p->algctx == nullptr && p->pmeth != nullptr &&
      p->pmeth->digestsign != nullptr)
    return tsrl::bridge::call(p->pmeth->digestsign, ctx, sigret, siglen, tbs, tbslen);
  // A length query skips the update. Otherwise tbs would be hashed now and once more by the call
  // that makes the signature.
  if (sigret != nullptr && EVP_DigestSignUpdate(ctx, tbs, tbslen) <= 0) return 0;
  return EVP_DigestSignFinal(ctx, sigret, siglen);
}

int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen,
                     const unsigned char* tbs, size_t tbslen) {
  if ((ctx->flags & EVP_MD_CTX_FLAG_FINALISED) != 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_FINAL_ERROR);
  EVP_PKEY_CTX* p = pctx_of(ctx);
  if (EVP_SIGNATURE* s = provider_method(p, EVP_PKEY_OP_VERIFYCTX); s && s->digest_verify) {
    // Verification has no length query, so the flag is set on each call that gets here.
    ctx->flags |= EVP_MD_CTX_FLAG_FINALISED;
    return evp_call_op(s, s->digest_verify, p->algctx, sigret, siglen, tbs, tbslen);
  }
  if (p != nullptr && p->algctx == nullptr && p->pmeth != nullptr &&
      p->pmeth->digestverify != nullptr)
    return tsrl::bridge::call(p->pmeth->digestverify, ctx, sigret, siglen, tbs, tbslen);
  // A failed update gives -1, so that it is not taken for a signature that does not match.
  if (EVP_DigestVerifyUpdate(ctx, tbs, tbslen) <= 0) return -1;
  return EVP_DigestVerifyFinal(ctx, sigret, siglen);
}

}  // extern "C"
