// Settings of a public-key context: parameters on the operation in progress, the strict forms
// that accept only advertised keys, numeric and text controls on the legacy method, the cached
// distinguishing identifier, and the MAC-key and identifier setters.
//
// Parameters and controls are carried across the two paths (parameters to a legacy method's
// controls, controls to a provider operation's parameters) by the control translation.
#include <climits>
#include <cstring>

#include "internal/bridge.h"
#include "internal/ctrl_params_translate.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_legacy.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

namespace {

// These numbers are passed as they are to a legacy method's ctrl and to the control translation,
// so they must stay equal to what both expect.
constexpr int kCtrlSetMacKey = 6;
constexpr int kCtrlSetDistId = 15;
constexpr int kCtrlGetDistId = 16;
constexpr int kCtrlGetDistIdLen = 17;

// Tests the class only; op.genctx may still be null, as it is for generation on the legacy path.
bool in_gen(const EVP_PKEY_CTX* ctx) { return (ctx->operation & EVP_PKEY_OP_CLASS_GEN) != 0; }

// A signature, cipher, derive or KEM operation with its method and provider-side context.
bool has_op_state(const EVP_PKEY_CTX* ctx) {
  // Stricter than a class test: both pointers are known to be set, so callers can use the method
  // and algctx without further checks.
  return (ctx->operation & (EVP_PKEY_OP_CLASS_SIG | EVP_PKEY_OP_CLASS_CRYPT |
                            EVP_PKEY_OP_CLASS_DERIVE | EVP_PKEY_OP_CLASS_KEM)) != 0 &&
         ctx->op.method != nullptr && ctx->algctx != nullptr;
}

// Calls fn with the operation method of a context with operation state, as the record of its
// class.
template <typename F>
auto with_op_method(const EVP_PKEY_CTX* ctx, F fn) {
  // KEM is taken when no other class matches, so has_op_state must have passed first.
  const int op = ctx->operation;
  if ((op & EVP_PKEY_OP_CLASS_SIG) != 0) return fn(static_cast<EVP_SIGNATURE*>(ctx->op.method));
  if ((op & EVP_PKEY_OP_CLASS_CRYPT) != 0) return fn(static_cast<EVP_ASYM_CIPHER*>(ctx->op.method));
  if ((op & EVP_PKEY_OP_CLASS_DERIVE) != 0) return fn(static_cast<EVP_KEYEXCH*>(ctx->op.method));
  return fn(static_cast<EVP_KEM*>(ctx->op.method));
}

// Records the error and returns ret in one step. Callers pass -2, the code for a command that is
// not handled here.
int untranslated(int ret) { return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED); }

// Every key of params is in the descriptor list.
bool all_listed(const TSRL_PARAM* params, const TSRL_PARAM* list) {
  // Empty params pass with any list. A null list holds no keys, so a single parameter is then
  // enough to give false.
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    bool found = false;
    for (const TSRL_PARAM* q = list; q != nullptr && q->key != nullptr && !found; ++q)
      found = std::strcmp(p->key, q->key) == 0;
    if (!found) return false;
  }
  return true;
}

}  // namespace

// A result of -2 means that some key is not advertised, and nothing has been set by then. Without
// a key manager there is no list to compare with, so the parameters go straight on.
int evp_pkey_ctx_set_params_strict(EVP_PKEY_CTX* ctx, TSRL_PARAM* params) {
  if (ctx == nullptr || params == nullptr) return 0;
  if (ctx->keymgmt != nullptr && !all_listed(params, EVP_PKEY_CTX_settable_params(ctx))) return -2;
  return EVP_PKEY_CTX_set_params(ctx, params);
}

// Same rule as the strict setter, checked against the gettable list.
int evp_pkey_ctx_get_params_strict(EVP_PKEY_CTX* ctx, TSRL_PARAM* params) {
  if (ctx == nullptr || params == nullptr) return 0;
  if (ctx->keymgmt != nullptr && !all_listed(params, EVP_PKEY_CTX_gettable_params(ctx))) return -2;
  return EVP_PKEY_CTX_get_params(ctx, params);
}

