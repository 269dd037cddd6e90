// Engine objects: creation, structural and functional references, the engine lock, the clean-up
// list run by the library clean-up, and the plain field accessors.
#include <cstring>

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/engine.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

struct EngineLibState {
  CRYPTO_ONCE lock_once;
  int32_t lock_ok;
  CRYPTO_RWLOCK* lock;
  TESSREL_STACK* cleanup;  // of CleanupItem
  int32_t static_state;
};
TSRL_OPENER_STATIC(EngineLibState, g_eng, EngineLibState{});

struct CleanupItem {
  ENGINE_CLEANUP_CB cb;
};

void do_engine_lock_init() {
  EngineLibState& s = *g_eng;
  s.lock = CRYPTO_THREAD_lock_new();
  s.lock_ok = s.lock != nullptr;
}

CleanupItem* cleanup_item(ENGINE_CLEANUP_CB cb) {
  if (g_eng->cleanup == nullptr && (g_eng->cleanup = TESSREL_sk_new_null()) == nullptr)
    return nullptr;
  auto* item = static_cast<CleanupItem*>(TSRL_malloc(sizeof(CleanupItem)));
  if (item != nullptr) item->cb = cb;
  return item;
}

void engine_cleanup_cb_free(void* p) {
  auto* item = static_cast<CleanupItem*>(p);
  tsrl::bridge::call(item->cb);
  TSRL_free(item);
}

}  // namespace

// A task's first error entry creates its queue under the run-once mutex, and initialisation
// stages hold that mutex while they add engines under the engine lock. The queue is therefore
// made before the engine lock is handed out, so that nothing raised under it takes the mutex.
CRYPTO_RWLOCK* engine_lock_init() {
  (void)tsrl_err_get_state_int();
  if (!CRYPTO_THREAD_run_once(&g_eng->lock_once, do_engine_lock_init) || !g_eng->lock_ok)
    return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_CRYPTO_LIB);
  return g_eng->lock;
}

// During the clean-up no stage runs, and the task's queue is already gone: making it again
// there would leave it to nobody.
CRYPTO_RWLOCK* engine_lock() {
  if (!tsrl_init_is_stopped()) (void)tsrl_err_get_state_int();
  return g_eng->lock;
}

int engine_unlocked_init(ENGINE* e) {
  int to_return = 1;
  if (e->funct_ref == 0 && e->init != nullptr) to_return = tsrl::bridge::call(e->init, e);
  if (to_return) {
    // A functional reference is also a structural one.
    tsrl::refcount_add(&e->struct_ref, 1);
    e->funct_ref++;
  }
  return to_return;
}

int engine_unlocked_finish(ENGINE* e, int unlock_for_handlers) {
  int to_return = 1;
  e->funct_ref--;
  if (e->funct_ref == 0 && e->finish != nullptr) {
    if (unlock_for_handlers) {
      // The handler runs without the engine lock, which is back before the reference goes.
      tsrl::ReleasedWriteLock released(g_eng->lock);
      to_return = tsrl::bridge::call(e->finish, e);
      if (!released.relock()) return 0;
    } else {
      to_return = tsrl::bridge::call(e->finish, e);
    }
    if (!to_return) return 0;
  }
  if (!engine_free_util(e, 0)) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_FINISH_FAILED);
  return to_return;
}

int engine_free_util(ENGINE* e, int locked) {
  if (e == nullptr) return 1;
  if (tsrl::refcount_add(&e->struct_ref, -1) > 0) return 1;
  engine_pkey_meths_free(e);
  engine_pkey_asn1_meths_free(e);
  if (e->destroy != nullptr) tsrl::bridge::call(e->destroy, e);
  engine_remove_dynamic_id(e, locked);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_ENGINE, e, &e->ex_data);
  TSRL_free(e);
  return 1;
}

int engine_cleanup_add_first(ENGINE_CLEANUP_CB cb) {
  CleanupItem* item = cleanup_item(cb);
  if (item == nullptr) return 0;
  if (!TESSREL_sk_insert(g_eng->cleanup, item, 0)) {
    TSRL_free(item);
    return 0;
  }
  return 1;
}

int engine_cleanup_add_last(ENGINE_CLEANUP_CB cb) {
  CleanupItem* item = cleanup_item(cb);
  if (item == nullptr) return 0;
  if (TESSREL_sk_push(g_eng->cleanup, item) <= 0) {
    TSRL_free(item);
    return 0;
  }
  return 1;
}

void engine_cleanup_int() {
  EngineLibState& s = *g_eng;
  // Runs the records from the first: the algorithm tables' clean-ups come before the list's.
  if (s.cleanup != nullptr) {
    for (int i = 0; i < TESSREL_sk_num(s.cleanup); i++)
      engine_cleanup_cb_free(TESSREL_sk_value(s.cleanup, i));
    TESSREL_sk_free(s.cleanup);
    s.cleanup = nullptr;
  }
  CRYPTO_THREAD_lock_free(s.lock);
  s.lock = nullptr;
  s.lock_ok = 0;
  s.lock_once = CRYPTO_ONCE_STATIC_INIT;
}

void engine_set_all_null(ENGINE* e) {
  e->id = nullptr;
  e->name = nullptr;
  e->rsa_meth = nullptr;
  e->dsa_meth = nullptr;
  e->dh_meth = nullptr;
  e->rand_meth = nullptr;
  e->ciphers = nullptr;
  e->digests = nullptr;
  e->destroy = nullptr;
  e->init = nullptr;
  e->finish = nullptr;
  e->ctrl = nullptr;
  e->load_privkey = nullptr;
  e->load_pubkey = nullptr;
  e->cmd_defns = nullptr;
  e->flags = 0;
  e->dynamic_id = nullptr;
}

