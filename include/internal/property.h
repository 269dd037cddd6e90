// Properties: interned names and values, the definition and query language, matching and
// merging, the text form, the per-context default query, and the method store with its query
// cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/crypto.h"

typedef struct tsrl_provider_st TSRL_PROVIDER;

// Reasons of library 55 (ERR_LIB_PROP).
#include "internal/prop_reasons.h"

// The fixed value indexes.
inline constexpr int32_t TSRL_PROPERTY_TRUE = 1;
inline constexpr int32_t TSRL_PROPERTY_FALSE = 2;

enum TSRL_PROPERTY_TYPE : uint32_t {
  TSRL_PROPERTY_TYPE_STRING = 0,
  TSRL_PROPERTY_TYPE_NUMBER = 1,
  TSRL_PROPERTY_TYPE_VALUE_UNDEFINED = 2,
};

enum TSRL_PROPERTY_OPER : uint32_t {
  TSRL_PROPERTY_OPER_EQ = 0,
  TSRL_PROPERTY_OPER_NE = 1,
  TSRL_PROPERTY_OVERRIDE = 2,
};

// One clause. The value is a signed number for numbers; for strings the value index sits in the
// leading 32-bit half with the other half zero.
struct TSRL_PROPERTY_DEFINITION {
  int32_t name_idx;
  TSRL_PROPERTY_TYPE type;
  TSRL_PROPERTY_OPER oper;
  uint32_t optional : 1;
  int64_t value;
};

// Clauses sorted by ascending name index, in the same allocation behind the header.
struct TSRL_PROPERTY_LIST {
  int32_t num_properties;
  uint32_t has_optional : 1;

  TSRL_PROPERTY_DEFINITION* properties() {
    return reinterpret_cast<TSRL_PROPERTY_DEFINITION*>(this + 1);
  }
  const TSRL_PROPERTY_DEFINITION* properties() const {
    return reinterpret_cast<const TSRL_PROPERTY_DEFINITION*>(this + 1);
  }
};
static_assert(sizeof(TSRL_PROPERTY_LIST) % alignof(TSRL_PROPERTY_DEFINITION) == 0);

[[nodiscard]] int64_t tsrl_property_string_bits(int32_t value_idx);
[[nodiscard]] int32_t tsrl_property_string_index(const TSRL_PROPERTY_DEFINITION* prop);

// Interned names and values (one index space each, from 1, never reused).
[[nodiscard]] int32_t tsrl_property_string(TSRL_LIB_CTX* ctx, int name, int create, const char* s);
[[nodiscard]] int32_t tsrl_property_name_index(TSRL_LIB_CTX* ctx, const char* s, int create);
[[nodiscard]] int32_t tsrl_property_value_index(TSRL_LIB_CTX* ctx, const char* s, int create);
const char* tsrl_property_str(int name, TSRL_LIB_CTX* ctx, int32_t idx);
const char* tsrl_property_name_text(TSRL_LIB_CTX* ctx, int32_t idx);
const char* tsrl_property_value_text(TSRL_LIB_CTX* ctx, int32_t idx);
[[nodiscard]] int tsrl_property_names_init(TSRL_LIB_CTX* ctx);
[[nodiscard]] void* tsrl_property_string_data_new(TSRL_LIB_CTX* ctx);
void tsrl_property_string_data_free(void* data);

// Parsing.
TSRL_PROPERTY_LIST* tsrl_parse_property(TSRL_LIB_CTX* ctx, const char* defn);
TSRL_PROPERTY_LIST* tsrl_parse_query(TSRL_LIB_CTX* ctx, const char* s, int create_values);
void tsrl_property_free(TSRL_PROPERTY_LIST* p);

// The definition cache: one parsed list per distinct definition text.
[[nodiscard]] TSRL_PROPERTY_LIST* tsrl_property_defn_cache_get(TSRL_LIB_CTX* ctx, const char* prop);
[[nodiscard]] int tsrl_property_defn_cache_set(TSRL_LIB_CTX* ctx, const char* prop,
                                               TSRL_PROPERTY_LIST** pl);
[[nodiscard]] void* tsrl_property_defns_new(TSRL_LIB_CTX* ctx);
void tsrl_property_defns_free(void* defns);

