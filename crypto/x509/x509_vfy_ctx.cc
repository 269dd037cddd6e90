// The verification context: creation, initialisation from a store with its callbacks and
// parameters, clean-up, the purpose and trust setters, the accessors, and the two entry points.
#include <cstring>

#include "crypto/x509/x509_checks.h"
#include "crypto/x509/x509_vfy_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509.h"
#include "internal/x509_vfy.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

// Hands the verdict back unchanged. tsrl_x509_report_cert_error passes 0, so with this default a
// reported error stands, while an application callback can answer 1 to override it.
int default_verify_cb(int ok, X509_STORE_CTX*) { return ok; }

// The helper takes the issuer first, the reverse of this callback's order, and returns a
// verification code, which becomes 1 for a match and 0 for any mismatch.
int default_check_issued(X509_STORE_CTX*, X509* x, X509* issuer) {
  return tsrl_x509_likely_issued(issuer, x) == X509_V_OK ? 1 : 0;
}

// Drops the chain's reference on each certificate and then frees the stack itself.
void free_chain(TESSREL_STACK* chain) {
  TESSREL_sk_pop_free(chain, [](void* p) { X509_free(static_cast<X509*>(p)); });
}

// The store and the context carry the same callback list: each callback the store sets, else
// the context's default, naming each field once.
void inherit_callbacks(X509_STORE_CTX* ctx, const X509_STORE* store) {
// A null store takes the default for the whole list, so the store pointer is tested before the
// field is read.
#define TSRL_INHERIT(field, def) \
  ctx->field = store != nullptr && store->field != nullptr ? store->field : (def)
  TSRL_INHERIT(verify, tsrl_x509_verify_chain_signatures);
  TSRL_INHERIT(verify_cb, default_verify_cb);
  TSRL_INHERIT(get_issuer, X509_STORE_CTX_get1_issuer);
  TSRL_INHERIT(check_issued, default_check_issued);
  TSRL_INHERIT(check_revocation, tsrl_x509_default_check_revocation);
  // This and cleanup have no default and stay null unless the store sets them, so a caller has to
  // test them first, as X509_STORE_CTX_cleanup does.
  TSRL_INHERIT(get_crl, nullptr);
  TSRL_INHERIT(check_crl, tsrl_x509_default_check_crl);
  TSRL_INHERIT(cert_crl, tsrl_x509_default_cert_crl);
  TSRL_INHERIT(check_policy, tsrl_x509_check_policy);
  TSRL_INHERIT(lookup_certs, X509_STORE_CTX_get1_certs);
  TSRL_INHERIT(lookup_crls, X509_STORE_CTX_get1_crls);
  TSRL_INHERIT(cleanup, nullptr);
#undef TSRL_INHERIT
}

}  // namespace

// Every report ends in the callback, whose answer becomes the result. The context is filled in
// first so that the callback can read depth, certificate and code from it.
int tsrl_x509_report_cert_error(X509_STORE_CTX* ctx, X509* cert, int depth, int code) {
  // The depth has to be stored before the lookup below, which indexes the chain by error_depth.
  // With error_depth 2, a call with depth -1 and a null cert picks chain element 2.
  if (depth >= 0) ctx->error_depth = depth;
  ctx->current_cert =
      cert != nullptr ? cert : static_cast<X509*>(TESSREL_sk_value(ctx->chain, ctx->error_depth));
  // X509_V_OK means "keep the code already recorded"; it does not clear an earlier error.
  if (code != X509_V_OK) ctx->error = code;
  return ctx->verify_cb(0, ctx);
}

