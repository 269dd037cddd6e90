// The per-opener engine list, lookup by id (with the "dynamic" engine as the fall-back loader)
// and the list of engines bound from shared objects.
#include <cstring>

#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

struct EngineListState {
  ENGINE* head;
  ENGINE* tail;
  ENGINE* dyn_head;
  ENGINE* dyn_tail;
  int32_t cleanup_registered;
};
TSRL_OPENER_STATIC(EngineListState, g_list, EngineListState{});

// Takes every engine off the list; registered once, at the end of the clean-up list.
void engine_list_cleanup() {
  EngineListState& s = *g_list;
  tsrl::WriteLock lk(engine_lock());
  while (s.head != nullptr) {
    ENGINE* e = s.head;
    s.head = e->next;
    if (s.head != nullptr) s.head->prev = nullptr;
    e->prev = e->next = nullptr;
    engine_free_util(e, 0);
  }
  s.tail = nullptr;
  s.cleanup_registered = 0;
}

int engine_list_add(ENGINE* e) {
  EngineListState& s = *g_list;
  for (ENGINE* it = s.head; it != nullptr; it = it->next)
    if (strcmp(it->id, e->id) == 0)
      return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_CONFLICTING_ENGINE_ID);
  tsrl::refcount_add(&e->struct_ref, 1);
  if (s.head == nullptr) {
    if (s.tail != nullptr) {
      engine_free_util(e, 0);
      return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
    }
    if (!s.cleanup_registered) {
      if (!engine_cleanup_add_last(engine_list_cleanup)) {
        engine_free_util(e, 0);
        return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
      }
      s.cleanup_registered = 1;
    }
    s.head = e;
    e->prev = nullptr;
  } else {
    if (s.tail == nullptr || s.tail->next != nullptr) {
      engine_free_util(e, 0);
      return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
    }
    s.tail->next = e;
    e->prev = s.tail;
  }
  s.tail = e;
  e->next = nullptr;
  return 1;
}

int engine_list_remove(ENGINE* e) {
  EngineListState& s = *g_list;
  ENGINE* it = s.head;
  while (it != nullptr && it != e) it = it->next;
  if (it == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ENGINE_IS_NOT_IN_THE_LIST);
  if (e->next != nullptr) e->next->prev = e->prev;
  if (e->prev != nullptr) e->prev->next = e->next;
  if (s.head == e) s.head = e->next;
  if (s.tail == e) s.tail = e->prev;
  e->prev = e->next = nullptr;
  engine_free_util(e, 0);
  return 1;
}

// A copy for engines flagged to be handed out as copies: each lookup gets an object of its own.
ENGINE* engine_dup_for_lookup(const ENGINE* e) {
  ENGINE* c = ENGINE_new();
  if (c == nullptr) return nullptr;
  c->id = e->id;
  c->name = e->name;
  c->rsa_meth = e->rsa_meth;
  c->dsa_meth = e->dsa_meth;
  c->dh_meth = e->dh_meth;
  c->ec_meth = e->ec_meth;
  c->rand_meth = e->rand_meth;
  c->ciphers = e->ciphers;
  c->digests = e->digests;
  c->pkey_meths = e->pkey_meths;
  c->destroy = e->destroy;
  c->init = e->init;
  c->finish = e->finish;
  c->ctrl = e->ctrl;
  c->load_privkey = e->load_privkey;
  c->load_pubkey = e->load_pubkey;
  c->cmd_defns = e->cmd_defns;
  c->flags = e->flags;
  c->dynamic_id = e->dynamic_id;
  if (c->dynamic_id != nullptr && !engine_add_dynamic_id(c, nullptr, 0)) {
    ENGINE_free(c);
    return nullptr;
  }
  return c;
}

}  // namespace

int engine_add_dynamic_id(ENGINE* e, ENGINE_DYNAMIC_ID id, int not_locked) {
  if (e == nullptr) return 0;
  if (e->dynamic_id == nullptr && id == nullptr) return 0;
  EngineListState& s = *g_list;
  tsrl::WriteLock lk(not_locked ? engine_lock() : nullptr);
  if (not_locked && !lk) return 0;
  if (id != nullptr) {
    for (ENGINE* it = s.dyn_head; it != nullptr; it = it->next_dyn)
      if (it->dynamic_id == id) return 0;
    if (e->dynamic_id != nullptr) return 0;
    e->dynamic_id = id;
  }
  if (s.dyn_head == nullptr) {
    if (s.dyn_tail != nullptr) return 0;
    s.dyn_head = e;
    e->prev_dyn = nullptr;
  } else {
    if (s.dyn_tail == nullptr || s.dyn_tail->next_dyn != nullptr) return 0;
    s.dyn_tail->next_dyn = e;
    e->prev_dyn = s.dyn_tail;
  }
  s.dyn_tail = e;
  e->next_dyn = nullptr;
  return 1;
}

void engine_remove_dynamic_id(ENGINE* e, int not_locked) {
  if (e == nullptr || e->dynamic_id == nullptr) return;
  EngineListState& s = *g_list;
  tsrl::WriteLock lk(not_locked ? engine_lock() : nullptr);
  if (not_locked && !lk) return;
  e->dynamic_id = nullptr;
  if (e->prev_dyn != nullptr) e->prev_dyn->next_dyn = e->next_dyn;
  if (e->next_dyn != nullptr) e->next_dyn->prev_dyn = e->prev_dyn;
  if (s.dyn_head == e) s.dyn_head = e->next_dyn;
  if (s.dyn_tail == e) s.dyn_tail = e->prev_dyn;
  e->prev_dyn = e->next_dyn = nullptr;
}