extern "C" {

ENGINE* ENGINE_new(void) {
  if (engine_lock_init() == nullptr) return nullptr;
  auto* e = static_cast<ENGINE*>(TSRL_zalloc(sizeof(ENGINE)));
  if (e == nullptr) return nullptr;
  e->struct_ref = 1;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_ENGINE, e, &e->ex_data)) {
    TSRL_free(e);
    return nullptr;
  }
  return e;
}

int ENGINE_free(ENGINE* e) { return engine_free_util(e, 1); }

int ENGINE_up_ref(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::refcount_add(&e->struct_ref, 1);
  return 1;
}

int ENGINE_init(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  CRYPTO_RWLOCK* lock = engine_lock_init();
  if (lock == nullptr) return 0;
  tsrl::WriteLock lk(lock);
  if (!lk) return 0;
  return engine_unlocked_init(e);
}

int ENGINE_finish(ENGINE* e) {
  if (e == nullptr) return 1;
  tsrl::WriteLock lk(engine_lock());
  if (!lk) return 0;
  const int to_return = engine_unlocked_finish(e, 1);
  lk.unlock();
  if (!to_return) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_FINISH_FAILED);
  return to_return;
}

void* ENGINE_get_static_state(void) { return &g_eng->static_state; }

int ENGINE_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                            CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_ENGINE, argl, argp, new_func, dup_func, free_func);
}

int ENGINE_set_ex_data(ENGINE* e, int idx, void* arg) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  return CRYPTO_set_ex_data(&e->ex_data, idx, arg);
}

void* ENGINE_get_ex_data(const ENGINE* e, int idx) {
  if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  return CRYPTO_get_ex_data(&e->ex_data, idx);
}

int ENGINE_set_id(ENGINE* e, const char* id) {
  if (e == nullptr || id == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  e->id = id;
  return 1;
}

int ENGINE_set_name(ENGINE* e, const char* name) {
  if (e == nullptr || name == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  e->name = name;
  return 1;
}

const char* ENGINE_get_id(const ENGINE* e) {
  return e == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER) : e->id;
}
const char* ENGINE_get_name(const ENGINE* e) {
  return e == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER) : e->name;
}

#define TSRL_ENGINE_FIELD(setter, getter, type, field) \
  int setter(ENGINE* e, type v) {                      \
    e->field = v;                                      \
    return 1;                                          \
  }                                                    \
  type getter(const ENGINE* e) { return e->field; }

TSRL_ENGINE_FIELD(ENGINE_set_RSA, ENGINE_get_RSA, const RSA_METHOD*, rsa_meth)
TSRL_ENGINE_FIELD(ENGINE_set_DSA, ENGINE_get_DSA, const DSA_METHOD*, dsa_meth)
TSRL_ENGINE_FIELD(ENGINE_set_DH, ENGINE_get_DH, const DH_METHOD*, dh_meth)
TSRL_ENGINE_FIELD(ENGINE_set_EC, ENGINE_get_EC, const EC_KEY_METHOD*, ec_meth)
TSRL_ENGINE_FIELD(ENGINE_set_RAND, ENGINE_get_RAND, const RAND_METHOD*, rand_meth)
TSRL_ENGINE_FIELD(ENGINE_set_ciphers, ENGINE_get_ciphers, ENGINE_CIPHERS_PTR, ciphers)
TSRL_ENGINE_FIELD(ENGINE_set_digests, ENGINE_get_digests, ENGINE_DIGESTS_PTR, digests)
TSRL_ENGINE_FIELD(ENGINE_set_pkey_meths, ENGINE_get_pkey_meths, ENGINE_PKEY_METHS_PTR, pkey_meths)
TSRL_ENGINE_FIELD(ENGINE_set_pkey_asn1_meths, ENGINE_get_pkey_asn1_meths,
                  ENGINE_PKEY_ASN1_METHS_PTR, pkey_asn1_meths)
TSRL_ENGINE_FIELD(ENGINE_set_destroy_function, ENGINE_get_destroy_function, ENGINE_GEN_INT_FUNC_PTR,
                  destroy)
TSRL_ENGINE_FIELD(ENGINE_set_init_function, ENGINE_get_init_function, ENGINE_GEN_INT_FUNC_PTR, init)
TSRL_ENGINE_FIELD(ENGINE_set_finish_function, ENGINE_get_finish_function, ENGINE_GEN_INT_FUNC_PTR,
                  finish)
TSRL_ENGINE_FIELD(ENGINE_set_ctrl_function, ENGINE_get_ctrl_function, ENGINE_CTRL_FUNC_PTR, ctrl)
TSRL_ENGINE_FIELD(ENGINE_set_load_privkey_function, ENGINE_get_load_privkey_function,
                  ENGINE_LOAD_KEY_PTR, load_privkey)
TSRL_ENGINE_FIELD(ENGINE_set_load_pubkey_function, ENGINE_get_load_pubkey_function,
                  ENGINE_LOAD_KEY_PTR, load_pubkey)
TSRL_ENGINE_FIELD(ENGINE_set_load_ssl_client_cert_function, ENGINE_get_ssl_client_cert_function,
                  ENGINE_SSL_CLIENT_CERT_PTR, load_ssl_client_cert)
TSRL_ENGINE_FIELD(ENGINE_set_flags, ENGINE_get_flags, int, flags)
TSRL_ENGINE_FIELD(ENGINE_set_cmd_defns, ENGINE_get_cmd_defns, const ENGINE_CMD_DEFN*, cmd_defns)

#undef TSRL_ENGINE_FIELD

}  // extern "C"