// The library context is kept as a bare pointer, while the property query is copied and owned by
// the new context.
extern "C" X509_STORE_CTX* X509_STORE_CTX_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  // Zeroed memory matters: X509_STORE_CTX_init starts with a clean-up, which must find null
  // pointers in a context that was never initialised.
  auto* ctx = static_cast<X509_STORE_CTX*>(TSRL_zalloc(sizeof(X509_STORE_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->libctx = libctx;
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    TSRL_free(ctx);
    return nullptr;
  }
  return ctx;
}

extern "C" X509_STORE_CTX* X509_STORE_CTX_new(void) {
  return X509_STORE_CTX_new_ex(nullptr, nullptr);
}

// The property query is freed here and not in X509_STORE_CTX_cleanup, so it survives when a
// context is initialised again for another verification.
extern "C" void X509_STORE_CTX_free(X509_STORE_CTX* ctx) {
  if (ctx == nullptr) return;
  X509_STORE_CTX_cleanup(ctx);
  TSRL_free(ctx->propq);
  TSRL_free(ctx);
}

// Releases what one verification owns and leaves the context itself allocated. Each pointer is set
// to null once released, so a second call frees nothing twice. The certificate, the untrusted
// stack, the store, the trusted stack and the CRLs are borrowed and are not freed.
extern "C" void X509_STORE_CTX_cleanup(X509_STORE_CTX* ctx) {
  if (ctx->cleanup != nullptr) {
    // The callback runs first, while parameters, chain and ex_data still exist. Its pointer is
    // cleared before the call, so a callback that calls this function again does not recurse.
    X509_STORE_CTX_cleanup_fn fn = ctx->cleanup;
    ctx->cleanup = nullptr;
    (void)fn(ctx);
  }
  if (ctx->param != nullptr) {
    // A context validating on behalf of a parent borrows its parameters.
    if (ctx->parent == nullptr) X509_VERIFY_PARAM_free(ctx->param);
    ctx->param = nullptr;
  }
  X509_policy_tree_free(ctx->tree);
  ctx->tree = nullptr;
  free_chain(ctx->chain);
  ctx->chain = nullptr;
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_X509_STORE_CTX, ctx, &ctx->ex_data);
  // Zeroing leaves no stale pointer behind for a later clean-up or initialisation.
  std::memset(&ctx->ex_data, 0, sizeof(ctx->ex_data));
}

// Prepares a new or used context for one verification. Store, target and untrusted are stored
// without taking a reference here, so the caller keeps them alive while the context uses them.
// Parameters, callbacks and stacks set on the context before this call are lost, so they have to
// be set after it.
extern "C" int X509_STORE_CTX_init(X509_STORE_CTX* ctx, X509_STORE* store, X509* target,
                                   TESSREL_STACK* untrusted) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // This must come before the resets below: they would overwrite owned pointers, and the clean-up
  // reads parent to decide whether the parameters are freed or only borrowed.
  X509_STORE_CTX_cleanup(ctx);
  ctx->cert = target;
  ctx->untrusted = untrusted;
  ctx->store = store;
  ctx->crls = nullptr;
  ctx->num_untrusted = 0;
  ctx->other_ctx = nullptr;
  ctx->valid = 0;
  ctx->chain = nullptr;
  ctx->tree = nullptr;
  ctx->explicit_policy = 0;
  ctx->error_depth = 0;
  ctx->error = X509_V_OK;
  ctx->current_cert = nullptr;
  ctx->current_issuer = nullptr;
  ctx->current_crl = nullptr;
  ctx->current_crl_score = 0;
  ctx->current_reasons = 0;
  ctx->parent = nullptr;
  std::memset(&ctx->ex_data, 0, sizeof(ctx->ex_data));
  ctx->dane = nullptr;
  ctx->bare_ta_signed = 0;
  ctx->rpk = nullptr;

  // Done before the first step that can fail, so a cleanup callback from the store also runs when
  // initialisation fails, possibly with null parameters.
  inherit_callbacks(ctx, store);

  bool ok = true;
  if ((ctx->param = X509_VERIFY_PARAM_new()) == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_ASN1_LIB);
    ok = false;
  } else if (store == nullptr) {
    // With no store, the next merge copies every value the default set has, and ONCE then clears
    // these flags, so later merges only fill gaps.
    ctx->param->inh_flags |= X509_VP_FLAG_DEFAULT | X509_VP_FLAG_ONCE;
  } else {
    // The fresh set has no values, so the store's set values all arrive unless its flags lock the
    // merge. With the built-in default set, a store depth of 5 stays 5, while an unset depth of -1
    // becomes 100 in the step below. Flags are combined, not chosen.
    ok = X509_VERIFY_PARAM_inherit(ctx->param, store->param) != 0;
  }
  // The store's values came first and win wherever the merge keeps a set value.
  ok = ok && X509_STORE_CTX_set_default(ctx, "default");
  // Needs the merged purpose, so it follows both merges. A negative answer means no trust is known
  // for the purpose, and the trust then stays at its default.
  if (ok && ctx->param->trust == X509_TRUST_DEFAULT) {
    const int trust = tsrl_x509_purpose_trust(ctx->param->purpose);
    if (trust >= 0) ctx->param->trust = trust;
  }
  if (ok && !CRYPTO_new_ex_data(CRYPTO_EX_INDEX_X509_STORE_CTX, ctx, &ctx->ex_data)) {
    ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
    ok = false;
  }
  if (!ok) {
    X509_STORE_CTX_cleanup(ctx);
    return 0;
  }
  return 1;
}

