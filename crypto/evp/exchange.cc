// Key-exchange methods and the derive operation of a public-key context: set-up, the peer key
// (checked, then handed to the provider or the legacy method) and the shared secret.
#include <optional>

#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// Control code that hands a legacy method the peer key. legacy_set_peer sends it twice: with 0 to
// ask whether the peer is acceptable, then with 1 once the peer is stored in the context.
constexpr int kCtrlPeerKey = 2;

// This and the next three functions hide the method type behind void*, so that evp_pkey_op_search
// can serve different kinds of operation. EVP_PKEY_derive_init_ex bundles them into an EvpOpKind,
// whose field order they must match.
void* fetch_any(TSRL_LIB_CTX* libctx, const char* name, const char* props) {
  return EVP_KEYEXCH_fetch(libctx, name, props);
}
void* fetch_prov(TSRL_PROVIDER* prov, const char* name, const char* props) {
  return evp_keyexch_fetch_from_prov(prov, name, props);
}
void free_method(void* m) { EVP_KEYEXCH_free(static_cast<EVP_KEYEXCH*>(m)); }
TSRL_PROVIDER* provider_of(const void* m) { return static_cast<const EVP_KEYEXCH*>(m)->prov; }

// Shared exit for a failed set-up: it releases what was attached to ctx and leaves no operation
// active, so a later EVP_PKEY_derive is refused. ret is passed through, which lets a caller raise
// its error and clean up in one statement.
int fail_setup(EVP_PKEY_CTX* ctx, int ret) {
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return ret;
}

// Set-up for a context served by a legacy method. derive is mandatory there while derive_init is
// optional, and its absence counts as success. When derive_init fails, the operation is cleared so
// that derive cannot run on a half-prepared context.
int legacy_init(EVP_PKEY_CTX* ctx) {
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  if (pm == nullptr || pm->derive == nullptr) return evp_pkey_not_supported(-2);
  if (pm->derive_init == nullptr) return 1;
  const int ret = tsrl::bridge::call(pm->derive_init, ctx);
  if (ret <= 0) ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return ret;
}

// A context without a key gets an empty one of its key management's type: key-derivation
// algorithms offered as key exchange take no key from the caller.
bool give_empty_key(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* pk = EVP_PKEY_new();
  if (pk == nullptr || !EVP_PKEY_set_type_by_keymgmt(pk, ctx->keymgmt) ||
      (pk->keydata = evp_keymgmt_newdata(ctx->keymgmt)) == nullptr) {
    // pk has not been attached to ctx yet, so it must be released here.
    EVP_PKEY_free(pk);
    return false;
  }
  // ctx takes over the only reference to pk, which is why it is not freed on this path.
  ctx->pkey = pk;
  return true;
}

// Offers the peer to the method first, compares it with the context's own key, and stores it only
// after that. A refusal in the first two stages leaves the peer set earlier in place.
int legacy_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  if (pm == nullptr ||
      (pm->derive == nullptr && pm->encrypt == nullptr && pm->decrypt == nullptr) ||
      pm->ctrl == nullptr)
    return evp_pkey_not_supported(-2);
  // Encryption and decryption contexts are let through as well as derivation, matching the test
  // above, which accepts a method that has any one of the three functions.
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  int ret = tsrl::bridge::call(pm->ctrl, ctx, kCtrlPeerKey, 0, static_cast<void*>(peer));
  if (ret <= 0) return ret;
  if (ret == 2) return 1;  // the method took the peer without further checks
  // A key in the context is needed only from here on, for the comparisons; a method that answered
  // 2 has already returned.
  if (ctx->pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_NO_KEY_SET);
  if (ctx->pkey->type != peer->type) return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
  // A peer without domain parameters takes those of the context's key.
  if (!EVP_PKEY_missing_parameters(peer) && EVP_PKEY_parameters_eq(ctx->pkey, peer) == 0)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS);
  EVP_PKEY_free(ctx->peerkey);
  // Stored before the second control call so that the method can find the peer in ctx. The
  // context's own reference is added only once the method has agreed.
  ctx->peerkey = peer;
  ret = tsrl::bridge::call(pm->ctrl, ctx, kCtrlPeerKey, 1, static_cast<void*>(peer));
  if (ret <= 0) {
    // No reference has been taken yet, so the pointer must not stay: ctx would later free a key
    // reference it does not own.
    ctx->peerkey = nullptr;
    return ret;
  }
  (void)EVP_PKEY_up_ref(peer);
  return 1;
}

}  // namespace

