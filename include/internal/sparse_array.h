// Sparse array: unsigned 64-bit indices to pointers, in a tree of 16-way nodes that is as deep
// as the largest index needs.
#pragma once

#include <cstddef>
#include <cstdint>

struct sparse_array_st {
  int levels;    // depth of the tree; 0 while empty
  uint64_t top;  // the largest index ever set
  size_t nelem;  // non-null values stored
  void** nodes;  // the root: 16 slots
};
typedef struct sparse_array_st TESSREL_SA;

[[nodiscard]] TESSREL_SA* tsrl_sa_new();
void tsrl_sa_free(TESSREL_SA* sa);
// Also frees every stored value with the library's allocator.
void tsrl_sa_free_leaves(TESSREL_SA* sa);
[[nodiscard]] size_t tsrl_sa_num(const TESSREL_SA* sa);
[[nodiscard]] void* tsrl_sa_get(const TESSREL_SA* sa, uint64_t n);
// A null value clears the index. Returns 1, or 0 on a null array or allocation failure.
[[nodiscard]] int tsrl_sa_set(TESSREL_SA* sa, uint64_t n, void* val);
// Visits every non-null value in ascending index order; the functions go through the bridge.
void tsrl_sa_doall(const TESSREL_SA* sa, void (*leaf)(uint64_t, void*));
void tsrl_sa_doall_arg(const TESSREL_SA* sa, void (*leaf)(uint64_t, void*, void*), void* arg);
