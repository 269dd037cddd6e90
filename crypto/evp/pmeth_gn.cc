// Key and parameter generation on a public-key context, the progress callback both paths report
// through, key import from parameters, and the export of a key's parts as parameters.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "tessrel/params.h"

namespace {

// Starts either kind of generation and returns a positive value on success. With a key management
// that can generate, op.genctx is set and EVP_PKEY_generate later takes the provider path;
// otherwise it stays unset and the legacy method is used.
int gen_init(EVP_PKEY_CTX* ctx, int operation) {
  if (ctx == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  evp_pkey_ctx_free_old_ops(ctx);
  // Set before any init runs, so that a method's init already sees which operation it serves.
  ctx->operation = operation;
  // After a failure the context is back to undefined, so a later EVP_PKEY_keygen or
  // EVP_PKEY_paramgen is refused rather than run half prepared.
  auto fail = [ctx](int ret) {
    evp_pkey_ctx_free_old_ops(ctx);
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return ret;
  };
  if (ctx->keymgmt != nullptr && ctx->keymgmt->gen_init != nullptr) {
    const int selection = operation == EVP_PKEY_OP_PARAMGEN ? EVP_SEL_ALL_PARAMS : EVP_SEL_KEYPAIR;
    ctx->op.genctx = evp_keymgmt_gen_init(ctx->keymgmt, selection, nullptr);
    if (ctx->op.genctx == nullptr) {
      ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      return fail(0);
    }
    return 1;
  }
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  const bool paramgen = operation == EVP_PKEY_OP_PARAMGEN;
  // The generator must exist, while its init is optional: a missing init counts as success below.
  // Refusing here lets EVP_PKEY_generate call the generator without testing it again.
  if (pm == nullptr || (paramgen ? pm->paramgen : pm->keygen) == nullptr) {
    ERR_raise(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return fail(-2);
  }
  int (*init)(EVP_PKEY_CTX*) = paramgen ? pm->paramgen_init : pm->keygen_init;
  const int ret = init != nullptr ? tsrl::bridge::call(init, ctx) : 1;
  return ret > 0 ? ret : fail(ret);
}

// The key type name and the key management are both required, as import has no legacy path. Any
// earlier operation's state is released first.
int fromdata_init(EVP_PKEY_CTX* ctx, int operation) {
  if (ctx != nullptr && ctx->keytype != nullptr) {
    evp_pkey_ctx_free_old_ops(ctx);
    if (ctx->keymgmt != nullptr) {
      ctx->operation = operation;
      return 1;
    }
  }
  if (ctx != nullptr) ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
}

// Hands a copy of the exported array to the caller of EVP_PKEY_todata.
int todata_cb(const TSRL_PARAM params[], void* arg) {
  auto** out = static_cast<TSRL_PARAM**>(arg);
  *out = TSRL_PARAM_dup(params);
  // A failed copy returns 0, which tells the exporter that the callback failed.
  return *out != nullptr;
}

}  // namespace

// Stores a provider's progress report in keygen_info, where the user's callback reads it through
// EVP_PKEY_CTX_get_keygen_info: index 0 for "potential", index 1 for "iteration". keygen_info must
// have room for two ints by then. The callback's own result goes back to the generator.
int tsrl_callback_to_pkey_gencb(const TSRL_PARAM params[], void* arg) {
  auto* ctx = static_cast<EVP_PKEY_CTX*>(arg);
  // With no callback set, 1 lets generation go on.
  if (ctx->pkey_gencb == nullptr) return 1;
  int potential = 0, iteration = 0;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "potential");
  if (p == nullptr || !TSRL_PARAM_get_int(p, &potential)) return 0;
  p = TSRL_PARAM_locate_const(params, "iteration");
  if (p == nullptr || !TSRL_PARAM_get_int(p, &iteration)) return 0;
  ctx->keygen_info[0] = potential;
  ctx->keygen_info[1] = iteration;
  return tsrl::bridge::call(ctx->pkey_gencb, ctx);
}

extern "C" {

int EVP_PKEY_paramgen_init(EVP_PKEY_CTX* ctx) { return gen_init(ctx, EVP_PKEY_OP_PARAMGEN); }
int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) { return gen_init(ctx, EVP_PKEY_OP_KEYGEN); }

// Fills *ppkey, making a key when it is null. On failure only a key made here is freed and nulled;
// one the caller passed in stays the caller's.
int EVP_PKEY_generate(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey) {
  if (ppkey == nullptr) return -1;
  if (ctx == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  // The mask covers both kinds of generation; EVP_PKEY_paramgen and EVP_PKEY_keygen demand their
  // exact operation before they come here.
  if ((ctx->operation & EVP_PKEY_OP_CLASS_GEN) == 0)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  bool created = false;
  if (*ppkey == nullptr) {
    if ((*ppkey = EVP_PKEY_new()) == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_EVP_LIB);
    created = true;
  }
  int ret;
  if (ctx->op.genctx != nullptr) {
    // The progress numbers live on this stack frame, so keygen_info may point at them only while
    // the generation runs.
    int info[2] = {0, 0};
    ctx->keygen_info = info;
    ctx->keygen_info_count = 2;
    ret = 1;
    // A key already on the context serves as the template for the new one, so it must first be
    // available in a form the key management can use.
    if (ctx->pkey != nullptr) {
      EVP_KEYMGMT* km = ctx->keymgmt;
      void* templ = evp_pkey_export_to_provider(ctx->pkey, ctx->libctx, &km, ctx->propquery);
      if (km == nullptr) {
        ERR_raise(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
        ret = -2;
      } else if (!evp_keymgmt_gen_set_template(ctx->keymgmt, ctx->op.genctx, templ)) {
        ret = 0;
      }
    }
    if (ret == 1)
      ret = evp_keymgmt_util_gen(*ppkey, ctx->keymgmt, ctx->op.genctx, &tsrl_callback_to_pkey_gencb,
                                 ctx) != nullptr
                ? 1
                : 0;
    // The array is about to go out of scope. The count stays 2, but the getter tests for null and
    // then answers 0.
    ctx->keygen_info = nullptr;
    if (ret == 1) evp_pkey_free_legacy(*ppkey);
    (*ppkey)->type = ctx->legacy_keytype;
  } else if (ctx->pkey != nullptr && evp_pkey_is_provided(ctx->pkey)) {
    // The legacy generator cannot read parameters held by a provider.
    ret = TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INACCESSIBLE_DOMAIN_PARAMETERS);
  } else {
    const EVP_PKEY_METHOD* pm = ctx->pmeth;
    ret = ctx->operation == EVP_PKEY_OP_PARAMGEN ? tsrl::bridge::call(pm->paramgen, ctx, *ppkey)
                                                 : tsrl::bridge::call(pm->keygen, ctx, *ppkey);
  }
  if (ret <= 0 && created) {
    EVP_PKEY_free(*ppkey);
    *ppkey = nullptr;
  }
  return ret;
}

int EVP_PKEY_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey) {
  if (ctx == nullptr || ctx->operation != EVP_PKEY_OP_PARAMGEN)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  return EVP_PKEY_generate(ctx, ppkey);
}

int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey) {
  if (ctx == nullptr || ctx->operation != EVP_PKEY_OP_KEYGEN)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  return EVP_PKEY_generate(ctx, ppkey);
}