// The key is stored after the initialisation because that call resets rpk to null. The context
// does not free the key in its clean-up.
extern "C" int X509_STORE_CTX_init_rpk(X509_STORE_CTX* ctx, X509_STORE* store, EVP_PKEY* rpk) {
  if (!X509_STORE_CTX_init(ctx, store, nullptr, nullptr)) return 0;
  ctx->rpk = rpk;
  return 1;
}

// A raw public key takes precedence over a certificate. A null context gives -1, an internal
// error, and not 0, which means a failed verification.
extern "C" int X509_verify_cert(X509_STORE_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->rpk != nullptr) return tsrl_x509_verify_raw_public_key(ctx);
  return tsrl_x509_verify_x509(ctx);
}

extern "C" int X509_STORE_CTX_verify(X509_STORE_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // With neither a key nor a target set, the first untrusted certificate becomes the target. It
  // stays in the stack, and the choice remains in ctx->cert for later calls.
  if (ctx->rpk == nullptr && ctx->cert == nullptr && TESSREL_sk_num(ctx->untrusted) >= 1)
    ctx->cert = static_cast<X509*>(TESSREL_sk_value(ctx->untrusted, 0));
  return X509_verify_cert(ctx);
}

// Replaces the store lookups with searches in the given stack, which is borrowed. Call it after
// X509_STORE_CTX_init, which resets all three fields.
extern "C" void X509_STORE_CTX_set0_trusted_stack(X509_STORE_CTX* ctx, TESSREL_STACK* sk) {
  ctx->other_ctx = sk;
  ctx->get_issuer = tsrl_x509_get_issuer_in_stack;
  ctx->lookup_certs = tsrl_x509_lookup_certs_in_stack;
}

// Takes ownership of param and frees the previous set first, so param must not be the set the
// context already holds.
extern "C" void X509_STORE_CTX_set0_param(X509_STORE_CTX* ctx, X509_VERIFY_PARAM* param) {
  X509_VERIFY_PARAM_free(ctx->param);
  ctx->param = param;
}

extern "C" X509_VERIFY_PARAM* X509_STORE_CTX_get0_param(const X509_STORE_CTX* ctx) {
  return ctx->param;
}

// Merges a named set into the context's parameters, which must exist. With no inheritance flags in
// play, values already set are kept and only gaps are filled, though the set's flags are still
// added.
extern "C" int X509_STORE_CTX_set_default(X509_STORE_CTX* ctx, const char* name) {
  const X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_lookup(name);
  if (param == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_X509, X509_R_UNKNOWN_PURPOSE_ID, "name=%s", name);
  return X509_VERIFY_PARAM_inherit(ctx->param, param);
}

extern "C" void X509_STORE_CTX_set_depth(X509_STORE_CTX* ctx, int depth) {
  X509_VERIFY_PARAM_set_depth(ctx->param, depth);
}

