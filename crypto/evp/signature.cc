// Signature methods (built from a provider's dispatch table, fetched, counted and queried), the
// common set-up of the sign, verify and verify-recover operations on a public-key context, and
// the operations themselves on the provider or the legacy path.
#include <optional>

#include "internal/evp_pkey.h"
#include "internal/scope_exit.h"
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// Compares for equality, not as a mask: plain signing and message signing are separate operations,
// and a call that takes both asks twice.
bool in_op(const EVP_PKEY_CTX* ctx, int op) { return ctx->operation == op; }

// The method slot is untyped. The cast holds because the callers first check that the context is
// in a signature operation.
EVP_SIGNATURE* method_of(const EVP_PKEY_CTX* ctx) {
  return static_cast<EVP_SIGNATURE*>(ctx->op.method);
}

// The table's count rules: both context functions, whole parameter pairs, an init function, and
// for each operation the functions it needs.
bool consistent(const EVP_SIGNATURE* s, int ctx_fns, int init_fns, const int pairs[4]) {
  // ctx_fns counts newctx and freectx, so 2 means that a state can be both made and released. A
  // table with no init function at all offers nothing to start.
  if (ctx_fns != 2 || init_fns == 0) return false;
  // A getter without its list of parameters, or a list without its getter, counts 1 and rejects
  // the table; 0 means the feature is absent.
  for (int i = 0; i < 4; ++i)
    if (pairs[i] != 0 && pairs[i] != 2) return false;
  // Applied to signing and to verifying alike. A message init with update and final but no
  // one-shot passes; the same with update alone fails.
  auto one_shot_or_stream = [](bool init, bool oneshot, bool msg_init, bool update, bool final) {
    if (init && !oneshot) return false;
    if (msg_init && !oneshot && (!update || !final)) return false;
    // An operation function that no init leads to could not be reached in a prepared state, so its
    // table is rejected.
    if ((oneshot || update || final) && !init && !msg_init) return false;
    return true;
  };
  return one_shot_or_stream(s->sign_init != nullptr, s->sign != nullptr,
                            s->sign_message_init != nullptr, s->sign_message_update != nullptr,
                            s->sign_message_final != nullptr) &&
         one_shot_or_stream(s->verify_init != nullptr, s->verify != nullptr,
                            s->verify_message_init != nullptr, s->verify_message_update != nullptr,
                            s->verify_message_final != nullptr) &&
         (s->verify_recover_init == nullptr || s->verify_recover != nullptr) &&
         (s->digest_sign_init == nullptr || s->digest_sign != nullptr ||
          (s->digest_sign_update != nullptr && s->digest_sign_final != nullptr)) &&
         (s->digest_verify_init == nullptr || s->digest_verify != nullptr ||
          (s->digest_verify_update != nullptr && s->digest_verify_final != nullptr));
}

// This function and the three after it adapt the signature functions to the untyped pointers of
// EvpOpKind, which lets the shared search handle methods without knowing their type.
void* fetch_any(TSRL_LIB_CTX* libctx, const char* name, const char* props) {
  return EVP_SIGNATURE_fetch(libctx, name, props);
}
void* fetch_prov(TSRL_PROVIDER* prov, const char* name, const char* props) {
  return evp_signature_fetch_from_prov(prov, name, props);
}
void free_method(void* m) { EVP_SIGNATURE_free(static_cast<EVP_SIGNATURE*>(m)); }
TSRL_PROVIDER* provider_of(const void* m) { return static_cast<const EVP_SIGNATURE*>(m)->prov; }

