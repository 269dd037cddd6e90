// The engine module's internal interface: the engine record, the engine lock, the clean-up list,
// functional and structural reference helpers and the shared algorithm-table operations.
#pragma once

#include <cstdint>

#include "tessrel/engine.h"
#include "tessrel/stack.h"

using ENGINE_DYNAMIC_ID = void*;
using ENGINE_CLEANUP_CB = void (*)();

struct engine_st {
  const char* id;
  const char* name;
  const RSA_METHOD* rsa_meth;
  const DSA_METHOD* dsa_meth;
  const DH_METHOD* dh_meth;
  const EC_KEY_METHOD* ec_meth;
  const RAND_METHOD* rand_meth;
  ENGINE_CIPHERS_PTR ciphers;
  ENGINE_DIGESTS_PTR digests;
  ENGINE_PKEY_METHS_PTR pkey_meths;
  ENGINE_PKEY_ASN1_METHS_PTR pkey_asn1_meths;
  ENGINE_GEN_INT_FUNC_PTR destroy;
  ENGINE_GEN_INT_FUNC_PTR init;
  ENGINE_GEN_INT_FUNC_PTR finish;
  ENGINE_CTRL_FUNC_PTR ctrl;
  ENGINE_LOAD_KEY_PTR load_privkey;
  ENGINE_LOAD_KEY_PTR load_pubkey;
  ENGINE_SSL_CLIENT_CERT_PTR load_ssl_client_cert;
  const ENGINE_CMD_DEFN* cmd_defns;
  int flags;
  int32_t struct_ref;  // atomic
  int funct_ref;       // under the engine lock
  CRYPTO_EX_DATA ex_data;
  ENGINE* prev;
  ENGINE* next;
  ENGINE* prev_dyn;
  ENGINE* next_dyn;
  ENGINE_DYNAMIC_ID dynamic_id;
};

// The engine lock, made by a run-once on first use; null (with "CRYPTO lib" recorded) when it
// cannot be made.
[[nodiscard]] CRYPTO_RWLOCK* engine_lock_init();
// The lock as it stands, without the run-once (null before the first use).
CRYPTO_RWLOCK* engine_lock();

[[nodiscard]] int engine_unlocked_init(ENGINE* e);
[[nodiscard]] int engine_unlocked_finish(ENGINE* e, int unlock_for_handlers);
int engine_free_util(ENGINE* e, int locked);
[[nodiscard]] int engine_cleanup_add_first(ENGINE_CLEANUP_CB cb);
[[nodiscard]] int engine_cleanup_add_last(ENGINE_CLEANUP_CB cb);
[[nodiscard]] int engine_add_dynamic_id(ENGINE* e, ENGINE_DYNAMIC_ID id, int not_locked);
void engine_remove_dynamic_id(ENGINE* e, int not_locked);
void engine_set_all_null(ENGINE* e);
void engine_cleanup_int();

// Algorithm tables: a pointer per class to a hash table of piles keyed by NID.
struct ENGINE_TABLE;
using engine_table_doall_cb = void (*)(int nid, TESSREL_STACK* engines, ENGINE* def, void* arg);
[[nodiscard]] int engine_table_register(ENGINE_TABLE** table, ENGINE_CLEANUP_CB cleanup, ENGINE* e,
                                        const int* nids, int num_nids, int setdefault);
int engine_table_unregister(ENGINE_TABLE** table, ENGINE* e);
void engine_table_cleanup(ENGINE_TABLE** table);
ENGINE* tsrl_engine_table_select(ENGINE_TABLE** table, int nid, const char* f, int l);
void engine_table_doall(ENGINE_TABLE* table, engine_table_doall_cb cb, void* arg);
// The ASN.1 method table as it stands (null before the first registration).
ENGINE_TABLE* engine_pkey_asn1_meths_table();

// Frees the public-key or ASN.1 methods an engine's selector hands out, at its destruction.
void engine_pkey_meths_free(ENGINE* e);
void engine_pkey_asn1_meths_free(ENGINE* e);

// The built-in engines' loaders, run by the initialisation stages.
int engine_load_dynamic_int();
int engine_load_tessrel_int();
void engine_register_all_complete_int();

// The "engines" configuration module and the engine loading of the first module run.
[[nodiscard]] int tsrl_engine_add_conf_module();
void tsrl_engine_load_builtin_engines();