// Keeps an identifier that may arrive before the operation is initialised;
// evp_pkey_ctx_use_cached_data replays it later. A result of -2 means that this is not for the
// cache and the caller should try the normal route, 1 means stored, and 0 or -1 is a real failure.
int evp_pkey_ctx_store_cached_data(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd,
                                   const char* name, const void* data, size_t data_len) {
  const bool cacheable =
      cmd == kCtrlSetDistId ||
      (cmd == -1 && name != nullptr &&
       (std::strcmp(name, "distid") == 0 || std::strcmp(name, "hexdistid") == 0));
  if (!cacheable) return untranslated(-2);
  if (keytype != -1) {
    if (evp_pkey_ctx_state(ctx) == EVP_PKEY_STATE_PROVIDER) {
      if (ctx->keymgmt == nullptr) return untranslated(-2);
      if (!EVP_KEYMGMT_is_a(ctx->keymgmt, evp_pkey_type2name(keytype)))
        return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
    } else {
      if (ctx->pmeth == nullptr) return untranslated(-2);
      // Both ids go through EVP_PKEY_type, so two numbers for the same base type count as equal.
      if (EVP_PKEY_type(ctx->pmeth->pkey_id) != EVP_PKEY_type(keytype))
        return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
    }
  }
  // A context without an operation fails here when optype is given; EVP_PKEY_CTX_set1_id passes -1
  // and so works before the init call.
  if (optype != -1 && (ctx->operation & optype) == 0)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  // The old identifier is dropped only after the checks, so a refused command leaves it alone.
  // dist_id_set stays 0 until everything is stored, so a failed allocation is never replayed as a
  // value.
  TSRL_free(ctx->dist_id);
  TSRL_free(ctx->dist_id_name);
  ctx->dist_id = nullptr;
  ctx->dist_id_name = nullptr;
  ctx->dist_id_set = 0;
  // A stored name marks the text form and a null name the numeric one; the replay uses the same
  // form.
  if (name != nullptr && (ctx->dist_id_name = TSRL_strdup(name)) == nullptr) return 0;
  // Length zero leaves dist_id null but still sets the flag, since an empty identifier differs
  // from none.
  if (data_len != 0) {
    if ((ctx->dist_id = static_cast<unsigned char*>(TSRL_malloc(data_len))) == nullptr) return 0;
    std::memcpy(ctx->dist_id, data, data_len);
  }
  ctx->dist_id_len = static_cast<uint32_t>(data_len);
  ctx->dist_id_set = 1;
  return 1;
}

int evp_pkey_ctx_ctrl_int(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) {
  // A method with digest_custom is let through without an operation. For the others the operation
  // must be set and, unless optype is -1, share a bit with it.
  if (ctx->pmeth == nullptr || ctx->pmeth->digest_custom == nullptr) {
    if (ctx->operation == EVP_PKEY_OP_UNDEFINED)
      return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_NO_OPERATION_SET);
    if (optype != -1 && (ctx->operation & optype) == 0)
      return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  }
  if (evp_pkey_ctx_state(ctx) == EVP_PKEY_STATE_PROVIDER)
    return evp_pkey_ctx_ctrl_to_param(ctx, keytype, optype, cmd, p1, p2);
  if (ctx->pmeth == nullptr || ctx->pmeth->ctrl == nullptr) return untranslated(-2);
  // The ids are compared directly here, without the EVP_PKEY_type step the cache uses.
  if (keytype != -1 && keytype != ctx->pmeth->pkey_id) return -1;
  const int ret = tsrl::bridge::call(ctx->pmeth->ctrl, ctx, cmd, p1, p2);
  return ret == -2 ? untranslated(-2) : ret;
}

int evp_pkey_ctx_ctrl_str_int(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  if (ctx == nullptr) return untranslated(-2);
  if (evp_pkey_ctx_state(ctx) == EVP_PKEY_STATE_PROVIDER)
    return evp_pkey_ctx_ctrl_str_to_param(ctx, name, value);
  if (ctx->pmeth == nullptr || ctx->pmeth->ctrl_str == nullptr) return untranslated(-2);
  // A digest name becomes a numeric control: "digest" with "SHA256" goes through EVP_PKEY_CTX_md,
  // which looks the digest up, then EVP_PKEY_CTX_ctrl and evp_pkey_ctx_ctrl_int to the method's
  // ctrl.
  if (std::strcmp(name, "digest") == 0)
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_CLASS_SIG | EVP_PKEY_OP_CLASS_CRYPT, 1, value);
  return tsrl::bridge::call(ctx->pmeth->ctrl_str, ctx, name, value);
}

int evp_pkey_ctx_use_cached_data(EVP_PKEY_CTX* ctx) {
  // Nothing cached counts as success, so a caller can run this unconditionally.
  if (!ctx->dist_id_set) return 1;
  // The cast to text holds because EVP_PKEY_CTX_ctrl_str stored the terminator with the value.
  if (ctx->dist_id_name != nullptr)
    return evp_pkey_ctx_ctrl_str_int(ctx, ctx->dist_id_name,
                                     reinterpret_cast<const char*>(ctx->dist_id));
  // The current operation is passed as optype, so the class check accepts it.
  return evp_pkey_ctx_ctrl_int(ctx, -1, ctx->operation, kCtrlSetDistId,
                               static_cast<int>(ctx->dist_id_len), ctx->dist_id);
}

