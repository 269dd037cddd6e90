// The public-key operation context: creation on the provider or the legacy path, duplication,
// the release of the operation state and of the context, and the simple accessors.
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/bn.h"
#include "tessrel/engine.h"
#include "tessrel/objects.h"

namespace {

// cls may combine several classes; sharing one bit with op is enough for a match.
bool in_class(int op, int cls) { return (op & cls) != 0; }

// The contexts whose operation state is an operation method and its provider-side context.
bool has_operation_method(const EVP_PKEY_CTX* ctx) {
  // Generation is left out because it keeps op.genctx instead of a method, so op.method must not
  // be read for such a context.
  return in_class(ctx->operation, EVP_PKEY_OP_CLASS_SIG | EVP_PKEY_OP_CLASS_CRYPT |
                                      EVP_PKEY_OP_CLASS_DERIVE | EVP_PKEY_OP_CLASS_KEM);
}

// Calls fn with the context's operation method as the record of its class.
template <typename F>
auto with_method(const EVP_PKEY_CTX* ctx, F fn) {
  // op.method carries no record type of its own, so the class bit picks the cast. A generic lambda
  // passed here has to compile for all four records and return the same type for each.
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_SIG))
    return fn(static_cast<EVP_SIGNATURE*>(ctx->op.method));
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_CRYPT))
    return fn(static_cast<EVP_ASYM_CIPHER*>(ctx->op.method));
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_DERIVE))
    return fn(static_cast<EVP_KEYEXCH*>(ctx->op.method));
  // The KEM cast is made without a test, so a caller first checks has_operation_method.
  return fn(static_cast<EVP_KEM*>(ctx->op.method));
}

// These overloads give the generic lambdas one name for four record types. A further class would
// need its pair here, a branch in with_method and a bit in has_operation_method.
void release_method(EVP_SIGNATURE* m) { EVP_SIGNATURE_free(m); }
void release_method(EVP_ASYM_CIPHER* m) { EVP_ASYM_CIPHER_free(m); }
void release_method(EVP_KEYEXCH* m) { EVP_KEYEXCH_free(m); }
void release_method(EVP_KEM* m) { EVP_KEM_free(m); }
int up_ref_method(EVP_SIGNATURE* m) { return EVP_SIGNATURE_up_ref(m); }
int up_ref_method(EVP_ASYM_CIPHER* m) { return EVP_ASYM_CIPHER_up_ref(m); }
int up_ref_method(EVP_KEYEXCH* m) { return EVP_KEYEXCH_up_ref(m); }
int up_ref_method(EVP_KEM* m) { return EVP_KEM_up_ref(m); }

// Copies the operation state of src into dst: the method with a reference of its own and a
// copy of the provider-side context. False when the method cannot copy it.
bool dup_operation(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  return with_method(src, [&](auto* m) {
    if (m != nullptr) {
      // The reference comes before the store, so on failure dst->op.method is still null and
      // freeing dst releases nothing it does not own.
      if (!up_ref_method(m)) return false;
      dst->op.method = m;
    }
    if (src->algctx == nullptr) return true;
    if (m == nullptr || m->dupctx == nullptr ||
        (dst->algctx = evp_call_op(m, m->dupctx, src->algctx)) == nullptr) {
      // Reference and pointer go together: the caller frees dst after a failure, and a pointer
      // left behind would make evp_pkey_ctx_free_old_ops release the method twice.
      release_method(m);
      dst->op.method = nullptr;
      return false;
    }
    return true;
  });
}