// Matching, merging, lookup and the text form.
[[nodiscard]] int tsrl_property_query_score(const TSRL_PROPERTY_LIST* query,
                                            const TSRL_PROPERTY_LIST* defn);
[[nodiscard]] int tsrl_property_list_has_optional(const TSRL_PROPERTY_LIST* query);
TSRL_PROPERTY_LIST* tsrl_property_list_merge(const TSRL_PROPERTY_LIST* a,
                                             const TSRL_PROPERTY_LIST* b);
[[nodiscard]] const TSRL_PROPERTY_DEFINITION* tsrl_property_find(const TSRL_PROPERTY_LIST* list,
                                                                 TSRL_LIB_CTX* ctx,
                                                                 const char* name);
TSRL_PROPERTY_TYPE tsrl_property_type(const TSRL_PROPERTY_DEFINITION* prop);
const char* tsrl_property_string_value(TSRL_LIB_CTX* ctx, const TSRL_PROPERTY_DEFINITION* prop);
[[nodiscard]] int64_t tsrl_property_number_value(const TSRL_PROPERTY_DEFINITION* prop);
[[nodiscard]] int tsrl_property_enabled(TSRL_LIB_CTX* ctx, const char* name,
                                        const TSRL_PROPERTY_LIST* list);
[[nodiscard]] size_t tsrl_property_list_text(TSRL_LIB_CTX* ctx, const TSRL_PROPERTY_LIST* list,
                                             char* buf, size_t bufsize);

// The default query of a context.
[[nodiscard]] void* tsrl_global_properties_new(TSRL_LIB_CTX* ctx);
void tsrl_global_properties_free(void* vglobp);
TSRL_PROPERTY_LIST** tsrl_global_properties_get(TSRL_LIB_CTX* ctx, int loadconfig);
[[nodiscard]] int tsrl_global_properties_no_mirrored(TSRL_LIB_CTX* ctx);
void tsrl_global_properties_stop_mirroring(TSRL_LIB_CTX* ctx);

// The method store: per context and method kind, the implementations by method number.
typedef struct tsrl_method_store_st TSRL_METHOD_STORE;

[[nodiscard]] TSRL_METHOD_STORE* tsrl_method_store_new(TSRL_LIB_CTX* ctx);
void tsrl_method_store_free(TSRL_METHOD_STORE* store);
[[nodiscard]] int tsrl_method_store_reserve(TSRL_METHOD_STORE* store);
[[nodiscard]] int tsrl_method_store_unreserve(TSRL_METHOD_STORE* store);
[[nodiscard]] int tsrl_method_store_add(TSRL_METHOD_STORE* store, const TSRL_PROVIDER* prov,
                                        int nid, const char* properties, void* method,
                                        int (*method_up_ref)(void*),
                                        void (*method_destruct)(void*));
[[nodiscard]] int tsrl_method_store_remove(TSRL_METHOD_STORE* store, int nid, const void* method);
[[nodiscard]] int tsrl_method_store_remove_provider(TSRL_METHOD_STORE* store,
                                                    const TSRL_PROVIDER* prov);
// Calls fn on every method held; 0 when the list of them could not be made (fn not called).
int tsrl_method_store_do_all(TSRL_METHOD_STORE* store,
                             void (*fn)(int id, void* method, void* fnarg), void* fnarg);
[[nodiscard]] int tsrl_method_store_fetch(TSRL_METHOD_STORE* store, int nid, const char* prop_query,
                                          const TSRL_PROVIDER** prov, void** method);
[[nodiscard]] int tsrl_method_store_cache_get(TSRL_METHOD_STORE* store, TSRL_PROVIDER* prov,
                                              int nid, const char* prop_query, void** method);
[[nodiscard]] int tsrl_method_store_cache_set(TSRL_METHOD_STORE* store, TSRL_PROVIDER* prov,
                                              int nid, const char* prop_query, void* method,
                                              int (*method_up_ref)(void*),
                                              void (*method_destruct)(void*));
[[nodiscard]] int tsrl_method_store_cache_flush_all(TSRL_METHOD_STORE* store);