void EVP_PKEY_CTX_set_cb(EVP_PKEY_CTX* ctx, EVP_PKEY_gen_cb* cb) { ctx->pkey_gencb = cb; }
EVP_PKEY_gen_cb* EVP_PKEY_CTX_get_cb(EVP_PKEY_CTX* ctx) { return ctx->pkey_gencb; }

// The array is stored, not copied, so it must stay alive while the context may use it.
void EVP_PKEY_CTX_set0_keygen_info(EVP_PKEY_CTX* ctx, int* dat, int datlen) {
  ctx->keygen_info = dat;
  ctx->keygen_info_count = datlen;
}

// Index -1 asks for the count. With a count of 2, indices 0 and 1 give values and 2 gives 0, which
// cannot be told from a stored 0.
int EVP_PKEY_CTX_get_keygen_info(EVP_PKEY_CTX* ctx, int idx) {
  if (idx == -1) return ctx->keygen_info_count;
  if (idx < 0 || idx >= ctx->keygen_info_count || ctx->keygen_info == nullptr) return 0;
  return ctx->keygen_info[idx];
}

int EVP_PKEY_fromdata_init(EVP_PKEY_CTX* ctx) { return fromdata_init(ctx, EVP_PKEY_OP_FROMDATA); }

int EVP_PKEY_fromdata(EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection, TSRL_PARAM params[]) {
  if (ctx == nullptr || (ctx->operation & EVP_PKEY_OP_FROMDATA) == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  if (ppkey == nullptr) return -1;
  bool created = false;
  if (*ppkey == nullptr) {
    if ((*ppkey = EVP_PKEY_new()) == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_EVP_LIB);
    created = true;
  }
  // On failure a key passed in by the caller is not freed; only one created above is.
  if (evp_keymgmt_util_fromdata(*ppkey, ctx->keymgmt, selection, params) != nullptr) return 1;
  if (created) {
    EVP_PKEY_free(*ppkey);
    *ppkey = nullptr;
  }
  return 0;
}

// Asking for the list goes through the same init, so it ends any operation under way;
// EVP_PKEY_fromdata_init must be called again before an import.
const TSRL_PARAM* EVP_PKEY_fromdata_settable(EVP_PKEY_CTX* ctx, int selection) {
  if (fromdata_init(ctx, EVP_PKEY_OP_UNDEFINED) != 1) return nullptr;
  return evp_keymgmt_import_types(ctx->keymgmt, selection);
}

int EVP_PKEY_export(const EVP_PKEY* pkey, int selection, TSRL_CALLBACK* export_cb,
                    void* export_cbarg) {
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (evp_pkey_is_legacy(pkey)) {
    // The method hands the parts over whatever the selection.
    const EVP_PKEY_ASN1_METHOD* ameth = pkey->asn1_method;
    if (ameth == nullptr || ameth->export_to == nullptr) return 0;
    // The method's callback carries a single pointer, so the user's callback and its argument
    // travel together in this record. It lives until export_to returns.
    struct Forward {
      TSRL_CALLBACK* cb;
      void* arg;
    } fwd{export_cb, export_cbarg};
    return tsrl::bridge::call(
        ameth->export_to, pkey, static_cast<void*>(&fwd),
        +[](void* rec, int, const TSRL_PARAM params[]) {
          auto* f = static_cast<Forward*>(rec);
          return tsrl::bridge::call(f->cb, params, f->arg);
        },
        static_cast<TSRL_LIB_CTX*>(nullptr), static_cast<const char*>(nullptr));
  }
  return evp_keymgmt_util_export(pkey, selection, export_cb, export_cbarg);
}

// A copy that cannot be made fails the call: a success always delivers the array.
int EVP_PKEY_todata(const EVP_PKEY* pkey, int selection, TSRL_PARAM** params) {
  if (params == nullptr) return 0;
  *params = nullptr;
  // The null set above remains if the export fails before todata_cb runs, so the caller never sees
  // a stale pointer.
  return EVP_PKEY_export(pkey, selection, &todata_cb, params);
}

}  // extern "C"
