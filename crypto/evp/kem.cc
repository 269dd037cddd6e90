// Key-encapsulation methods and the encapsulate and decapsulate operations of a public-key
// context, with the authenticated forms that also take the sender's key.
#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// This and the next three functions adapt the KEM calls to the untyped signatures of EvpOpKind, so
// that kem_init can use the shared search.
void* fetch_any(TSRL_LIB_CTX* libctx, const char* name, const char* props) {
  return EVP_KEM_fetch(libctx, name, props);
}
void* fetch_prov(TSRL_PROVIDER* prov, const char* name, const char* props) {
  return evp_kem_fetch_from_prov(prov, name, props);
}
void free_method(void* m) { EVP_KEM_free(static_cast<EVP_KEM*>(m)); }
TSRL_PROVIDER* provider_of(const void* m) { return static_cast<const EVP_KEM*>(m)->prov; }

// Prepares ctx for encapsulation or decapsulation, with authkey non-null for the authenticated
// forms. It finds a method that can take the context's key, exports the authentication key to
// match, creates the provider state and runs the init function for the chosen form. There is no
// legacy fallback.
int kem_init(EVP_PKEY_CTX* ctx, int operation, const TSRL_PARAM params[], EVP_PKEY* authkey) {
  if (ctx == nullptr || ctx->keytype == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
  // The earlier operation is released before anything about the new one is known to work, so a
  // failed init does not bring the earlier one back.
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = operation;
  EvpOpFound found;
  // Registered ahead of the search so that it also covers the exits where the search fails. It
  // runs when the function ends, after the init call has used found.provkey.
  auto release = tsrl::scope_exit([&] { EVP_KEYMGMT_free(found.keymgmt); });
  // Releases what is attached to ctx and marks no operation as active before passing ret on. Once
  // the method and its state are stored in ctx, this releases them as well.
  auto fail = [&](int ret) {
    evp_pkey_ctx_free_old_ops(ctx);
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return ret;
  };
  if (ctx->pkey == nullptr) return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_KEY_SET));
  if (authkey != nullptr && authkey->type != ctx->pkey->type)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
  if (evp_pkey_ctx_key_elsewhere(ctx)) return fail(TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR));
  const char* name = evp_keymgmt_util_query_operation_name(ctx->keymgmt, TSRL_OP_KEM);
  if (name == nullptr) return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));

  // The fetches and exports of the search may fail on the way to a method that works: their
  // errors are dropped unless the search itself fails.
  (void)ERR_set_mark();
  static constexpr EvpOpKind kKind{fetch_any, fetch_prov, free_method, provider_of};
  const EvpOpSearch r = evp_pkey_op_search(ctx, kKind, name, &found);
  // The errors gathered by the search are kept on this path and the next, as they explain why no
  // method was found; just the mark is removed.
  if (r == EvpOpSearch::kNoMethod) {
    (void)ERR_clear_last_mark();
    return fail(evp_pkey_not_supported(-2));
  }
  if (r == EvpOpSearch::kNoKey) {
    (void)ERR_clear_last_mark();
    return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  auto* k = static_cast<EVP_KEM*>(found.method);
  void* provauth = nullptr;
  if (authkey != nullptr) {
    // Starting from the key management that the search settled on puts the authentication key in
    // the same provider as the context's key. The export gets the address of a copy, so
    // found.keymgmt stays as the guard must free it.
    EVP_KEYMGMT* used = found.keymgmt;
    provauth = evp_pkey_export_to_provider(authkey, ctx->libctx, &used, ctx->propquery);
    if (provauth == nullptr) {
      (void)ERR_clear_last_mark();
      // The method is not stored in ctx yet, so fail would not release it.
      EVP_KEM_free(k);
      return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
    }
  }
  (void)ERR_pop_to_mark();

  // From here ctx owns the method, and fail releases it together with the provider state.
  ctx->op.method = k;
  if ((ctx->algctx = evp_call_op(k, k->newctx, tsrl_provider_ctx(k->prov))) == nullptr)
    return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  int ret = 0;
  if (operation == EVP_PKEY_OP_ENCAPSULATE) {
    if (authkey != nullptr) {
      // evp_kem_from_algorithm does not insist on the authenticated functions, so a method may
      // support the plain form alone. The pointer is tested for each form before its call.
      if (k->auth_encapsulate_init == nullptr) return fail(evp_pkey_not_supported(-2));
      ret = evp_call_op(k, k->auth_encapsulate_init, ctx->algctx, found.provkey, provauth, params);
    } else {
      if (k->encapsulate_init == nullptr) return fail(evp_pkey_not_supported(-2));
      ret = evp_call_op(k, k->encapsulate_init, ctx->algctx, found.provkey, params);
    }
  } else if (operation == EVP_PKEY_OP_DECAPSULATE) {
    if (authkey != nullptr) {
      if (k->auth_decapsulate_init == nullptr) return fail(evp_pkey_not_supported(-2));
      ret = evp_call_op(k, k->auth_decapsulate_init, ctx->algctx, found.provkey, provauth, params);
    } else {
      if (k->decapsulate_init == nullptr) return fail(evp_pkey_not_supported(-2));
      ret = evp_call_op(k, k->decapsulate_init, ctx->algctx, found.provkey, params);
    }
  } else {
    return fail(TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  // Results of 0 or below are passed on after clean-up; any positive result becomes 1.
  return ret <= 0 ? fail(ret) : 1;
}

}  // namespace

// Builds a method record from a provider's dispatch table and refuses tables whose groups of
// functions do not fit together.
void* evp_kem_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  // encap_fns and decap_fns each tally three functions: the plain init, the authenticated init and
  // the operation itself. ctx_fns tallies newctx and freectx, and the last two tally a parameter
  // call with its descriptor.
  int ctx_fns = 0, encap_fns = 0, decap_fns = 0, gparams = 0, sparams = 0;
  return rec::from_algorithm<EVP_KEM>(
      name_id, algodef, prov,
      [&](EVP_KEM* k, const TSRL_DISPATCH* f) {
        void (*fn)() = f->function;
        switch (f->function_id) {
          case TSRL_FUNC_KEM_NEWCTX:
            ctx_fns += take(k->newctx, fn);
            break;
          case TSRL_FUNC_KEM_ENCAPSULATE_INIT:
            encap_fns += take(k->encapsulate_init, fn);
            break;
          case TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT:
            encap_fns += take(k->auth_encapsulate_init, fn);
            break;
          case TSRL_FUNC_KEM_ENCAPSULATE:
            encap_fns += take(k->encapsulate, fn);
            break;
          case TSRL_FUNC_KEM_DECAPSULATE_INIT:
            decap_fns += take(k->decapsulate_init, fn);
            break;
          case TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT:
            decap_fns += take(k->auth_decapsulate_init, fn);
            break;
          case TSRL_FUNC_KEM_DECAPSULATE:
            decap_fns += take(k->decapsulate, fn);
            break;
          case TSRL_FUNC_KEM_FREECTX:
            ctx_fns += take(k->freectx, fn);
            break;
          case TSRL_FUNC_KEM_DUPCTX:
            take(k->dupctx, fn);
            break;
          case TSRL_FUNC_KEM_GET_CTX_PARAMS:
            gparams += take(k->get_ctx_params, fn);
            break;
          case TSRL_FUNC_KEM_GETTABLE_CTX_PARAMS:
            gparams += take(k->gettable_ctx_params, fn);
            break;
          case TSRL_FUNC_KEM_SET_CTX_PARAMS:
            sparams += take(k->set_ctx_params, fn);
            break;
          case TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS:
            sparams += take(k->settable_ctx_params, fn);
            break;
          default:
            break;
        }
      },
      [&](EVP_KEM*) {
        auto ops = [](int n) { return n == 0 || n == 2 || n == 3; };
        auto pair = [](int n) { return n == 0 || n == 2; };
        // Both directions must have the same tally. Three functions on each side pass, while three
        // for encapsulation and two for decapsulation do not. A tally of 2 does not say which two
        // are present, so the pointers are still tested before use.
        return ctx_fns == 2 && ops(encap_fns) && ops(decap_fns) && encap_fns == decap_fns &&
               pair(gparams) && pair(sparams);
      });
}

