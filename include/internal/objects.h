// The object table inside the library.
#pragma once

#include "tessrel/objects.h"

[[nodiscard]] int tsrl_obj_obj2nid(const ASN1_OBJECT* a, int lock);
[[nodiscard]] int tsrl_obj_add_object(const ASN1_OBJECT* obj, int lock);
void tsrl_obj_cleanup_int();
[[nodiscard]] int tsrl_obj_find_sigid_algs(int signid, int* pdig_nid, int* ppkey_nid, int lock);

// The core's upcalls for providers (dispatch numbers TSRL_FUNC_CORE_OBJ_ADD_SIGID and
// TSRL_FUNC_CORE_OBJ_CREATE).
struct tsrl_core_handle_st;
int tsrl_core_obj_add_sigid(const struct tsrl_core_handle_st* prov, const char* sign_name,
                            const char* digest_name, const char* pkey_name);
int tsrl_core_obj_create(const struct tsrl_core_handle_st* prov, const char* oid, const char* sn,
                         const char* ln);