void* evp_keyexch_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  // core_fns tallies newctx, init, derive and freectx. The other two tally the setter and the
  // getter, each together with the function that describes its parameters.
  int core_fns = 0, sparams = 0, gparams = 0;
  return rec::from_algorithm<EVP_KEYEXCH>(
      name_id, algodef, prov,
      [&](EVP_KEYEXCH* x, const TSRL_DISPATCH* f) {
        void (*fn)() = f->function;
        switch (f->function_id) {
          case TSRL_FUNC_KEYEXCH_NEWCTX:
            core_fns += take(x->newctx, fn);
            break;
          case TSRL_FUNC_KEYEXCH_INIT:
            core_fns += take(x->init, fn);
            break;
          case TSRL_FUNC_KEYEXCH_SET_PEER:
            take(x->set_peer, fn);
            break;
          case TSRL_FUNC_KEYEXCH_DERIVE:
            core_fns += take(x->derive, fn);
            break;
          case TSRL_FUNC_KEYEXCH_FREECTX:
            core_fns += take(x->freectx, fn);
            break;
          case TSRL_FUNC_KEYEXCH_DUPCTX:
            take(x->dupctx, fn);
            break;
          case TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS:
            sparams += take(x->set_ctx_params, fn);
            break;
          case TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS:
            sparams += take(x->settable_ctx_params, fn);
            break;
          case TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS:
            gparams += take(x->get_ctx_params, fn);
            break;
          case TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS:
            gparams += take(x->gettable_ctx_params, fn);
            break;
          default:
            break;
        }
      },
      [&](EVP_KEYEXCH*) {
        // A setter without its settable list leaves sparams at 1 and the record is refused; with
        // both or neither it passes. set_peer and dupctx are not counted, so callers must test
        // them for null.
        return core_fns == 4 && (sparams == 0 || sparams == 2) && (gparams == 0 || gparams == 2);
      });
}

// Builds records with the same constructor as EVP_KEYEXCH_fetch, but looks in the one given
// provider. The two callbacks let the generic code manage references on a type it does not know.
EVP_KEYEXCH* evp_keyexch_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                         const char* properties) {
  return static_cast<EVP_KEYEXCH*>(evp_generic_fetch_from_prov(
      prov, TSRL_OP_KEYEXCH, name, properties, evp_keyexch_from_algorithm,
      rec::up_ref_cb<EVP_KEYEXCH>, rec::free_cb<EVP_KEYEXCH>));
}

int evp_keyexch_get_number(const EVP_KEYEXCH* exchange) { return exchange->name_id; }

extern "C" {

EVP_KEYEXCH* EVP_KEYEXCH_fetch(TSRL_LIB_CTX* libctx, const char* algorithm,
                               const char* properties) {
  return rec::fetch<EVP_KEYEXCH>(libctx, TSRL_OP_KEYEXCH, algorithm, properties,
                                 evp_keyexch_from_algorithm);
}

int EVP_KEYEXCH_up_ref(EVP_KEYEXCH* x) { return rec::up_ref(x); }
void EVP_KEYEXCH_free(EVP_KEYEXCH* x) { rec::release(x); }
const TSRL_PROVIDER* EVP_KEYEXCH_get0_provider(const EVP_KEYEXCH* x) { return rec::provider(x); }
const char* EVP_KEYEXCH_get0_name(const EVP_KEYEXCH* x) { return rec::name(x); }
const char* EVP_KEYEXCH_get0_description(const EVP_KEYEXCH* x) { return rec::description(x); }
int EVP_KEYEXCH_is_a(const EVP_KEYEXCH* x, const char* name) { return rec::is_a(x, name); }
void EVP_KEYEXCH_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KEYEXCH*, void*), void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_KEYEXCH, fn, arg, evp_keyexch_from_algorithm);
}
int EVP_KEYEXCH_names_do_all(const EVP_KEYEXCH* x, void (*fn)(const char*, void*), void* data) {
  return rec::names_do_all(x, fn, data);
}
const TSRL_PARAM* EVP_KEYEXCH_gettable_ctx_params(const EVP_KEYEXCH* x) {
  return rec::gettable_ctx_params(x);
}
const TSRL_PARAM* EVP_KEYEXCH_settable_ctx_params(const EVP_KEYEXCH* x) {
  return rec::settable_ctx_params(x);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) { return EVP_PKEY_derive_init_ex(ctx, nullptr); }