extern "C" {

// On the provider path, 0 also means that the implementation has no setter. A legacy context has
// its parameters translated into controls.
int EVP_PKEY_CTX_set_params(EVP_PKEY_CTX* ctx, const TSRL_PARAM* params) {
  if (evp_pkey_ctx_state(ctx) == EVP_PKEY_STATE_PROVIDER) {
    if (in_gen(ctx)) {
      if (ctx->keymgmt->gen_set_params != nullptr)
        return evp_keymgmt_gen_set_params(ctx->keymgmt, ctx->op.genctx, params);
      return 0;
    }
    if (!has_op_state(ctx)) return 0;
    return with_op_method(ctx, [&](auto* m) {
      return m->set_ctx_params != nullptr ? evp_call_op(m, m->set_ctx_params, ctx->algctx, params)
                                          : 0;
    });
  }
  return evp_pkey_ctx_set_params_via_ctrl(ctx, params);
}

int EVP_PKEY_CTX_get_params(EVP_PKEY_CTX* ctx, TSRL_PARAM* params) {
  if (evp_pkey_ctx_state(ctx) == EVP_PKEY_STATE_PROVIDER) {
    // Generation is handled first because its state is in op.genctx, which has_op_state does not
    // cover.
    if (in_gen(ctx)) {
      if (ctx->keymgmt->gen_get_params != nullptr)
        return evp_keymgmt_gen_get_params(ctx->keymgmt, ctx->op.genctx, params);
      return 0;
    }
    if (!has_op_state(ctx)) return 0;
    return with_op_method(ctx, [&](auto* m) {
      return m->get_ctx_params != nullptr ? evp_call_op(m, m->get_ctx_params, ctx->algctx, params)
                                          : 0;
    });
  }
  return evp_pkey_ctx_get_params_via_ctrl(ctx, params);
}

// A generation context whose manager offers no list falls through to has_op_state, which is false
// for it, and gives null. The strict getter then refuses every key.
const TSRL_PARAM* EVP_PKEY_CTX_gettable_params(const EVP_PKEY_CTX* ctx) {
  if (in_gen(ctx) && ctx->keymgmt != nullptr && ctx->keymgmt->gen_gettable_params != nullptr)
    return tsrl::bridge::call(ctx->keymgmt->gen_gettable_params, ctx->op.genctx,
                              tsrl_provider_ctx(ctx->keymgmt->prov));
  if (!has_op_state(ctx)) return nullptr;
  return with_op_method(ctx, [&](auto* m) -> const TSRL_PARAM* {
    if (m->gettable_ctx_params == nullptr) return nullptr;
    return evp_call_op(m, m->gettable_ctx_params, ctx->algctx, tsrl_provider_ctx(m->prov));
  });
}

const TSRL_PARAM* EVP_PKEY_CTX_settable_params(const EVP_PKEY_CTX* ctx) {
  if (in_gen(ctx) && ctx->keymgmt != nullptr && ctx->keymgmt->gen_settable_params != nullptr)
    return tsrl::bridge::call(ctx->keymgmt->gen_settable_params, ctx->op.genctx,
                              tsrl_provider_ctx(ctx->keymgmt->prov));
  if (!has_op_state(ctx)) return nullptr;
  return with_op_method(ctx, [&](auto* m) -> const TSRL_PARAM* {
    if (m->settable_ctx_params == nullptr) return nullptr;
    return evp_call_op(m, m->settable_ctx_params, ctx->algctx, tsrl_provider_ctx(m->prov));
  });
}

// The cache is tried first and the control is carried out second. The error mark lets the cache's
// -2 be forgotten, since it only means that the command goes the normal way.
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) {
  if (ctx == nullptr) return untranslated(-2);
  (void)ERR_set_mark();
  // A negative p1 is stored as length 0 instead of turning into a huge size_t.
  const int r = evp_pkey_ctx_store_cached_data(ctx, keytype, optype, cmd, nullptr, p2,
                                               p1 > 0 ? static_cast<size_t>(p1) : 0);
  if (r == -2) {
    (void)ERR_pop_to_mark();
  } else {
    (void)ERR_clear_last_mark();
    // With no operation yet, a stored identifier is all that can be done and the call succeeds.
    // With one in progress the identifier is also applied at once.
    if (r <= 0 || ctx->operation == EVP_PKEY_OP_UNDEFINED) return r;
  }
  return evp_pkey_ctx_ctrl_int(ctx, keytype, optype, cmd, p1, p2);
}

