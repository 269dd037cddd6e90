// Interning of property names and values into per-context indexes, and the well-known names
// every context starts with.
#include <cstring>

#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/lhash.h"
#include "internal/mem.h"
#include "internal/property.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

// One allocation: the text lives behind the record and s points at it.
struct PropertyString {
  const char* s;
  int32_t idx;
};

struct PropertyStringData {
  CRYPTO_RWLOCK* lock;
  TESSREL_LHASH* prop_names;
  TESSREL_LHASH* prop_values;
  int32_t prop_name_idx;
  int32_t prop_value_idx;
  tsrl::StackOf<const char>* prop_namelist;
  tsrl::StackOf<const char>* prop_valuelist;
};

unsigned long property_hash(const void* a) {
  return TESSREL_LH_strhash(static_cast<const PropertyString*>(a)->s);
}

int property_cmp(const void* a, const void* b) {
  return std::strcmp(static_cast<const PropertyString*>(a)->s,
                     static_cast<const PropertyString*>(b)->s);
}

void property_free(void* p) { TSRL_free(p); }

// Name indexes 1 to 6, in this order.
constexpr const char* kWellKnown[] = {"provider", "version", "fips",
                                      "output",   "input",   "structure"};

PropertyString* new_property_string(const char* s, int32_t idx) {
  const size_t l = std::strlen(s);
  auto* ps = static_cast<PropertyString*>(TSRL_malloc(sizeof(PropertyString) + l + 1));
  if (ps == nullptr) return nullptr;
  auto* text = reinterpret_cast<char*>(ps + 1);
  std::memcpy(text, s, l + 1);
  ps->s = text;
  ps->idx = idx;
  return ps;
}

PropertyString* find(TESSREL_LHASH* t, const char* s) {
  PropertyString probe{s, 0};
  return static_cast<PropertyString*>(TESSREL_LH_retrieve(t, &probe));
}

PropertyStringData* string_data(TSRL_LIB_CTX* ctx) {
  return static_cast<PropertyStringData*>(
      tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_PROPERTY_STRING_INDEX));
}

// The table of one index space, with its counter and its list.
struct Space {
  TESSREL_LHASH* t;
  int32_t* last;
  tsrl::StackOf<const char>* list;
};

Space space_of(PropertyStringData* d, int name) {
  return name ? Space{d->prop_names, &d->prop_name_idx, d->prop_namelist}
              : Space{d->prop_values, &d->prop_value_idx, d->prop_valuelist};
}

}  // namespace

void* tsrl_property_string_data_new(TSRL_LIB_CTX*) {
  auto* d = static_cast<PropertyStringData*>(TSRL_zalloc(sizeof(PropertyStringData)));
  if (d == nullptr) return nullptr;
  d->lock = CRYPTO_THREAD_lock_new();
  d->prop_names = TESSREL_LH_new(property_hash, property_cmp);
  d->prop_values = TESSREL_LH_new(property_hash, property_cmp);
  d->prop_namelist = tsrl::sk_new_null<const char>();
  d->prop_valuelist = tsrl::sk_new_null<const char>();
  if (d->lock == nullptr || d->prop_names == nullptr || d->prop_values == nullptr ||
      d->prop_namelist == nullptr || d->prop_valuelist == nullptr) {
    tsrl_property_string_data_free(d);
    return nullptr;
  }
  return d;
}

void tsrl_property_string_data_free(void* vdata) {
  auto* d = static_cast<PropertyStringData*>(vdata);
  if (d == nullptr) return;
  // The lists point into the entries: free them first, then the entries.
  tsrl::sk_free(d->prop_namelist);
  tsrl::sk_free(d->prop_valuelist);
  for (TESSREL_LHASH* t : {d->prop_names, d->prop_values}) {
    if (t == nullptr) continue;
    TESSREL_LH_doall(t, property_free);
    TESSREL_LH_free(t);
  }
  CRYPTO_THREAD_lock_free(d->lock);
  TSRL_free(d);
}

int32_t tsrl_property_string(TSRL_LIB_CTX* ctx, int name, int create, const char* s) {
  PropertyStringData* d = string_data(ctx);
  if (d == nullptr || s == nullptr) return 0;
  Space sp = space_of(d, name);
  tsrl::ReadLock rlk(d->lock);
  if (!rlk) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_READ_LOCK);
  PropertyString* ps = find(sp.t, s);
  if (ps == nullptr && create) {
    rlk.unlock();
    tsrl::WriteLock wlk(d->lock);
    if (!wlk) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
    ps = find(sp.t, s);  // another task may have created it meanwhile
    if (ps == nullptr && *sp.last < INT32_MAX) {
      ps = new_property_string(s, *sp.last + 1);
      if (ps != nullptr) {
        ++*sp.last;
        // The list maps index i to entry i-1; the counter goes back with every entry that does
        // not make it, or every later index would name the wrong text.
        if (!tsrl::sk_push(sp.list, ps->s)) {
          --*sp.last;
          property_free(ps);
          ps = nullptr;
        } else {
          TESSREL_LH_insert(sp.t, ps);
          if (TESSREL_LH_error(sp.t)) {
            tsrl::sk_pop(sp.list);
            --*sp.last;
            property_free(ps);
            ps = nullptr;
          }
        }
      }
    }
    return ps != nullptr ? ps->idx : 0;
  }
  return ps != nullptr ? ps->idx : 0;
}

int32_t tsrl_property_name_index(TSRL_LIB_CTX* ctx, const char* s, int create) {
  return tsrl_property_string(ctx, 1, create, s);
}

int32_t tsrl_property_value_index(TSRL_LIB_CTX* ctx, const char* s, int create) {
  return tsrl_property_string(ctx, 0, create, s);
}

const char* tsrl_property_str(int name, TSRL_LIB_CTX* ctx, int32_t idx) {
  PropertyStringData* d = string_data(ctx);
  if (d == nullptr) return nullptr;
  tsrl::ReadLock lk(d->lock);
  if (!lk) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_UNABLE_TO_GET_READ_LOCK);
  return tsrl::sk_value(space_of(d, name).list, idx - 1);
}

const char* tsrl_property_name_text(TSRL_LIB_CTX* ctx, int32_t idx) {
  return tsrl_property_str(1, ctx, idx);
}

const char* tsrl_property_value_text(TSRL_LIB_CTX* ctx, int32_t idx) {
  return tsrl_property_str(0, ctx, idx);
}

int tsrl_property_names_init(TSRL_LIB_CTX* ctx) {
  for (const char* n : kWellKnown)
    if (tsrl_property_name_index(ctx, n, 1) == 0) return 0;
  return tsrl_property_value_index(ctx, "yes", 1) == TSRL_PROPERTY_TRUE &&
         tsrl_property_value_index(ctx, "no", 1) == TSRL_PROPERTY_FALSE;
}
