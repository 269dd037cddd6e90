// Shared-object handles. The only method is the null method: handles can be made, named,
// configured and freed, but loading, symbol lookup, path queries and global lookups fail with
// "functionality not supported".
#pragma once

#include <cstdint>

#include "internal/dso_reasons.h"
#include "tessrel/crypto.h"

// Defines a reference-counted handle that pairs a file name, flags and optional name hooks with a
// table of loader operations. The DSO_ calls take the handle, and its method table holds the
// operations behind loading, binding, control and name handling.
struct dso_st;
typedef struct dso_st DSO;
// A generic function pointer: cast a bound symbol back to its real type before calling it, since a
// call through the wrong type is undefined.
typedef void (*DSO_FUNC_TYPE)(void);
typedef char* (*DSO_NAME_CONVERTER_FUNC)(DSO*, const char*);
typedef char* (*DSO_MERGER_FUNC)(DSO*, const char*, const char*);

struct dso_meth_st {
  const char* name;
  int (*dso_load)(DSO* dso);
  int (*dso_unload)(DSO* dso);
  DSO_FUNC_TYPE (*dso_bind_func)(DSO* dso, const char* symname);
  long (*dso_ctrl)(DSO* dso, int cmd, long larg, void* parg);
  DSO_NAME_CONVERTER_FUNC dso_name_converter;
  DSO_MERGER_FUNC dso_merger;
  int (*init)(DSO* dso);
  int (*finish)(DSO* dso);
  int (*pathbyaddr)(void* addr, char* path, int sz);
  void* (*globallookup)(const char* symname);
};
typedef struct dso_meth_st DSO_METHOD;

struct dso_st {
  const DSO_METHOD* meth;
  TESSREL_STACK* meth_data;
  int32_t references;
  int32_t flags;
  CRYPTO_EX_DATA ex_data;
  // These have the same types as the method's two hooks, so a single handle can carry its own.
  DSO_NAME_CONVERTER_FUNC name_converter;
  DSO_MERGER_FUNC merger;
  char* filename;
  char* loaded_filename;
};

#define DSO_CTRL_GET_FLAGS 1
// SET replaces the flags and OR adds to them: from 0x01, OR with 0x04 gives 0x05, while SET gives
// 0x04.
#define DSO_CTRL_SET_FLAGS 2
#define DSO_CTRL_OR_FLAGS 3

#define DSO_FLAG_NO_NAME_TRANSLATION 0x01
#define DSO_FLAG_NO_UNLOAD_ON_FREE 0x04

extern "C" {

DSO* DSO_new();
DSO* DSO_new_method(const DSO_METHOD* method);
int DSO_free(DSO* dso);
// Each reference taken here needs its own DSO_free.
int DSO_up_ref(DSO* dso);
long DSO_ctrl(DSO* dso, int cmd, long larg, void* parg);
const char* DSO_get_filename(DSO* dso);
int DSO_set_filename(DSO* dso, const char* filename);
char* DSO_merge(DSO* dso, const char* filespec1, const char* filespec2);
char* DSO_convert_filename(DSO* dso, const char* filename);
DSO* DSO_load(DSO* dso, const char* filename, const DSO_METHOD* meth, int flags);
DSO_FUNC_TYPE DSO_bind_func(DSO* dso, const char* symname);
int DSO_pathbyaddr(void* addr, char* path, int sz);
DSO* DSO_dsobyaddr(void* addr, int flags);
void* DSO_global_lookup(const char* name);
const DSO_METHOD* DSO_METHOD_default();

}  // extern "C"