// Limits the search to one provider, which lets evp_pkey_op_search look for a method beside a key
// that already lives there.
EVP_KEM* evp_kem_fetch_from_prov(TSRL_PROVIDER* prov, const char* name, const char* properties) {
  return static_cast<EVP_KEM*>(
      evp_generic_fetch_from_prov(prov, TSRL_OP_KEM, name, properties, evp_kem_from_algorithm,
                                  rec::up_ref_cb<EVP_KEM>, rec::free_cb<EVP_KEM>));
}

// Reads the record directly, so kem must not be null.
int evp_kem_get_number(const EVP_KEM* kem) { return kem->name_id; }

extern "C" {

EVP_KEM* EVP_KEM_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return rec::fetch<EVP_KEM>(libctx, TSRL_OP_KEM, algorithm, properties, evp_kem_from_algorithm);
}

// Acts on the method record. A context prepared by kem_init holds the reference that the search
// returned.
int EVP_KEM_up_ref(EVP_KEM* k) { return rec::up_ref(k); }
void EVP_KEM_free(EVP_KEM* k) { rec::release(k); }
const TSRL_PROVIDER* EVP_KEM_get0_provider(const EVP_KEM* k) { return rec::provider(k); }
const char* EVP_KEM_get0_name(const EVP_KEM* k) { return rec::name(k); }
const char* EVP_KEM_get0_description(const EVP_KEM* k) { return rec::description(k); }
int EVP_KEM_is_a(const EVP_KEM* k, const char* name) { return rec::is_a(k, name); }
void EVP_KEM_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KEM*, void*), void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_KEM, fn, arg, evp_kem_from_algorithm);
}
int EVP_KEM_names_do_all(const EVP_KEM* k, void (*fn)(const char*, void*), void* data) {
  return rec::names_do_all(k, fn, data);
}
const TSRL_PARAM* EVP_KEM_gettable_ctx_params(const EVP_KEM* k) {
  return rec::gettable_ctx_params(k);
}
const TSRL_PARAM* EVP_KEM_settable_ctx_params(const EVP_KEM* k) {
  return rec::settable_ctx_params(k);
}

