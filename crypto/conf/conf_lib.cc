// The public configuration calls: the object calls over a CONF and its method, and the older
// calls that wrap a bare hash table in a temporary object of the current default method.
#include <cstring>

#include "internal/conf.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/stack.h"
#include "tessrel/err.h"

namespace {

// The current default method of the older calls; null until the first one needs it.
TSRL_OPENER_STATIC(CONF_METHOD*, g_default_conf_method, nullptr);

int section_name_cmp(const char* const* a, const char* const* b) { return std::strcmp(*a, *b); }

void collect_section(void* p, void* arg) {
  const auto* v = static_cast<const CONF_VALUE*>(p);
  if (v->name == nullptr) (void)TESSREL_sk_push(static_cast<TESSREL_STACK*>(arg), v->section);
}

}  // namespace

extern "C" {

CONF* NCONF_new_ex(TSRL_LIB_CTX* libctx, CONF_METHOD* meth) {
  if (meth == nullptr) meth = NCONF_default();
  CONF* ret = meth->create(meth);
  if (ret == nullptr) {
    ERR_raise(ERR_LIB_CONF, ERR_R_CONF_LIB);
    return nullptr;
  }
  ret->libctx = libctx;
  return ret;
}

CONF* NCONF_new(CONF_METHOD* meth) { return NCONF_new_ex(nullptr, meth); }

void NCONF_free(CONF* conf) {
  if (conf == nullptr) return;
  conf->meth->destroy(conf);
}

void NCONF_free_data(CONF* conf) {
  if (conf == nullptr) return;
  conf->meth->destroy_data(conf);
}

int NCONF_load(CONF* conf, const char* file, long* eline) {
  if (conf == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, CONF_R_NO_CONF);
  return conf->meth->load(conf, file, eline);
}

int NCONF_load_bio(CONF* conf, BIO* bp, long* eline) {
  if (conf == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, CONF_R_NO_CONF);
  // No stream is not an empty configuration.
  if (bp == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, ERR_R_PASSED_NULL_PARAMETER);
  return conf->meth->load_bio(conf, bp, eline);
}

int NCONF_dump_bio(const CONF* conf, BIO* out) {
  if (conf == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, CONF_R_NO_CONF);
  return conf->meth->dump(conf, out);
}

TESSREL_STACK* NCONF_get_section(const CONF* conf, const char* section) {
  if (conf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CONF, CONF_R_NO_CONF);
  if (section == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CONF, CONF_R_NO_SECTION);
  return tsrl_conf_get_section_values(conf, section);
}

TESSREL_STACK* NCONF_get_section_names(const CONF* conf) {
  TESSREL_STACK* names = TESSREL_sk_new(tsrl::sk_compare<const char, section_name_cmp>);
  if (names == nullptr) return nullptr;
  if (conf != nullptr && conf->data != nullptr)
    TESSREL_LH_doall_arg(conf->data, collect_section, names);
  TESSREL_sk_sort(names);
  return names;
}

char* NCONF_get_string(const CONF* conf, const char* group, const char* name) {
  char* s = tsrl_conf_get_string(conf, group, name);
  if (s != nullptr) return s;
  if (conf == nullptr)
    ERR_raise(ERR_LIB_CONF, CONF_R_NO_CONF_OR_ENVIRONMENT_VARIABLE);
  else
    ERR_raise_data(ERR_LIB_CONF, CONF_R_NO_VALUE, "group=%s name=%s", group, name);
  return nullptr;
}

int NCONF_get_number_e(const CONF* conf, const char* group, const char* name, long* result) {
  if (result == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, ERR_R_PASSED_NULL_PARAMETER);
  const char* str = NCONF_get_string(conf, group, name);
  if (str == nullptr) return 0;
  int (*is_number)(const CONF*, char) = nullptr;
  int (*to_int)(const CONF*, char) = nullptr;
  if (conf != nullptr) {
    is_number = conf->meth->is_number;
    to_int = conf->meth->to_int;
  }
  long res = 0;
  for (;; ++str) {
    const char c = *str;
    if (!(is_number ? is_number(conf, c) : tsrl_isdigit(static_cast<unsigned char>(c)))) break;
    const int d = to_int ? to_int(conf, c) : c - '0';
    if ((2147483647L - d) / 10 < res) return TSRL_FAIL(0, ERR_LIB_CONF, CONF_R_NUMBER_TOO_LARGE);
    res = res * 10 + d;
  }
  *result = res;
  return 1;
}

TSRL_LIB_CTX* NCONF_get0_libctx(const CONF* conf) {
  return conf != nullptr ? conf->libctx : nullptr;
}

// The older calls.

int CONF_set_default_method(CONF_METHOD* meth) {
  *g_default_conf_method = meth;
  return 1;
}

void CONF_set_nconf(CONF* conf, TESSREL_LHASH* hash) {
  if (conf == nullptr) return;
  if (*g_default_conf_method == nullptr) *g_default_conf_method = NCONF_default();
  (*g_default_conf_method)->init(conf);
  conf->data = hash;
}

TESSREL_LHASH* CONF_load_bio(TESSREL_LHASH* conf, BIO* bp, long* eline) {
  CONF ctmp;
  CONF_set_nconf(&ctmp, conf);
  if (NCONF_load_bio(&ctmp, bp, eline) == 0) return nullptr;
  return ctmp.data;
}

TESSREL_LHASH* CONF_load(TESSREL_LHASH* conf, const char* file, long* eline) {
  BIO* in = tsrl_conf_open_file(file, "rb");
  if (in == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CONF, ERR_R_SYS_LIB);
  TESSREL_LHASH* ltmp = CONF_load_bio(conf, in, eline);
  BIO_free(in);
  return ltmp;
}

TESSREL_STACK* CONF_get_section(TESSREL_LHASH* conf, const char* section) {
  if (conf == nullptr) return nullptr;
  CONF ctmp;
  CONF_set_nconf(&ctmp, conf);
  return NCONF_get_section(&ctmp, section);
}

char* CONF_get_string(TESSREL_LHASH* conf, const char* group, const char* name) {
  if (conf == nullptr) return NCONF_get_string(nullptr, group, name);
  CONF ctmp;
  CONF_set_nconf(&ctmp, conf);
  return NCONF_get_string(&ctmp, group, name);
}

long CONF_get_number(TESSREL_LHASH* conf, const char* group, const char* name) {
  long result = 0;
  ERR_set_mark();
  int status;
  if (conf == nullptr) {
    status = NCONF_get_number_e(nullptr, group, name, &result);
  } else {
    CONF ctmp;
    CONF_set_nconf(&ctmp, conf);
    status = NCONF_get_number_e(&ctmp, group, name, &result);
  }
  ERR_pop_to_mark();
  return status == 0 ? 0L : result;
}

void CONF_free(TESSREL_LHASH* conf) {
  CONF ctmp;
  CONF_set_nconf(&ctmp, conf);
  NCONF_default()->destroy_data(&ctmp);
}

int CONF_dump_bio(TESSREL_LHASH* conf, BIO* out) {
  CONF ctmp;
  CONF_set_nconf(&ctmp, conf);
  return NCONF_dump_bio(&ctmp, out);
}

}  // extern "C"

long tsrl_conf_get_number(const CONF* conf, const char* section, const char* name) {
  long result = 0;
  ERR_set_mark();
  const int status = NCONF_get_number_e(conf, section, name, &result);
  ERR_pop_to_mark();
  return status == 0 ? 0L : result;
}