// Flags are added to those already set; this call cannot turn one off.
extern "C" void X509_STORE_CTX_set_flags(X509_STORE_CTX* ctx, unsigned long flags) {
  (void)X509_VERIFY_PARAM_set_flags(ctx->param, flags);
}

// The middle argument is ignored. Setting a time also turns on the flag that makes it count.
extern "C" void X509_STORE_CTX_set_time(X509_STORE_CTX* ctx, unsigned long, time_t t) {
  X509_VERIFY_PARAM_set_time(ctx->param, t);
}

// Both ids are checked even when the context already has values, so an unknown id fails although
// it would not have been stored. A return of 1 therefore does not prove that the given purpose or
// trust is now in force.
extern "C" int X509_STORE_CTX_purpose_inherit(X509_STORE_CTX* ctx, int def_purpose, int purpose,
                                              int trust) {
  if (purpose == 0) {
    purpose = def_purpose;
  } else if (def_purpose == 0) {
    def_purpose = purpose;
  }
  if (purpose != 0) {
    int ptrust = tsrl_x509_purpose_trust(purpose);
    if (ptrust < 0) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNKNOWN_PURPOSE_ID);
    // A purpose without a trust of its own borrows that of the default purpose. If no default was
    // given, def_purpose equals purpose here and the lookup repeats the same answer.
    if (ptrust == X509_TRUST_DEFAULT) {
      ptrust = tsrl_x509_purpose_trust(def_purpose);
      if (ptrust < 0) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNKNOWN_PURPOSE_ID);
    }
    // An explicit trust beats the one derived from the purpose.
    if (trust == 0) trust = ptrust;
  }
  if (trust != 0 && X509_TRUST_get_by_id(trust) < 0)
    return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNKNOWN_TRUST_ID);
  // A purpose or trust already set is never overwritten here.
  if (ctx->param->purpose == 0 && purpose != 0) ctx->param->purpose = purpose;
  if (ctx->param->trust == 0 && trust != 0) ctx->param->trust = trust;
  return 1;
}

extern "C" int X509_STORE_CTX_set_purpose(X509_STORE_CTX* ctx, int purpose) {
  return X509_STORE_CTX_purpose_inherit(ctx, 0, purpose, 0);
}

// Both purposes are 0, so the purpose block is skipped and only the trust is checked and stored.
// Trust 0 succeeds and changes nothing.
extern "C" int X509_STORE_CTX_set_trust(X509_STORE_CTX* ctx, int trust) {
  return X509_STORE_CTX_purpose_inherit(ctx, 0, 0, trust);
}

extern "C" int X509_STORE_CTX_set_ex_data(X509_STORE_CTX* ctx, int idx, void* data) {
  return CRYPTO_set_ex_data(&ctx->ex_data, idx, data);
}

extern "C" void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* ctx, int idx) {
  return CRYPTO_get_ex_data(&ctx->ex_data, idx);
}

// The caller receives its own stack and certificate references and must free both. A null result
// without an error raised here means that no chain exists yet.
extern "C" TESSREL_STACK* X509_STORE_CTX_get1_chain(const X509_STORE_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->chain == nullptr) return nullptr;
  return X509_chain_up_ref(ctx->chain);
}

// Takes over the stack together with its certificate references; the clean-up later frees both.
extern "C" void X509_STORE_CTX_set0_verified_chain(X509_STORE_CTX* ctx, TESSREL_STACK* sk) {
  free_chain(ctx->chain);
  ctx->chain = sk;
}

// Accessors that read or write one field each. A reader given no context (a failed creation)
// fails rather than crashes.
#define TSRL_CTX_GET(type, fn, field)                                                      \
  extern "C" type X509_STORE_CTX_##fn(const X509_STORE_CTX* ctx) {                         \
    if (ctx == nullptr)                                                                    \
      return TSRL_FAIL(decltype(ctx->field){}, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER); \
    return ctx->field;                                                                     \
  }
