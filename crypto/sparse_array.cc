// Sparse array: a tree of 16-way nodes, each level taking 4 bits of the index, so that only the
// indices in use cost memory. Nodes are freed only with the whole array.
#include "internal/sparse_array.h"

#include <cstdint>

#include "internal/bridge.h"
#include "internal/mem.h"

namespace {

// Maps 64-bit indices to caller-supplied pointers, with a null pointer meaning absent. tsrl_sa_set
// grows the tree upwards until its levels cover the index, then creates the nodes on the path;
// tsrl_sa_get follows the same path without allocating. The levels, top and nelem fields describe
// the tree to all of them, and every index up to top must fit in levels. Visiting and freeing
// share one iterative walk, sa_doall, which differs only in the callbacks it is given.
constexpr int kBitsPerLevel = 4;
constexpr int kNodeSize = 1 << kBitsPerLevel;
constexpr uint64_t kNodeMask = kNodeSize - 1;
constexpr int kMaxLevels = 64 / kBitsPerLevel;

}  // namespace

namespace {

using LeafFn = void (*)(uint64_t, void*, void*);
using NodeFn = void (*)(void**);

// Depth first, slots in ascending order, so leaves come in ascending index order; a node is
// handed to node_fn after its slots.
void sa_doall(const TESSREL_SA* sa, NodeFn node_fn, LeafFn leaf_fn, void* arg) {
  if (sa == nullptr || sa->nodes == nullptr) return;
  int i[kMaxLevels];
  void** nodes[kMaxLevels];
  uint64_t idx = 0;
  int l = 0;
  i[0] = 0;
  nodes[0] = sa->nodes;
  while (l >= 0) {
    const int n = i[l];
    void** const p = nodes[l];
    if (n >= kNodeSize) {
      if (p != nullptr && node_fn != nullptr) node_fn(p);
      --l;
      idx >>= kBitsPerLevel;
    } else {
      // Advance before descending, so that the walk resumes at the next slot and never rereads a
      // child that node_fn may have freed.
      i[l] = n + 1;
      if (p != nullptr && p[n] != nullptr) {
        // idx gathers one hex digit per level: slot 2 in the root gives 0x2, the descent shifts it
        // to 0x20, and slot 10 below makes 0x2A.
        idx = (idx & ~kNodeMask) | static_cast<uint64_t>(n);
        if (l < sa->levels - 1) {
          ++l;
          i[l] = 0;
          nodes[l] = static_cast<void**>(p[n]);
          idx <<= kBitsPerLevel;
        } else if (leaf_fn != nullptr) {
          leaf_fn(idx, p[n], arg);
        }
      }
    }
  }
}

void free_node(void** p) { TSRL_free(p); }

void free_leaf(uint64_t, void* p, void*) { TSRL_free(p); }

// Wraps the callback because a function pointer cannot portably be converted to void*.
struct DoallArg {
  void (*leaf)(uint64_t, void*);
};

struct DoallArgArg {
  void (*leaf)(uint64_t, void*, void*);
  void* arg;
};

void trampoline(uint64_t n, void* value, void* arg) {
  tsrl::bridge::call(static_cast<DoallArg*>(arg)->leaf, n, value);
}

void call_with_arg(uint64_t n, void* value, void* arg) {
  auto* a = static_cast<DoallArgArg*>(arg);
  tsrl::bridge::call(a->leaf, n, value, a->arg);
}

void** alloc_node() { return static_cast<void**>(TSRL_zalloc(kNodeSize * sizeof(void*))); }

}  // namespace

TESSREL_SA* tsrl_sa_new() { return static_cast<TESSREL_SA*>(TSRL_zalloc(sizeof(TESSREL_SA))); }

// Frees the nodes and the array but not the stored values, which remain the caller's.
void tsrl_sa_free(TESSREL_SA* sa) {
  if (sa == nullptr) return;
  sa_doall(sa, &free_node, nullptr, nullptr);
  TSRL_free(sa);
}

// Also frees each stored value with TSRL_free, so the values must come from the matching
// allocator.
void tsrl_sa_free_leaves(TESSREL_SA* sa) {
  if (sa == nullptr) return;
  sa_doall(sa, &free_node, &free_leaf, nullptr);
  TSRL_free(sa);
}

size_t tsrl_sa_num(const TESSREL_SA* sa) { return sa == nullptr ? 0 : sa->nelem; }

void tsrl_sa_doall(const TESSREL_SA* sa, void (*leaf)(uint64_t, void*)) {
  DoallArg arg{leaf};
  sa_doall(sa, nullptr, &trampoline, &arg);
}

void tsrl_sa_doall_arg(const TESSREL_SA* sa, void (*leaf)(uint64_t, void*, void*), void* arg) {
  DoallArgArg a{leaf, arg};
  sa_doall(sa, nullptr, &call_with_arg, &a);
}

void* tsrl_sa_get(const TESSREL_SA* sa, uint64_t n) {
  // The test against top is needed for correctness: in a one-level tree, index 0x15 would
  // otherwise be masked to slot 5 and return another entry's value.
  if (sa == nullptr || sa->nelem == 0 || n > sa->top) return nullptr;
  void** p = sa->nodes;
  for (int level = sa->levels - 1; p != nullptr && level > 0; --level)
    p = static_cast<void**>(p[(n >> (kBitsPerLevel * level)) & kNodeMask]);
  return p == nullptr ? nullptr : p[n & kNodeMask];
}

int tsrl_sa_set(TESSREL_SA* sa, uint64_t n, void* val) {
  if (sa == nullptr) return 0;
  int levels = 0;
  for (uint64_t t = n; t != 0; t >>= kBitsPerLevel) ++levels;
  if (levels == 0) levels = 1;

  // The old root becomes slot 0 of the new one, since existing indices have 0 as their new leading
  // digit. Each pass leaves a valid tree, so a failed allocation loses no entry.
  for (; sa->levels < levels; ++sa->levels) {
    void** p = alloc_node();
    if (p == nullptr) return 0;
    p[0] = sa->nodes;
    sa->nodes = p;
  }
  // Raised only once the levels suffice, as tsrl_sa_get relies on that; removing an entry does not
  // lower it.
  if (n > sa->top) sa->top = n;

  void** p = sa->nodes;
  for (int level = sa->levels - 1; level > 0; --level) {
    const uint64_t i = (n >> (kBitsPerLevel * level)) & kNodeMask;
    if (p[i] == nullptr && (p[i] = alloc_node()) == nullptr) return 0;
    p = static_cast<void**>(p[i]);
  }
  void*& slot = p[n & kNodeMask];
  if (slot == nullptr && val != nullptr)
    ++sa->nelem;
  else if (slot != nullptr && val == nullptr)
    --sa->nelem;
  // An earlier value is overwritten, not freed.
  slot = val;
  return 1;
}