// The public constructors all end here. An id of -1 means that no number was given. A legacy
// method is looked for first, a key manager second, and the context is allocated only once one of
// them is found.
EVP_PKEY_CTX* int_ctx_new(TSRL_LIB_CTX* libctx, EVP_PKEY* pkey, ENGINE* e, const char* keytype,
                          const char* propquery, int id) {
  if (id == -1) {
    if (pkey != nullptr && pkey->keymgmt == nullptr) {
      id = pkey->type;
    } else {
      // The name of the key's own manager replaces any keytype passed in.
      if (pkey != nullptr) keytype = EVP_KEYMGMT_get0_name(pkey->keymgmt);
      if (keytype != nullptr) {
        id = evp_pkey_name2type(keytype);
        // A name without a legacy number is still a valid request, since the fetch below needs
        // only the name.
        if (id == EVP_PKEY_NONE) id = -1;
      }
    }
  }
  const EVP_PKEY_METHOD* pmeth = nullptr;
  bool app_pmeth = false;
  if (id == -1) {
    // Engines look methods up by number, so an engine cannot serve a bare name.
    if (e != nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  } else {
    // An explicit engine clears the name, which rules out the key manager fetch below. A foreign
    // key leaves keytype as it stands; otherwise the name is derived from the id.
    if (e != nullptr)
      keytype = nullptr;
    else if (pkey == nullptr || !pkey->foreign)
      keytype = OBJ_nid2sn(id);
    if (e == nullptr && pkey != nullptr)
      e = pkey->op_engine != nullptr ? pkey->op_engine : pkey->engine;
    if (e != nullptr) {
      // The context owns one engine reference, dropped by ENGINE_finish in EVP_PKEY_CTX_free.
      // ENGINE_get_pkey_meth_engine already returns such a reference, so its result is not
      // initialised again.
      if (!ENGINE_init(e)) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_ENGINE_LIB);
    } else {
      e = ENGINE_get_pkey_meth_engine(id);
    }
    if (e != nullptr) {
      pmeth = ENGINE_get_pkey_meth(e, id);
    } else if (pkey != nullptr && pkey->foreign) {
      // Only a foreign key may fall back on a built-in method here. Other keys see just the
      // application's records, and without one they go on to the key manager.
      pmeth = EVP_PKEY_meth_find(id);
    } else {
      app_pmeth = (pmeth = evp_pkey_meth_find_added(id)) != nullptr;
    }
  }
  EVP_KEYMGMT* keymgmt = nullptr;
  if (e == nullptr && !app_pmeth && keytype != nullptr) {
    if (pkey != nullptr && pkey->keymgmt != nullptr) {
      // The manager that already holds the key is reused, with a reference for the context,
      // instead of fetching another by name.
      if (!EVP_KEYMGMT_up_ref(pkey->keymgmt))
        return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      keymgmt = pkey->keymgmt;
    } else if ((keymgmt = EVP_KEYMGMT_fetch(libctx, keytype, propquery)) == nullptr) {
      return nullptr;
    }
    // A nonzero legacy number fills in a missing id, and two known numbers must agree: an id of 6
    // against a manager reporting 28 is refused.
    if (const int legacy = evp_keymgmt_get_legacy_alg(keymgmt); legacy != 0) {
      if (id == -1) {
        id = legacy;
      } else if (id != legacy) {
        EVP_KEYMGMT_free(keymgmt);
        return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
      }
    }
  }
  if (pmeth == nullptr && keymgmt == nullptr) {
    ENGINE_finish(e);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  }
  // Zeroed memory is required, since EVP_PKEY_CTX_free also reads fields that are not set here,
  // such as peerkey, dist_id and rsa_pubexp.
  auto* ctx = static_cast<EVP_PKEY_CTX*>(TSRL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ctx != nullptr && propquery != nullptr &&
      (ctx->propquery = TSRL_strdup(propquery)) == nullptr) {
    TSRL_free(ctx);
    ctx = nullptr;
  }
  if (ctx == nullptr) {
    EVP_KEYMGMT_free(keymgmt);
    ENGINE_finish(e);
    return nullptr;
  }
  // libctx and keytype are borrowed pointers that EVP_PKEY_CTX_free does not release; propquery is
  // the context's own copy.
  ctx->libctx = libctx;
  ctx->keytype = keytype;
  ctx->keymgmt = keymgmt;
  ctx->legacy_keytype = id;
  ctx->engine = e;
  ctx->pmeth = pmeth;
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  ctx->pkey = pkey;
  if (pkey != nullptr) (void)EVP_PKEY_up_ref(pkey);
  // init runs last so that it sees the key, the engine and the id in place.
  if (pmeth != nullptr && pmeth->init != nullptr && tsrl::bridge::call(pmeth->init, ctx) <= 0) {
    ctx->pmeth = nullptr;  // its clean-up is not to run on a context its init refused
    EVP_PKEY_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// ctx->operation decides how op is read, so it must still name the old operation when this runs.
// Setting a new one first would release the wrong member. The value itself is not reset here.
void evp_pkey_ctx_free_old_ops(EVP_PKEY_CTX* ctx) {
  evp_pkey_ctx_clear_kdf_info(ctx);
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_GEN)) {
    if (ctx->op.genctx != nullptr && ctx->keymgmt != nullptr)
      evp_keymgmt_gen_cleanup(ctx->keymgmt, ctx->op.genctx);
    ctx->op.genctx = nullptr;
  } else if (has_operation_method(ctx)) {
    with_method(ctx, [&](auto* m) {
      // The provider-side context goes first because freectx is read from the method, whose last
      // reference may be the one dropped next.
      if (m != nullptr && ctx->algctx != nullptr) evp_call_op(m, m->freectx, ctx->algctx);
      release_method(m);
    });
    ctx->op.method = nullptr;
    ctx->algctx = nullptr;
  }
}

