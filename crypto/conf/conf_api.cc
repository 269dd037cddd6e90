// The configuration database: sections and their name/value entries in one hash table keyed by
// section and name, each section keeping its entries in the order they were added.
#include <cstring>

#include "internal/bridge.h"
#include "internal/conf.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/stack.h"

namespace {

using ValueStack = tsrl::StackOf<CONF_VALUE>;

ValueStack* section_stack(const CONF_VALUE* sv) { return reinterpret_cast<ValueStack*>(sv->value); }

unsigned long conf_value_hash(const void* p) {
  const auto* v = static_cast<const CONF_VALUE*>(p);
  return (TESSREL_LH_strhash(v->section) << 2) ^ TESSREL_LH_strhash(v->name);
}

int conf_value_cmp(const void* pa, const void* pb) {
  const auto* a = static_cast<const CONF_VALUE*>(pa);
  const auto* b = static_cast<const CONF_VALUE*>(pb);
  if (a->section != b->section) {
    const int i = std::strcmp(a->section, b->section);
    if (i != 0) return i;
  }
  if (a->name != nullptr && b->name != nullptr) return std::strcmp(a->name, b->name);
  if (a->name == b->name) return 0;
  return a->name == nullptr ? -1 : 1;
}

unsigned long hash_thunk(const void* p, TESSREL_LH_HASHFUNC fn) {
  return tsrl::bridge::call(fn, p);
}
int cmp_thunk(const void* a, const void* b, TESSREL_LH_COMPFUNC fn) {
  return tsrl::bridge::call(fn, a, b);
}
void doall_thunk(void* p, TESSREL_LH_DOALL_FUNC fn) { tsrl::bridge::call(fn, p); }
void doall_arg_thunk(void* p, void* arg, TESSREL_LH_DOALL_FUNCARG fn) {
  tsrl::bridge::call(fn, p, arg);
}

// The first pass of freeing: value entries leave the table; their sections free them after.
void remove_value(void* p, void* arg) {
  auto* v = static_cast<CONF_VALUE*>(p);
  if (v->name != nullptr) (void)TESSREL_LH_delete(static_cast<TESSREL_LHASH*>(arg), v);
}

void free_section(void* p) {
  auto* a = static_cast<CONF_VALUE*>(p);
  if (a->name != nullptr) return;
  ValueStack* sk = section_stack(a);
  for (int i = tsrl::sk_num(sk) - 1; i >= 0; --i) {
    CONF_VALUE* vv = tsrl::sk_value(sk, i);
    TSRL_free(vv->value);
    TSRL_free(vv->name);
    TSRL_free(vv);
  }
  tsrl::sk_free(sk);
  TSRL_free(a->section);
  TSRL_free(a);
}

}  // namespace

int tsrl_conf_new_data(CONF* conf) {
  if (conf == nullptr) return 0;
  if (conf->data != nullptr) return 1;
  TESSREL_LHASH* table = TESSREL_LH_set_thunks(TESSREL_LH_new(conf_value_hash, conf_value_cmp),
                                               hash_thunk, cmp_thunk, doall_thunk, doall_arg_thunk);
  if (table == nullptr) return 0;
  conf->data = table;
  return 1;
}

CONF_VALUE* tsrl_conf_new_section(CONF* conf, const char* section) {
  auto* v = static_cast<CONF_VALUE*>(TSRL_zalloc(sizeof(CONF_VALUE)));
  if (v == nullptr) return nullptr;
  ValueStack* sk = tsrl::sk_new_null<CONF_VALUE>();
  v->section = TSRL_strdup(section);
  auto fail = [&]() -> CONF_VALUE* {
    tsrl::sk_free(sk);
    TSRL_free(v->section);
    TSRL_free(v);
    return nullptr;
  };
  if (sk == nullptr || v->section == nullptr) return fail();
  v->name = nullptr;
  v->value = reinterpret_cast<char*>(sk);
  if (TESSREL_LH_retrieve(conf->data, v) != nullptr) return fail();
  (void)TESSREL_LH_insert(conf->data, v);
  if (TESSREL_LH_error(conf->data) > 0) return fail();
  return v;
}

CONF_VALUE* tsrl_conf_get_section(const CONF* conf, const char* section) {
  if (conf == nullptr || section == nullptr || conf->data == nullptr) return nullptr;
  CONF_VALUE probe{const_cast<char*>(section), nullptr, nullptr};
  return static_cast<CONF_VALUE*>(TESSREL_LH_retrieve(conf->data, &probe));
}

TESSREL_STACK* tsrl_conf_get_section_values(const CONF* conf, const char* section) {
  const CONF_VALUE* v = tsrl_conf_get_section(conf, section);
  return v == nullptr ? nullptr : reinterpret_cast<TESSREL_STACK*>(v->value);
}

int tsrl_conf_add_string(CONF* conf, CONF_VALUE* section, CONF_VALUE* value) {
  ValueStack* ts = section_stack(section);
  value->section = section->section;
  if (!tsrl::sk_push(ts, value)) return 0;
  auto* old = static_cast<CONF_VALUE*>(TESSREL_LH_insert(conf->data, value));
  if (old != nullptr) {
    (void)tsrl::sk_delete_ptr(ts, old);
    TSRL_free(old->name);
    TSRL_free(old->value);
    TSRL_free(old);
  }
  return 1;
}

char* tsrl_conf_get_string(const CONF* conf, const char* section, const char* name) {
  if (name == nullptr) return nullptr;
  if (conf == nullptr) return const_cast<char*>(tsrl_safe_getenv(name));
  if (conf->data == nullptr) return nullptr;
  CONF_VALUE probe{nullptr, const_cast<char*>(name), nullptr};
  if (section != nullptr) {
    probe.section = const_cast<char*>(section);
    if (auto* v = static_cast<CONF_VALUE*>(TESSREL_LH_retrieve(conf->data, &probe)))
      return v->value;
    if (std::strcmp(section, "ENV") == 0) {
      if (const char* p = tsrl_safe_getenv(name)) return const_cast<char*>(p);
    }
  }
  probe.section = const_cast<char*>("default");
  auto* v = static_cast<CONF_VALUE*>(TESSREL_LH_retrieve(conf->data, &probe));
  return v == nullptr ? nullptr : v->value;
}

void tsrl_conf_free_data(CONF* conf) {
  if (conf == nullptr) return;
  TSRL_free(conf->includedir);
  conf->includedir = nullptr;
  if (conf->data == nullptr) return;
  // A table that shrinks while its entries leave would rehash under the walk.
  TESSREL_LH_set_down_load(conf->data, 0);
  TESSREL_LH_doall_arg(conf->data, remove_value, conf->data);
  TESSREL_LH_doall(conf->data, free_section);
  TESSREL_LH_free(conf->data);
  conf->data = nullptr;
}
