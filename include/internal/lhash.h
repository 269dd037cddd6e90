// Internal additions to the hash table.
#pragma once

#include <cstdint>

#include "tessrel/lhash.h"

// The table's layout, shared with the statistics printers.
struct lhash_node_st {
  void* data;
  lhash_node_st* next;
  uint32_t hash;
};

struct lhash_st {
  lhash_node_st** b;
  TESSREL_LH_COMPFUNC comp;
  TESSREL_LH_HASHFUNC hash;
  TESSREL_LH_HASHFUNCTHUNK hashw;
  TESSREL_LH_COMPFUNCTHUNK compw;
  TESSREL_LH_DOALL_FUNC_THUNK daw;
  TESSREL_LH_DOALL_FUNCARG_THUNK daaw;
  uint32_t num_nodes;
  uint32_t num_alloc_nodes;
  uint32_t p;
  uint32_t pmax;
  uint32_t up_load;
  uint32_t down_load;
  uint32_t num_items;
  int32_t error;
  // Whether the hash and compare targets (the thunks when set) are native code: settled when
  // they are set, so that lookups skip the bridge's check on every call.
  bool hash_native;
  bool comp_native;
};

unsigned long tsrl_lh_strcasehash(const char* c);