// Class bits alone are not enough for the provider answer: a signature operation with a null
// algctx counts as legacy. The parameter and control functions choose their path by this result.
int evp_pkey_ctx_state(const EVP_PKEY_CTX* ctx) {
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) return EVP_PKEY_STATE_UNKNOWN;
  if (has_operation_method(ctx) && ctx->algctx != nullptr) return EVP_PKEY_STATE_PROVIDER;
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_GEN) && ctx->op.genctx != nullptr)
    return EVP_PKEY_STATE_PROVIDER;
  return EVP_PKEY_STATE_LEGACY;
}

extern "C" {

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* e) {
  return int_ctx_new(nullptr, pkey, e, nullptr, nullptr, -1);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* e) {
  return int_ctx_new(nullptr, nullptr, e, nullptr, nullptr, id);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(TSRL_LIB_CTX* libctx, const char* name,
                                         const char* propquery) {
  return int_ctx_new(libctx, nullptr, nullptr, name, propquery, -1);
}

// No engine can be passed here, but one attached to the key may still be chosen.
EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_pkey(TSRL_LIB_CTX* libctx, EVP_PKEY* pkey,
                                         const char* propquery) {
  return int_ctx_new(libctx, pkey, nullptr, nullptr, propquery, -1);
}

// The method's clean-up runs while the key, the engine and the operation state are still there.
// The key manager has to outlast evp_pkey_ctx_free_old_ops, which uses it to clean up a generation
// context.
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr) return;
  if (ctx->pmeth != nullptr && ctx->pmeth->cleanup != nullptr)
    tsrl::bridge::call(ctx->pmeth->cleanup, ctx);
  evp_pkey_ctx_free_old_ops(ctx);
  TSRL_free(ctx->dist_id);
  TSRL_free(ctx->dist_id_name);
  EVP_KEYMGMT_free(ctx->keymgmt);
  TSRL_free(ctx->propquery);
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peerkey);
  ENGINE_finish(ctx->engine);
  BN_free(ctx->rsa_pubexp);
  TSRL_free(ctx);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_dup(const EVP_PKEY_CTX* src) {
  if (src->engine != nullptr && !ENGINE_init(src->engine))
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_ENGINE_LIB);
  auto* dst = static_cast<EVP_PKEY_CTX*>(TSRL_zalloc(sizeof(EVP_PKEY_CTX)));
  // Until dst->engine is set, the new engine reference must be released directly; from then on
  // freeing dst does it. The flag keeps fail from doing both or neither.
  bool engine_held = false;
  auto fail = [&]() -> EVP_PKEY_CTX* {
    if (dst != nullptr) {
      // The method's cleanup must not run on a copy that its copy callback refused or never saw.
      dst->pmeth = nullptr;
      EVP_PKEY_CTX_free(dst);
    }
    if (!engine_held) ENGINE_finish(src->engine);
    return nullptr;
  };
  if (dst == nullptr) return fail();
  dst->pkey = src->pkey;
  if (dst->pkey != nullptr) (void)EVP_PKEY_up_ref(dst->pkey);
  // Set before any operation state is copied, so that a failure later on reads op as the right
  // member when dst is freed.
  dst->operation = src->operation;
  dst->libctx = src->libctx;
  dst->keytype = src->keytype;
  if (src->propquery != nullptr && (dst->propquery = TSRL_strdup(src->propquery)) == nullptr)
    return fail();
  dst->legacy_keytype = src->legacy_keytype;
  if (src->keymgmt != nullptr) {
    if (!EVP_KEYMGMT_up_ref(src->keymgmt)) return fail();
    dst->keymgmt = src->keymgmt;
  }
  // A provider generation context cannot be copied.
  if (in_class(src->operation, EVP_PKEY_OP_CLASS_GEN)) return fail();
  if (src->kdf_info != nullptr) {
    if ((dst->kdf_info = static_cast<unsigned char*>(TSRL_malloc(src->kdf_info_len))) == nullptr)
      return fail();
    std::memcpy(dst->kdf_info, src->kdf_info, src->kdf_info_len);
    dst->kdf_info_len = src->kdf_info_len;
  }
  if (has_operation_method(src)) {
    if (!dup_operation(dst, src)) return fail();
    // A provider operation is all the copy needs: the legacy fields stay unset.
    if (src->algctx != nullptr) return dst;
  }
  dst->pmeth = src->pmeth;
  dst->engine = src->engine;
  engine_held = true;
  dst->peerkey = src->peerkey;
  if (dst->peerkey != nullptr) (void)EVP_PKEY_up_ref(dst->peerkey);
  if (dst->pmeth != nullptr) {
    // A legacy method without a copy callback makes its contexts impossible to duplicate.
    if (dst->pmeth->copy != nullptr && tsrl::bridge::call(dst->pmeth->copy, dst, src) > 0)
      return dst;
    return fail();
  }
  // With no legacy method, only a context that has a key and no operation in progress can still be
  // copied.
  if (src->operation != EVP_PKEY_OP_UNDEFINED || src->pkey == nullptr) return fail();
  EVP_KEYMGMT* used = src->keymgmt;
  if (evp_pkey_export_to_provider(src->pkey, src->libctx, &used, src->propquery) == nullptr ||
      !EVP_KEYMGMT_up_ref(used))
    return fail();
  // The reference on used is taken before the old one is dropped, so the count cannot reach zero
  // in between when both are the same manager.
  EVP_KEYMGMT_free(dst->keymgmt);
  dst->keymgmt = used;
  return dst;
}