// The command receives the address of the local parameter, which is valid only during the call.
int EVP_PKEY_CTX_ctrl_uint64(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, uint64_t value) {
  return EVP_PKEY_CTX_ctrl(ctx, keytype, optype, cmd, 0, &value);
}

// Follows the same cache-then-apply route as EVP_PKEY_CTX_ctrl. For "distid" with "abc", four
// bytes are cached: the three letters and the terminator.
int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  if (ctx == nullptr) return untranslated(-2);
  (void)ERR_set_mark();
  // The identifier is kept as the text given, terminator included.
  const int r =
      evp_pkey_ctx_store_cached_data(ctx, -1, -1, -1, name, value, std::strlen(value) + 1);
  if (r == -2) {
    (void)ERR_pop_to_mark();
  } else {
    (void)ERR_clear_last_mark();
    if (r <= 0 || ctx->operation == EVP_PKEY_OP_UNDEFINED) return r;
  }
  return evp_pkey_ctx_ctrl_str_int(ctx, name, value);
}

int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md) {
  const EVP_MD* m = md != nullptr ? evp_get_digestbyname_ex(ctx->libctx, md) : nullptr;
  // A null name and an unknown one end alike, with 0 and an invalid-digest error.
  if (m == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_DIGEST);
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD*>(m));
}

// The text goes to the legacy method without its terminator: "abc" is passed with length 3. The
// method must have a ctrl callback.
int EVP_PKEY_CTX_str2ctrl(EVP_PKEY_CTX* ctx, int cmd, const char* str) {
  const size_t len = std::strlen(str);
  // The control takes an int length, so a longer string is refused before the cast could cut it.
  if (len > INT_MAX) return -1;
  return tsrl::bridge::call(ctx->pmeth->ctrl, ctx, cmd, static_cast<int>(len),
                            static_cast<void*>(const_cast<char*>(str)));
}

// The text is decoded first, so "0aff" reaches the method as two bytes. A result of 0 can mean
// that decoding failed.
int EVP_PKEY_CTX_hex2ctrl(EVP_PKEY_CTX* ctx, int cmd, const char* hex) {
  long len = 0;
  unsigned char* bin = TESSREL_hexstr2buf(hex, &len);
  if (bin == nullptr) return 0;
  int rv = -1;
  if (len <= INT_MAX)
    rv = tsrl::bridge::call(ctx->pmeth->ctrl, ctx, cmd, static_cast<int>(len),
                            static_cast<void*>(bin));
  // The buffer is gone after the call, so a ctrl that keeps the bytes needs its own copy.
  TSRL_free(bin);
  return rv;
}

// Works only between the generation init and the generation itself. A null genctx means the legacy
// path, where the key travels as a control; otherwise it becomes the "priv" parameter.
int EVP_PKEY_CTX_set_mac_key(EVP_PKEY_CTX* ctx, const unsigned char* key, int keylen) {
  if (ctx == nullptr || !in_gen(ctx)) return untranslated(-2);
  if (ctx->op.genctx == nullptr)
    return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_KEYGEN, kCtrlSetMacKey, keylen,
                             const_cast<unsigned char*>(key));
  // Tested before the cast below, which would turn -1 into the largest size_t.
  if (keylen < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_LENGTH);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("priv", const_cast<unsigned char*>(key),
                                                           static_cast<size_t>(keylen)),
                         TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

// This command is cacheable, so the identifier may be set before the operation is initialised.
int EVP_PKEY_CTX_set1_id(EVP_PKEY_CTX* ctx, const void* id, int len) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, kCtrlSetDistId, len, const_cast<void*>(id));
}

// The buffer's size is not passed along, so the caller first asks EVP_PKEY_CTX_get1_id_len and
// provides enough room.
int EVP_PKEY_CTX_get1_id(EVP_PKEY_CTX* ctx, void* id) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, kCtrlGetDistId, 0, id);
}

int EVP_PKEY_CTX_get1_id_len(EVP_PKEY_CTX* ctx, size_t* id_len) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, kCtrlGetDistIdLen, 0, id_len);
}

// Runs a whole key generation on a temporary context, with the given bytes as the key. The caller
// owns the result.
EVP_PKEY* EVP_PKEY_new_mac_key(int type, ENGINE* e, const unsigned char* key, int keylen) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, e);
  if (ctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  // The order matters: EVP_PKEY_CTX_set_mac_key refuses a context that has no generation
  // operation. If any step fails, pk is what tells the caller, so the generation's own result is
  // dropped.
  if (EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_mac_key(ctx, key, keylen) > 0)
    (void)EVP_PKEY_keygen(ctx, &pk);
  EVP_PKEY_CTX_free(ctx);
  return pk;
}

}  // extern "C"