// The setters store the value as it is: no reference is taken, nothing old is freed and ctx must
// not be null. A null verify_cb does not restore the default, and tsrl_x509_report_cert_error
// would call it.
#define TSRL_CTX_SET(type, fn, field) \
  extern "C" void X509_STORE_CTX_##fn(X509_STORE_CTX* ctx, type v) { ctx->field = v; }
// Without a context there is no verification to call good.
extern "C" int X509_STORE_CTX_get_error(const X509_STORE_CTX* ctx) {
  // Written out because the general reader returns a zero value for a null context, and zero is
  // X509_V_OK.
  if (ctx == nullptr)
    return TSRL_FAIL(X509_V_ERR_UNSPECIFIED, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return ctx->error;
}
// Unlike tsrl_x509_report_cert_error, this can also put the code back to X509_V_OK.
TSRL_CTX_SET(int, set_error, error)
TSRL_CTX_GET(int, get_error_depth, error_depth)
TSRL_CTX_SET(int, set_error_depth, error_depth)
TSRL_CTX_GET(X509*, get_current_cert, current_cert)
TSRL_CTX_SET(X509*, set_current_cert, current_cert)
TSRL_CTX_GET(X509*, get0_current_issuer, current_issuer)
TSRL_CTX_GET(X509_CRL*, get0_current_crl, current_crl)
TSRL_CTX_GET(X509_STORE_CTX*, get0_parent_ctx, parent)
TSRL_CTX_GET(X509*, get0_cert, cert)
TSRL_CTX_SET(X509*, set_cert, cert)
TSRL_CTX_GET(EVP_PKEY*, get0_rpk, rpk)
TSRL_CTX_SET(EVP_PKEY*, set0_rpk, rpk)
TSRL_CTX_GET(TESSREL_STACK*, get0_untrusted, untrusted)
TSRL_CTX_SET(TESSREL_STACK*, set0_untrusted, untrusted)
TSRL_CTX_SET(TESSREL_STACK*, set0_crls, crls)
TSRL_CTX_GET(TESSREL_STACK*, get0_chain, chain)
TSRL_CTX_GET(int, get_num_untrusted, num_untrusted)
TSRL_CTX_GET(X509_POLICY_TREE*, get0_policy_tree, tree)
TSRL_CTX_GET(int, get_explicit_policy, explicit_policy)
TSRL_CTX_SET(unsigned int, set_current_reasons, current_reasons)
TSRL_CTX_SET(X509_STORE_CTX_verify_cb, set_verify_cb, verify_cb)
TSRL_CTX_SET(X509_STORE_CTX_verify_fn, set_verify, verify)
TSRL_CTX_SET(X509_STORE_CTX_get_crl_fn, set_get_crl, get_crl)
TSRL_CTX_GET(X509_STORE_CTX_verify_cb, get_verify_cb, verify_cb)
TSRL_CTX_GET(X509_STORE_CTX_verify_fn, get_verify, verify)
TSRL_CTX_GET(X509_STORE_CTX_get_issuer_fn, get_get_issuer, get_issuer)
TSRL_CTX_GET(X509_STORE_CTX_check_issued_fn, get_check_issued, check_issued)
TSRL_CTX_GET(X509_STORE_CTX_check_revocation_fn, get_check_revocation, check_revocation)
TSRL_CTX_GET(X509_STORE_CTX_get_crl_fn, get_get_crl, get_crl)
TSRL_CTX_GET(X509_STORE_CTX_check_crl_fn, get_check_crl, check_crl)
TSRL_CTX_GET(X509_STORE_CTX_cert_crl_fn, get_cert_crl, cert_crl)
TSRL_CTX_GET(X509_STORE_CTX_check_policy_fn, get_check_policy, check_policy)
TSRL_CTX_GET(X509_STORE_CTX_lookup_certs_fn, get_lookup_certs, lookup_certs)
TSRL_CTX_GET(X509_STORE_CTX_lookup_crls_fn, get_lookup_crls, lookup_crls)
TSRL_CTX_GET(X509_STORE_CTX_cleanup_fn, get_cleanup, cleanup)
#undef TSRL_CTX_GET
#undef TSRL_CTX_SET