extern "C" {

int ENGINE_add(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  if (e->id == nullptr || e->name == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ID_OR_NAME_MISSING);
  tsrl::WriteLock lk(engine_lock_init());
  if (!lk) return 0;
  if (!engine_list_add(e)) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
  return 1;
}

int ENGINE_remove(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::WriteLock lk(engine_lock_init());
  if (!lk) return 0;
  if (!engine_list_remove(e)) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR);
  return 1;
}

ENGINE* ENGINE_get_first(void) {
  tsrl::ReadLock lk(engine_lock_init());
  if (!lk) return nullptr;
  ENGINE* e = g_list->head;
  if (e != nullptr) tsrl::refcount_add(&e->struct_ref, 1);
  return e;
}

ENGINE* ENGINE_get_last(void) {
  tsrl::ReadLock lk(engine_lock_init());
  if (!lk) return nullptr;
  ENGINE* e = g_list->tail;
  if (e != nullptr) tsrl::refcount_add(&e->struct_ref, 1);
  return e;
}

ENGINE* ENGINE_get_next(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  ENGINE* ret = nullptr;
  {
    tsrl::ReadLock lk(engine_lock());
    if (!lk) return nullptr;
    ret = e->next;
    if (ret != nullptr) tsrl::refcount_add(&ret->struct_ref, 1);
  }
  ENGINE_free(e);
  return ret;
}

ENGINE* ENGINE_get_prev(ENGINE* e) {
  if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  ENGINE* ret = nullptr;
  {
    tsrl::ReadLock lk(engine_lock());
    if (!lk) return nullptr;
    ret = e->prev;
    if (ret != nullptr) tsrl::refcount_add(&ret->struct_ref, 1);
  }
  ENGINE_free(e);
  return ret;
}

ENGINE* ENGINE_by_id(const char* id) {
  if (id == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
  ENGINE_load_builtin_engines();
  CRYPTO_RWLOCK* lock = engine_lock_init();
  if (lock == nullptr) return nullptr;
  ENGINE* found = nullptr;
  {
    tsrl::WriteLock lk(lock);
    if (!lk) return nullptr;
    ENGINE* it = g_list->head;
    while (it != nullptr && strcmp(id, it->id) != 0) it = it->next;
    if (it != nullptr) {
      if (it->flags & ENGINE_FLAGS_BY_ID_COPY) {
        found = engine_dup_for_lookup(it);
      } else {
        tsrl::refcount_add(&it->struct_ref, 1);
        found = it;
      }
    }
    // A listed engine whose copy failed is not looked for elsewhere.
    if (it != nullptr) return found;
  }
  // Not listed: the loader engine may find a shared object of that name.
  ENGINE* dyn = nullptr;
  if (strcmp(id, "dynamic") != 0 && (dyn = ENGINE_by_id("dynamic")) != nullptr) {
    const char* dir = tsrl_safe_getenv("TESSREL_ENGINES");
    if (dir == nullptr) dir = "Varkel:engines";
    if (ENGINE_ctrl_cmd_string(dyn, "ID", id, 0) &&
        ENGINE_ctrl_cmd_string(dyn, "DIR_LOAD", "2", 0) &&
        ENGINE_ctrl_cmd_string(dyn, "DIR_ADD", dir, 0) &&
        ENGINE_ctrl_cmd_string(dyn, "LIST_ADD", "1", 0) &&
        ENGINE_ctrl_cmd_string(dyn, "LOAD", nullptr, 0))
      return dyn;
  }
  ENGINE_free(dyn);
  return TSRL_FAIL_DATA(nullptr, ERR_LIB_ENGINE, ENGINE_R_NO_SUCH_ENGINE, "id=%s", id);
}

// The built-in engine loaders: dynamic, and the options whose loaders are empty here.
int ENGINE_load_builtin_engines(void) {
  return TESSREL_init_crypto(TESSREL_INIT_ENGINE_RDRAND | TESSREL_INIT_ENGINE_DYNAMIC |
                                 TESSREL_INIT_ENGINE_CRYPTODEV | TESSREL_INIT_ENGINE_CAPI |
                                 TESSREL_INIT_ENGINE_PADLOCK,
                             nullptr);
}

void ENGINE_load_dynamic(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_DYNAMIC, nullptr); }
void ENGINE_load_tessrel(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_BUILTIN_TEST, nullptr); }
void ENGINE_load_opt0200(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_RDRAND, nullptr); }
void ENGINE_load_opt1000(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_CRYPTODEV, nullptr); }
void ENGINE_load_opt2000(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_CAPI, nullptr); }
void ENGINE_load_opt4000(void) { TESSREL_init_crypto(TESSREL_INIT_ENGINE_PADLOCK, nullptr); }

int ENGINE_register_complete(ENGINE* e) {
  (void)ENGINE_register_ciphers(e);
  (void)ENGINE_register_digests(e);
  (void)ENGINE_register_RSA(e);
  (void)ENGINE_register_DSA(e);
  (void)ENGINE_register_DH(e);
  (void)ENGINE_register_EC(e);
  (void)ENGINE_register_RAND(e);
  (void)ENGINE_register_pkey_meths(e);
  (void)ENGINE_register_pkey_asn1_meths(e);
  return 1;
}

int ENGINE_register_all_complete(void) {
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e))
    if (!(e->flags & ENGINE_FLAGS_NO_REGISTER_ALL)) ENGINE_register_complete(e);
  return 1;
}

}  // extern "C"

void engine_register_all_complete_int() { (void)ENGINE_register_all_complete(); }