// Whether the method takes the context's key type.
bool takes_key(EVP_SIGNATURE* s, EVP_PKEY_CTX* ctx) {
  // A method that can list its key types is judged by that list alone: no match means no, and the
  // name comparison below is not tried. The list ends with a null entry, and a null list matches
  // nothing.
  if (s->query_key_types != nullptr) {
    const char** names = evp_call_op(s, s->query_key_types);
    for (; names != nullptr && *names != nullptr; ++names)
      if (EVP_PKEY_CTX_is_a(ctx, *names)) return true;
    return false;
  }
  // Without a list the names decide: the method must answer to the key management's own name or to
  // the name it gives for its signature operation. A method called only ECDSA fails the first test
  // with a key management called EC, but passes the second if that one names ECDSA.
  const char* kmname = EVP_KEYMGMT_get0_name(ctx->keymgmt);
  return EVP_SIGNATURE_is_a(s, kmname) ||
         EVP_SIGNATURE_is_a(s,
                            evp_keymgmt_util_query_operation_name(ctx->keymgmt, TSRL_OP_SIGNATURE));
}

// Shared exit of failed set-ups: it drops the operation's state, marks the context as being in no
// operation so that the sign and verify calls refuse it, and passes ret through.
int fail_setup(EVP_PKEY_CTX* ctx, int ret) {
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return ret;
}

// The provider path once the method and the provider-side key are known: the operation
// context, the operation's init, the cached identifier.
int provider_init(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* s, void* provkey, int operation,
                  const TSRL_PARAM params[]) {
  // The method goes into the context before anything can fail, so that fail_setup finds it there.
  // s must arrive with a reference that the context may keep.
  ctx->op.method = s;
  ctx->algctx = evp_call_op(s, s->newctx, tsrl_provider_ctx(s->prov),
                            static_cast<const char*>(ctx->propquery));
  if (ctx->algctx == nullptr)
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  // One pointer type serves all five inits, since they take the same arguments: operation context,
  // provider-side key and parameters.
  TSRL_FUNC_signature_sign_init_fn* init = nullptr;
  switch (operation) {
    case EVP_PKEY_OP_SIGN:
      init = s->sign_init;
      break;
    case EVP_PKEY_OP_SIGNMSG:
      init = s->sign_message_init;
      break;
    case EVP_PKEY_OP_VERIFY:
      init = s->verify_init;
      break;
    case EVP_PKEY_OP_VERIFYMSG:
      init = s->verify_message_init;
      break;
    case EVP_PKEY_OP_VERIFYRECOVER:
      init = s->verify_recover_init;
      break;
    default:
      return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  // The method exists but lacks this operation, for example a verify-only method asked to sign.
  // That is reported as -2, while a failed newctx gives 0.
  if (init == nullptr)
    return fail_setup(ctx,
                      TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  const int ret = evp_call_op(s, init, ctx->algctx, provkey, params);
  // A refused init leaves no operation behind: a later call must not run on its state.
  if (ret <= 0) return fail_setup(ctx, ret);
  // Runs only after a successful init, because the cached data needs an operation to be applied
  // to. Its result becomes the result of the set-up.
  return evp_pkey_ctx_use_cached_data(ctx);
}

int legacy_init(EVP_PKEY_CTX* ctx, int operation) {
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  if (pm == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  int (*init)(EVP_PKEY_CTX*) = nullptr;
  // Operation and init are looked up apart: the operation is required, while a method without an
  // init needs no preparation and succeeds at once.
  bool has_op = false;
  switch (operation) {
    case EVP_PKEY_OP_SIGN:
      has_op = pm->sign != nullptr;
      init = pm->sign_init;
      break;
    case EVP_PKEY_OP_VERIFY:
      has_op = pm->verify != nullptr;
      init = pm->verify_init;
      break;
    case EVP_PKEY_OP_VERIFYRECOVER:
      has_op = pm->verify_recover != nullptr;
      init = pm->verify_recover_init;
      break;
    // The message operations have no case of their own and end here: only signing, verifying and
    // recovering exist on the legacy path.
    default:
      return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  if (!has_op) return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  if (init == nullptr) return 1;
  const int ret = tsrl::bridge::call(init, ctx);
  if (ret <= 0) return fail_setup(ctx, ret);
  return evp_pkey_ctx_use_cached_data(ctx);
}

// A given s is used or the set-up fails; only a null s leads to the search by key and, if that
// finds nothing, to the legacy method. params reach provider_init only.
int signature_init(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* s, int operation, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // A context can be set up again, so the state of the previous operation goes before the new
  // operation is recorded.
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = operation;
  EVP_KEYMGMT* tmp_keymgmt = nullptr;
  // Captures the variable by reference, so whatever tmp_keymgmt holds at return is released,
  // including the one stored later from the search.
  auto release = tsrl::scope_exit([&] { EVP_KEYMGMT_free(tmp_keymgmt); });

  if (s != nullptr) {
    if (ctx->pkey == nullptr) return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_KEY_SET));
    // The key management must come from the method's own provider, since that provider has to work
    // on the exported key. Without one, provkey stays null and the set-up ends with 0.
    if (ctx->keymgmt != nullptr)
      tmp_keymgmt =
          evp_keymgmt_fetch_from_prov(s->prov, EVP_KEYMGMT_get0_name(ctx->keymgmt), ctx->propquery);
    void* provkey = nullptr;
    if (tmp_keymgmt != nullptr) {
      // The export may change the pointer it is given, so it gets a copy; the reference to release
      // stays in tmp_keymgmt.
      EVP_KEYMGMT* used = tmp_keymgmt;
      provkey = evp_pkey_export_to_provider(ctx->pkey, ctx->libctx, &used, ctx->propquery);
    }
    // The method's provider cannot hold the key: the operation stays, without state.
    if (provkey == nullptr) return 0;
    // Still needed after a successful export: a provider may hold an RSA key while the given
    // method is for another key type.
    if (!takes_key(s, ctx))
      return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_SIGNATURE_TYPE_AND_KEY_TYPE_INCOMPATIBLE);
    (void)EVP_SIGNATURE_up_ref(s);
    return provider_init(ctx, s, provkey, operation, params);
  }

  (void)ERR_set_mark();
  // The mark set above is settled on each way out: popping to it discards the errors raised since,
  // clearing it keeps them for the caller. A context with no key management goes straight to the
  // legacy method.
  if (ctx->keymgmt == nullptr) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx, operation);
  }
  if (ctx->pkey == nullptr) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_KEY_SET));
  }
  if (evp_pkey_ctx_key_elsewhere(ctx)) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR));
  }
  // The key management names the signature algorithm for its keys, so the caller of a plain init
  // need not give one. No name ends the set-up with 0 and no legacy attempt.
  const char* name = evp_keymgmt_util_query_operation_name(ctx->keymgmt, TSRL_OP_SIGNATURE);
  if (name == nullptr) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  static constexpr EvpOpKind kKind{fetch_any, fetch_prov, free_method, provider_of};
  EvpOpFound found;
  // No method and no exportable key are treated alike: the errors of the search are dropped and
  // the legacy method gets its turn. found is read only after kFound.
  if (evp_pkey_op_search(ctx, kKind, name, &found) != EvpOpSearch::kFound) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx, operation);
  }
  (void)ERR_pop_to_mark();
  // From here the scope guard above releases the key management, while the method's reference
  // moves into the context through provider_init.
  tmp_keymgmt = found.keymgmt;
  return provider_init(ctx, static_cast<EVP_SIGNATURE*>(found.method), found.provkey, operation,
                       params);
}

}  // namespace

