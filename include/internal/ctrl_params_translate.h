// Translation of public-key context commands, text controls and legacy-context parameters into
// typed parameters and back, driven by constant tables of entries.
#ifndef TESSREL_INTERNAL_CTRL_PARAMS_TRANSLATE_H
#define TESSREL_INTERNAL_CTRL_PARAMS_TRANSLATE_H

#include <cstddef>

#include "internal/mem.h"
#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::xlate {

inline constexpr int kActionNone = 0;
inline constexpr int kActionGet = 1;
inline constexpr int kActionSet = 2;

inline constexpr int kStKeyGet = 0;
inline constexpr int kStCtrlPre = 1;
inline constexpr int kStCtrlPost = 2;
inline constexpr int kStCtrlCleanup = 3;
inline constexpr int kStStrPre = 4;
inline constexpr int kStStrPost = 5;
inline constexpr int kStStrCleanup = 6;
inline constexpr int kStParamsPre = 7;
inline constexpr int kStParamsPost = 8;
inline constexpr int kStParamsCleanup = 9;

inline constexpr unsigned kTypeCaller = 0;
inline constexpr unsigned kTypeInt = 1;
inline constexpr unsigned kTypeUint = 2;
inline constexpr unsigned kTypeUtf8 = 4;
inline constexpr unsigned kTypeOctets = 5;
inline constexpr unsigned kTypeUtf8Ptr = 6;
inline constexpr unsigned kTypeOctetPtr = 7;

inline constexpr int kOpSig = 0xC1F0;

struct Translation;

// The working record of one translation; every translation starts from a zeroed record.
struct Work {
  EVP_PKEY_CTX* pctx;
  int action;
  int ctrl_cmd;
  const char* ctrl_str;
  int ishex;
  int p1;
  void* p2;
  size_t sz;
  TSRL_PARAM* params;
  void* orig_p2;
  char name_buf[50];
  void* allocated_buf;
  void* bufp;
  size_t allocated_buf_len;
  int num;  // receives an int answered through p2 by a legacy command
  // An object made for a command that takes it over (set0); freed unless the command succeeded.
  ASN1_OBJECT* handed_obj;
};

// Frees the buffer a translation allocated, and an object no command took, on every path out of
// a driver.
struct BufferGuard {
  Work& w;
  ~BufferGuard() {
    TSRL_free(w.allocated_buf);
    w.allocated_buf = nullptr;
    w.allocated_buf_len = 0;
    ASN1_OBJECT_free(w.handed_obj);
    w.handed_obj = nullptr;
  }
};

using Fixup = int (*)(int state, const Translation* t, Work* w);

struct Translation {
  int action;
  int keytype1;
  int keytype2;
  int optype;
  int ctrl_num;
  const char* ctrl_str;
  const char* ctrl_hexstr;
  const char* param_key;
  unsigned data_type;
  Fixup fixup;
};

const Translation* lookup_translation_entry(Translation* tmpl, const Translation* table,
                                            size_t count);
int default_check(int state, const Translation* t, const Work* w);
int default_fixup_args(int state, const Translation* t, Work* w);

// The context and key tables, for the table tests.
const Translation* ctx_table(size_t* count);
const Translation* key_table(size_t* count);

// Runs one translation step of entry t (its fixup, else the default step).
int run_fixup(int state, const Translation* t, Work* w);

}  // namespace tsrl::xlate

// DH generation types by number and by name (flavour 0 for DH, 0x1000 for DHX).
const char* tsrl_dh_gen_type_id_to_name(int id);
int tsrl_dh_gen_type_name_to_id(const char* name, int flavour);

// The drivers, called by the public-key context.
int evp_pkey_ctx_ctrl_to_param(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1,
                               void* p2);
int evp_pkey_ctx_ctrl_str_to_param(EVP_PKEY_CTX* ctx, const char* name, const char* value);
int evp_pkey_ctx_set_params_via_ctrl(EVP_PKEY_CTX* ctx, const TSRL_PARAM* params);
int evp_pkey_ctx_get_params_via_ctrl(EVP_PKEY_CTX* ctx, TSRL_PARAM* params);
// Key parameters of a key without a provider side: 1 or the last getter's result, -2 for a
// parameter key the key table does not know (nothing recorded).
int evp_pkey_get_params_by_translation(const EVP_PKEY* pk, TSRL_PARAM* params);

#endif  // TESSREL_INTERNAL_CTRL_PARAMS_TRANSLATE_H