// The plain forms pass a null authkey, and that alone is how kem_init tells them from the
// authenticated ones.
int EVP_PKEY_encapsulate_init(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return kem_init(ctx, EVP_PKEY_OP_ENCAPSULATE, params, nullptr);
}
int EVP_PKEY_auth_encapsulate_init(EVP_PKEY_CTX* ctx, EVP_PKEY* authpriv,
                                   const TSRL_PARAM params[]) {
  // A null key must be refused here: kem_init would take it as a request for the plain form and
  // set up encapsulation without sender authentication.
  if (authpriv == nullptr) return 0;
  return kem_init(ctx, EVP_PKEY_OP_ENCAPSULATE, params, authpriv);
}
int EVP_PKEY_decapsulate_init(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return kem_init(ctx, EVP_PKEY_OP_DECAPSULATE, params, nullptr);
}
int EVP_PKEY_auth_decapsulate_init(EVP_PKEY_CTX* ctx, EVP_PKEY* authpub,
                                   const TSRL_PARAM params[]) {
  // Refused for the same reason as in EVP_PKEY_auth_encapsulate_init: the null would turn the
  // request into plain decapsulation.
  if (authpub == nullptr) return 0;
  return kem_init(ctx, EVP_PKEY_OP_DECAPSULATE, params, authpub);
}

// Needs a successful encapsulate init on ctx. Results differ by cause: 0 for a null context or a
// missing secret buffer, -1 for the wrong operation, and otherwise whatever the provider returns.
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen,
                         unsigned char* secret, size_t* secretlen) {
  if (ctx == nullptr) return 0;
  if (ctx->operation != EVP_PKEY_OP_ENCAPSULATE)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  auto* k = static_cast<EVP_KEM*>(ctx->op.method);
  // encapsulate is tested as well, because a record can be accepted with just two of its three
  // encapsulation functions.
  if (ctx->algctx == nullptr || k == nullptr || k->encapsulate == nullptr)
    return evp_pkey_not_supported(-2);
  // Asking for the ciphertext without a place for the secret is refused, since the secret would be
  // lost. With out null the call goes on to the provider, which allows a size query.
  if (out != nullptr && secret == nullptr) return 0;
  return evp_call_op(k, k->encapsulate, ctx->algctx, out, outlen, secret, secretlen);
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, unsigned char* secret, size_t* secretlen,
                         const unsigned char* in, size_t inlen) {
  // A null secret is allowed as long as secretlen is given, so that the provider can report the
  // length. The ciphertext must be present and non-empty even then.
  if (ctx == nullptr || in == nullptr || inlen == 0 || (secret == nullptr && secretlen == nullptr))
    return 0;
  if (ctx->operation != EVP_PKEY_OP_DECAPSULATE)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  // The cast relies on the operation test above: ctx->op.method holds an EVP_KEM only after a KEM
  // init.
  auto* k = static_cast<EVP_KEM*>(ctx->op.method);
  if (ctx->algctx == nullptr || k == nullptr || k->decapsulate == nullptr)
    return evp_pkey_not_supported(-2);
  return evp_call_op(k, k->decapsulate, ctx->algctx, secret, secretlen, in, inlen);
}

}  // extern "C"