// Tries a provider's method first and turns to the legacy one when the context has no key
// management or the search finds nothing usable. Success is 1; failures are 0 or negative, so
// callers should test for a result above 0.
int EVP_PKEY_derive_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(-2, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // What an earlier operation left is released first, so one context can be set up repeatedly.
  // From here each failing exit goes through legacy_init or fail_setup.
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = EVP_PKEY_OP_DERIVE;
  (void)ERR_set_mark();
  if (ctx->keymgmt == nullptr) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx);
  }
  if (ctx->pkey == nullptr && !give_empty_key(ctx)) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  if (evp_pkey_ctx_key_elsewhere(ctx)) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR));
  }
  // The caller does not name the exchange algorithm; the key management says which one goes with
  // its keys.
  const char* name = evp_keymgmt_util_query_operation_name(ctx->keymgmt, TSRL_OP_KEYEXCH);
  if (name == nullptr) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  static constexpr EvpOpKind kKind{fetch_any, fetch_prov, free_method, provider_of};
  EvpOpFound found;
  // Not finding a method and finding none that can take the key are treated alike here, and both
  // lead to the legacy method. kem_init has no such fallback and reports them separately.
  if (evp_pkey_op_search(ctx, kKind, name, &found) != EvpOpSearch::kFound) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx);
  }
  (void)ERR_pop_to_mark();
  // The reference in found.keymgmt belongs to this function. The guard returns it on each exit
  // below, after init has had its use of found.provkey.
  auto release = tsrl::scope_exit([&] { EVP_KEYMGMT_free(found.keymgmt); });
  auto* x = static_cast<EVP_KEYEXCH*>(found.method);
  // Attached before newctx runs, so that fail_setup can release the method along with the rest of
  // the context if a later step fails.
  ctx->op.method = x;
  if ((ctx->algctx = evp_call_op(x, x->newctx, tsrl_provider_ctx(x->prov))) == nullptr)
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  // A refused init releases the state too: a later derive must not run on it.
  if (evp_call_op(x, x->init, ctx->algctx, found.provkey, params) == 0) return fail_setup(ctx, 0);
  return 1;
}

int EVP_PKEY_derive_set_peer_ex(EVP_PKEY_CTX* ctx, EVP_PKEY* peer, int validate_peer) {
  // A missing peer is refused here rather than read by the checks below.
  if (ctx == nullptr || peer == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Without provider state there is nothing to pass the peer to. The legacy path makes its own
  // checks of the operation and also covers encryption and decryption.
  if (ctx->operation != EVP_PKEY_OP_DERIVE || ctx->algctx == nullptr)
    return legacy_set_peer(ctx, peer);
  auto* x = static_cast<EVP_KEYEXCH*>(ctx->op.method);
  if (x->set_peer == nullptr) return evp_pkey_not_supported(-2);
  // The check runs in a temporary context built on the peer, so the derivation already set up in
  // ctx is not disturbed.
  if (validate_peer) {
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(ctx->libctx, peer, ctx->propquery);
    if (check == nullptr) return -1;
    const int ok = EVP_PKEY_public_check(check);
    EVP_PKEY_CTX_free(check);
    if (ok <= 0) return -1;
  }
  // The peer has to be in a form that the exchange method's own provider understands, so the key
  // management is fetched from x->prov and not taken from the peer.
  EVP_KEYMGMT* km =
      evp_keymgmt_fetch_from_prov(x->prov, EVP_KEYMGMT_get0_name(ctx->keymgmt), ctx->propquery);
  void* provpeer = nullptr;
  if (km != nullptr) {
    // The export receives the address of this copy and may change it, while km still names the
    // reference that has to be freed.
    EVP_KEYMGMT* used = km;
    provpeer = evp_pkey_export_to_provider(peer, ctx->libctx, &used, ctx->propquery);
  }
  EVP_KEYMGMT_free(km);
  // A peer that cannot be brought into the provider is offered to the legacy method instead of
  // failing at once.
  if (provpeer == nullptr) return legacy_set_peer(ctx, peer);
  return evp_call_op(x, x->set_peer, ctx->algctx, provpeer);
}

int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
  return EVP_PKEY_derive_set_peer_ex(ctx, peer, 1);
}

int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  if (ctx == nullptr || keylen == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->operation != EVP_PKEY_OP_DERIVE)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  if (ctx->algctx != nullptr) {
    auto* x = static_cast<EVP_KEYEXCH*>(ctx->op.method);
    // With a null key the buffer size passed on is 0 and *keylen is not read, so a caller that
    // only asks for the length need not set it first.
    return evp_call_op(x, x->derive, ctx->algctx, key, keylen, key != nullptr ? *keylen : 0);
  }
  if (ctx->pmeth == nullptr || ctx->pmeth->derive == nullptr) return evp_pkey_not_supported(-2);
  // A value here settles the call, and derive must not run; an empty result lets it go on.
  if (const auto r = evp_pkey_legacy_autolen(ctx, key, keylen)) return *r;
  return tsrl::bridge::call(ctx->pmeth->derive, ctx, key, keylen);
}

}  // extern "C"