int EVP_PKEY_CTX_get_operation(EVP_PKEY_CTX* ctx) { return ctx->operation; }
TSRL_LIB_CTX* EVP_PKEY_CTX_get0_libctx(EVP_PKEY_CTX* ctx) { return ctx->libctx; }
const char* EVP_PKEY_CTX_get0_propq(const EVP_PKEY_CTX* ctx) { return ctx->propquery; }

const TSRL_PROVIDER* EVP_PKEY_CTX_get0_provider(const EVP_PKEY_CTX* ctx) {
  // The provider returned is borrowed from the method or the key manager. A legacy context gives
  // null.
  if (has_operation_method(ctx)) {
    if (ctx->op.method == nullptr) return nullptr;
    return with_method(ctx, [](auto* m) -> const TSRL_PROVIDER* { return m->prov; });
  }
  if (in_class(ctx->operation, EVP_PKEY_OP_CLASS_GEN) && ctx->keymgmt != nullptr)
    return EVP_KEYMGMT_get0_provider(ctx->keymgmt);
  return nullptr;
}

int EVP_PKEY_CTX_is_a(EVP_PKEY_CTX* ctx, const char* keytype) {
  // The key manager matches the name itself; without one, the name is turned into a number and
  // compared with the method's id.
  if (ctx->keymgmt != nullptr) return EVP_KEYMGMT_is_a(ctx->keymgmt, keytype);
  return ctx->pmeth != nullptr && ctx->pmeth->pkey_id == evp_pkey_name2type(keytype);
}

EVP_PKEY* EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX* ctx) { return ctx->pkey; }
EVP_PKEY* EVP_PKEY_CTX_get0_peerkey(EVP_PKEY_CTX* ctx) { return ctx->peerkey; }
void EVP_PKEY_CTX_set_data(EVP_PKEY_CTX* ctx, void* data) { ctx->data = data; }
void* EVP_PKEY_CTX_get_data(const EVP_PKEY_CTX* ctx) { return ctx->data; }
void EVP_PKEY_CTX_set_app_data(EVP_PKEY_CTX* ctx, void* data) { ctx->app_data = data; }
void* EVP_PKEY_CTX_get_app_data(EVP_PKEY_CTX* ctx) { return ctx->app_data; }

}  // extern "C"