// The output checks of a legacy method that asks for them (automatic argument length): a length
// query is answered with the key's size and a buffer below it refused. No value: call the method.
std::optional<int> evp_pkey_legacy_autolen(EVP_PKEY_CTX* ctx, const unsigned char* out,
                                           size_t* outlen) {
  if ((ctx->pmeth->flags & EVP_PKEY_FLAG_AUTOARGLEN) == 0) return std::nullopt;
  // The key's size serves as the upper bound of the output. For a 2048-bit RSA key it is 256
  // bytes: a null out yields 256, and a buffer of 255 is refused before the method runs.
  const int size = EVP_PKEY_get_size(ctx->pkey);
  if (size <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY);
  if (out == nullptr) {
    *outlen = static_cast<size_t>(size);
    return 1;
  }
  if (*outlen < static_cast<size_t>(size)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  return std::nullopt;
}

int evp_pkey_not_supported(int ret) {
  return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
}

namespace {

int not_supported() { return evp_pkey_not_supported(-2); }

}  // namespace

void* evp_signature_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef,
                                   TSRL_PROVIDER* prov) {
  // The first lambda fills these counters entry by entry and the second reads them once the table
  // is through, so both capture them by reference.
  int ctx_fns = 0, init_fns = 0;
  int pairs[4] = {0, 0, 0, 0};
  return rec::from_algorithm<EVP_SIGNATURE>(
      name_id, algodef, prov,
      [&](EVP_SIGNATURE* s, const TSRL_DISPATCH* f) {
        void (*fn)() = f->function;
        switch (f->function_id) {
          case TSRL_FUNC_SIGNATURE_NEWCTX:
            ctx_fns += take(s->newctx, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SIGN_INIT:
            // Init functions are added to init_fns; the operation functions are stored uncounted
            // and compared with their inits afterwards.
            init_fns += take(s->sign_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SIGN:
            take(s->sign, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT:
            init_fns += take(s->sign_message_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE:
            take(s->sign_message_update, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL:
            take(s->sign_message_final, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_INIT:
            init_fns += take(s->verify_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY:
            take(s->verify, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT:
            init_fns += take(s->verify_message_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE:
            take(s->verify_message_update, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL:
            take(s->verify_message_final, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT:
            init_fns += take(s->verify_recover_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_VERIFY_RECOVER:
            take(s->verify_recover, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT:
            init_fns += take(s->digest_sign_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE:
            take(s->digest_sign_update, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL:
            take(s->digest_sign_final, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_SIGN:
            take(s->digest_sign, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT:
            init_fns += take(s->digest_verify_init, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE:
            take(s->digest_verify_update, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL:
            take(s->digest_verify_final, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DIGEST_VERIFY:
            take(s->digest_verify, fn);
            break;
          case TSRL_FUNC_SIGNATURE_FREECTX:
            ctx_fns += take(s->freectx, fn);
            break;
          case TSRL_FUNC_SIGNATURE_DUPCTX:
            take(s->dupctx, fn);
            break;
          case TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS:
            // Each pair has its own counter, so that a getter from one pair cannot make up for a
            // missing list in another.
            pairs[0] += take(s->get_ctx_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS:
            pairs[0] += take(s->gettable_ctx_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS:
            pairs[1] += take(s->set_ctx_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS:
            pairs[1] += take(s->settable_ctx_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS:
            pairs[2] += take(s->get_ctx_md_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS:
            pairs[2] += take(s->gettable_ctx_md_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS:
            pairs[3] += take(s->set_ctx_md_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS:
            pairs[3] += take(s->settable_ctx_md_params, fn);
            break;
          case TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES:
            take(s->query_key_types, fn);
            break;
          // A function number without a case is passed over and does not reject the table.
          default:
            break;
        }
      },
      [&](EVP_SIGNATURE* s) { return consistent(s, ctx_fns, init_fns, pairs); });
}

// Restricted to one provider, where EVP_SIGNATURE_fetch works on a library context; both build
// methods through the same constructor and so under the same count rules.
EVP_SIGNATURE* evp_signature_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                             const char* properties) {
  return static_cast<EVP_SIGNATURE*>(evp_generic_fetch_from_prov(
      prov, TSRL_OP_SIGNATURE, name, properties, evp_signature_from_algorithm,
      rec::up_ref_cb<EVP_SIGNATURE>, rec::free_cb<EVP_SIGNATURE>));
}

int evp_signature_get_number(const EVP_SIGNATURE* sig) { return sig->name_id; }

extern "C" {

EVP_SIGNATURE* EVP_SIGNATURE_fetch(TSRL_LIB_CTX* libctx, const char* algorithm,
                                   const char* properties) {
  return rec::fetch<EVP_SIGNATURE>(libctx, TSRL_OP_SIGNATURE, algorithm, properties,
                                   evp_signature_from_algorithm);
}

int EVP_SIGNATURE_up_ref(EVP_SIGNATURE* s) { return rec::up_ref(s); }
void EVP_SIGNATURE_free(EVP_SIGNATURE* s) { rec::release(s); }
const TSRL_PROVIDER* EVP_SIGNATURE_get0_provider(const EVP_SIGNATURE* s) {
  return rec::provider(s);
}
const char* EVP_SIGNATURE_get0_name(const EVP_SIGNATURE* s) { return rec::name(s); }
const char* EVP_SIGNATURE_get0_description(const EVP_SIGNATURE* s) { return rec::description(s); }
int EVP_SIGNATURE_is_a(const EVP_SIGNATURE* s, const char* name) { return rec::is_a(s, name); }

void EVP_SIGNATURE_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_SIGNATURE*, void*),
                                   void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_SIGNATURE, fn, arg, evp_signature_from_algorithm);
}

int EVP_SIGNATURE_names_do_all(const EVP_SIGNATURE* s, void (*fn)(const char*, void*), void* data) {
  return rec::names_do_all(s, fn, data);
}

const TSRL_PARAM* EVP_SIGNATURE_gettable_ctx_params(const EVP_SIGNATURE* s) {
  return rec::gettable_ctx_params(s);
}
const TSRL_PARAM* EVP_SIGNATURE_settable_ctx_params(const EVP_SIGNATURE* s) {
  return rec::settable_ctx_params(s);
}

int EVP_PKEY_sign_init(EVP_PKEY_CTX* ctx) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_SIGN, nullptr);
}
int EVP_PKEY_sign_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_SIGN, params);
}
// A null algo makes this the same as EVP_PKEY_sign_init_ex: the method is then found through the
// key.
int EVP_PKEY_sign_init_ex2(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* algo, const TSRL_PARAM params[]) {
  return signature_init(ctx, algo, EVP_PKEY_OP_SIGN, params);
}
// Prepares signing of the message itself; the message update and final calls for signing accept
// only this operation.
int EVP_PKEY_sign_message_init(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* algo, const TSRL_PARAM params[]) {
  return signature_init(ctx, algo, EVP_PKEY_OP_SIGNMSG, params);
}
int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_VERIFY, nullptr);
}
int EVP_PKEY_verify_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_VERIFY, params);
}
int EVP_PKEY_verify_init_ex2(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* algo, const TSRL_PARAM params[]) {
  return signature_init(ctx, algo, EVP_PKEY_OP_VERIFY, params);
}
int EVP_PKEY_verify_message_init(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* algo,
                                 const TSRL_PARAM params[]) {
  return signature_init(ctx, algo, EVP_PKEY_OP_VERIFYMSG, params);
}
int EVP_PKEY_verify_recover_init(EVP_PKEY_CTX* ctx) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_VERIFYRECOVER, nullptr);
}
int EVP_PKEY_verify_recover_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return signature_init(ctx, nullptr, EVP_PKEY_OP_VERIFYRECOVER, params);
}
int EVP_PKEY_verify_recover_init_ex2(EVP_PKEY_CTX* ctx, EVP_SIGNATURE* algo,
                                     const TSRL_PARAM params[]) {
  return signature_init(ctx, algo, EVP_PKEY_OP_VERIFYRECOVER, params);
}

// Serves both the plain and the message set-up. Gives -1 for a null argument or an unprepared
// context and -2 when there is no sign function; otherwise the result comes from the length check
// or the method.
int EVP_PKEY_sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                  size_t tbslen) {
  if (ctx == nullptr || siglen == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_SIGN) && !in_op(ctx, EVP_PKEY_OP_SIGNMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  // algctx exists only after a provider set-up, so it decides between the provider's method and
  // the legacy one.
  if (ctx->algctx != nullptr) {
    EVP_SIGNATURE* s = method_of(ctx);
    if (s->sign == nullptr) return not_supported();
    // The buffer size goes in apart from siglen. A null sig is sent with size 0, so the caller
    // need not fill *siglen before asking for the length.
    return evp_call_op(s, s->sign, ctx->algctx, sig, siglen, sig != nullptr ? *siglen : 0, tbs,
                       tbslen);
  }
  if (ctx->pmeth == nullptr || ctx->pmeth->sign == nullptr) return not_supported();
  // A value here is the final answer: 1 for an answered length query, 0 for a refused buffer or
  // key. Without a value the method runs.
  if (const auto r = evp_pkey_legacy_autolen(ctx, sig, siglen)) return *r;
  return tsrl::bridge::call(ctx->pmeth->sign, ctx, sig, siglen, tbs, tbslen);
}

// The signature is input only, so the legacy path has no length query and no automatic length
// check.
int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                    const unsigned char* tbs, size_t tbslen) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_VERIFY) && !in_op(ctx, EVP_PKEY_OP_VERIFYMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  if (ctx->algctx != nullptr) {
    EVP_SIGNATURE* s = method_of(ctx);
    if (s->verify == nullptr) return not_supported();
    return evp_call_op(s, s->verify, ctx->algctx, sig, siglen, tbs, tbslen);
  }
  if (ctx->pmeth == nullptr || ctx->pmeth->verify == nullptr) return not_supported();
  return tsrl::bridge::call(ctx->pmeth->verify, ctx, sig, siglen, tbs, tbslen);
}

// The output is handled as in EVP_PKEY_sign: a null rout goes to the provider with size 0, and a
// legacy method may have its length checked first.
int EVP_PKEY_verify_recover(EVP_PKEY_CTX* ctx, unsigned char* rout, size_t* routlen,
                            const unsigned char* sig, size_t siglen) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_VERIFYRECOVER))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  if (ctx->algctx != nullptr) {
    EVP_SIGNATURE* s = method_of(ctx);
    if (s->verify_recover == nullptr) return not_supported();
    return evp_call_op(s, s->verify_recover, ctx->algctx, rout, routlen,
                       rout != nullptr ? *routlen : 0, sig, siglen);
  }
  if (ctx->pmeth == nullptr || ctx->pmeth->verify_recover == nullptr) return not_supported();
  if (const auto r = evp_pkey_legacy_autolen(ctx, rout, routlen)) return *r;
  return tsrl::bridge::call(ctx->pmeth->verify_recover, ctx, rout, routlen, sig, siglen);
}

// Message signing exists only on the provider path, so there is no legacy branch, and a context
// without a method is reported as not supported.
int EVP_PKEY_sign_message_update(EVP_PKEY_CTX* ctx, const unsigned char* in, size_t inlen) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_SIGNMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  EVP_SIGNATURE* s = method_of(ctx);
  if (s == nullptr || s->sign_message_update == nullptr) return not_supported();
  return evp_call_op(s, s->sign_message_update, ctx->algctx, in, inlen);
}

int EVP_PKEY_sign_message_final(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_SIGNMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  EVP_SIGNATURE* s = method_of(ctx);
  if (s == nullptr || s->sign_message_final == nullptr) return not_supported();
  return evp_call_op(s, s->sign_message_final, ctx->algctx, sig, siglen,
                     sig != nullptr ? *siglen : 0);
}

int EVP_PKEY_verify_message_update(EVP_PKEY_CTX* ctx, const unsigned char* in, size_t inlen) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_VERIFYMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  EVP_SIGNATURE* s = method_of(ctx);
  if (s == nullptr || s->verify_message_update == nullptr) return not_supported();
  return evp_call_op(s, s->verify_message_update, ctx->algctx, in, inlen);
}

// Takes no signature argument: the signature has to be given beforehand, for instance with
// EVP_PKEY_CTX_set_signature.
int EVP_PKEY_verify_message_final(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (!in_op(ctx, EVP_PKEY_OP_VERIFYMSG))
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  EVP_SIGNATURE* s = method_of(ctx);
  if (s == nullptr || s->verify_message_final == nullptr) return not_supported();
  return evp_call_op(s, s->verify_message_final, ctx->algctx);
}

// Sends the signature as a parameter and does not check the operation itself. A null context gives
// 0 here, where the verify calls give -1.
int EVP_PKEY_CTX_set_signature(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("signature", const_cast<unsigned char*>(sig), siglen),
      TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

}  // extern "C"
