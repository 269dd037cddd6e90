// The generic stack: a growable array of pointers with an optional comparison and a sorted flag,
// so that one container serves as a list and as a sorted set.
#include "internal/stack.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/bridge.h"
#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Stores caller-owned pointers in one array that is allocated on first need and grows by steps.
// Insertions go through sk_reserve, which secures room before slots are moved. A sorted flag, set
// by sorting and dropped by inserting, replacing or changing the comparison, decides whether a
// search bisects or scans. Elements are released only by the calls that are given a free function.
constexpr int kMinNodes = 4;
// The largest count whose slot array still fits in 32-bit sizes.
constexpr int kMaxNodes = 0x3FFFFFFF;

size_t slots_bytes(int n) { return static_cast<size_t>(n) * sizeof(const void*); }

// a and b are addresses of slots, not the elements, so a comparison must dereference once more to
// reach its objects.
int compare(TESSREL_sk_compfunc comp, const void* a, const void* b) {
  return tsrl::bridge::call(comp, a, b);
}

// The size after growing from current by 8/5 until it reaches target; 0 when the limit is hit.
int compute_growth(int target, int current) {
  // Needs a current of at least 2, as 1 * 8 / 5 is 1 and the loop would not end; arrays here start
  // at kMinNodes. From 4 the sizes run 6, 9, 14, 22, so a target of 10 gives 14.
  while (current < target) {
    if (current >= kMaxNodes) return 0;
    const int64_t grown = int64_t{current} * 8 / 5;
    if (grown > INT32_MAX) return 0;
    current = grown >= kMaxNodes ? kMaxNodes : static_cast<int>(grown);
  }
  return current;
}

// Makes room for n slots beyond the current count. Exact mode sets the size to that sum, with a
// minimum of kMinNodes, and may shrink the array; otherwise it only grows. On failure the existing
// slots stay as they were.
[[nodiscard]] int sk_reserve(TESSREL_STACK* st, int n, bool exact) {
  if (n > kMaxNodes - st->num) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_RECORDS);
  int num_alloc = st->num + n;
  if (num_alloc < kMinNodes) num_alloc = kMinNodes;

  if (st->data == nullptr) {
    // Allocation is postponed to the first element or reservation. A refused allocation records
    // an error, and setting up the task's error queue may fill this very stack meanwhile (the
    // register of stop handlers): its slots are kept and grown instead.
    auto* data = static_cast<const void**>(TSRL_zalloc(slots_bytes(num_alloc)));
    if (data == nullptr) return 0;
    if (st->data != nullptr) {
      TSRL_free(data);
      // Starts over rather than reusing num_alloc, because the count it was computed from may have
      // changed.
      return sk_reserve(st, n, exact);
    }
    st->data = data;
    st->num_alloc = num_alloc;
    return 1;
  }
  if (!exact) {
    if (num_alloc <= st->num_alloc) return 1;
    num_alloc = compute_growth(num_alloc, st->num_alloc);
    if (num_alloc == 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_RECORDS);
  } else if (num_alloc == st->num_alloc) {
    return 1;
  }
  auto* data = static_cast<const void**>(TSRL_realloc(st->data, slots_bytes(num_alloc)));
  if (data == nullptr) return 0;
  st->data = data;
  st->num_alloc = num_alloc;
  return 1;
}

// Heap sort: in place, and bounded whatever the caller's comparison answers.
void sort_slots(const void** a, int n, TESSREL_sk_compfunc comp) {
  auto less = [&](int i, int j) { return compare(comp, &a[i], &a[j]) < 0; };
  auto sift_down = [&](int root, int end) {
    for (;;) {
      int child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && less(child, child + 1)) ++child;
      if (!less(root, child)) return;
      std::swap(a[root], a[child]);
      root = child;
    }
  };
  // Builds a heap with the largest element at the root, from the last parent back to the first.
  // With 5 slots it starts at 1, whose children are 3 and 4.
  for (int start = n / 2 - 1; start >= 0; --start) sift_down(start, n);
  // Moves the largest remaining element behind the shrinking heap, which leaves ascending order.
  // Equal elements may change their relative order.
  for (int end = n - 1; end > 0; --end) {
    std::swap(a[0], a[end]);
    sift_down(0, end);
  }
}

// Closing a gap keeps the order of the rest, so the sorted flag stays valid. The count must not be
// zero.
void close_slot(TESSREL_STACK* st, int loc) {
  if (loc != st->num - 1)
    std::memmove(&st->data[loc], &st->data[loc + 1], slots_bytes(st->num - loc - 1));
  --st->num;
}

// Returns an index or -1. With pnum set, it also counts the matches, which costs further
// comparisons.
int internal_find(TESSREL_STACK* st, const void* data, int flags, int* pnum) {
  if (st == nullptr || st->num == 0) {
    if (pnum) *pnum = 0;
    return -1;
  }
  // Without a comparison, elements match by pointer identity, and the count stops at 1 even if the
  // pointer is stored twice.
  if (st->comp == nullptr) {
    for (int i = 0; i < st->num; ++i) {
      if (st->data[i] == data) {
        if (pnum) *pnum = 1;
        return i;
      }
    }
    if (pnum) *pnum = 0;
    return -1;
  }
  if (data == nullptr) {
    if (pnum) *pnum = 0;
    return -1;
  }
  // The scan does not sort the stack and ignores flags. Matches may lie apart, so counting them
  // means going through to the end.
  if (!st->sorted) {
    int res = -1;
    int count = 0;
    for (int i = 0; i < st->num; ++i) {
      if (compare(st->comp, &data, &st->data[i]) == 0) {
        if (res == -1) res = i;
        ++count;
        if (pnum == nullptr) return res;
      }
    }
    if (pnum) *pnum = count;
    return res;
  }
  // Counting runs forward from the match, so the search must return the first of equal elements.
  if (pnum) flags |= TSRL_BSEARCH_FIRST_VALUE_ON_MATCH;
  const auto* r = static_cast<const void* const*>(tsrl_bsearch(
      &data, st->data, st->num, static_cast<int>(sizeof(const void*)), st->comp, flags));
  if (pnum) {
    *pnum = 0;
    if (r != nullptr) {
      const int first = static_cast<int>(r - st->data);
      int n = 1;
      while (first + n < st->num && compare(st->comp, &data, &st->data[first + n]) == 0) ++n;
      *pnum = n;
    }
  }
  return r == nullptr ? -1 : static_cast<int>(r - st->data);
}

}  // namespace

extern "C" {

TESSREL_STACK* TESSREL_sk_new_null() { return TESSREL_sk_new_reserve(nullptr, 0); }

TESSREL_STACK* TESSREL_sk_new(TESSREL_sk_compfunc cmp) { return TESSREL_sk_new_reserve(cmp, 0); }

// With n of 0 or less no array is allocated until the first insertion.
TESSREL_STACK* TESSREL_sk_new_reserve(TESSREL_sk_compfunc cmp, int n) {
  auto* st = static_cast<TESSREL_STACK*>(TSRL_zalloc(sizeof(TESSREL_STACK)));
  if (st == nullptr) return nullptr;
  st->comp = cmp;
  if (n <= 0) return st;
  if (!sk_reserve(st, n, true)) {
    TESSREL_sk_free(st);
    return nullptr;
  }
  return st;
}

// n counts slots beyond those in use. A negative n is a successful no-op, and a small one can give
// memory back: 5 elements in 22 slots with n = 1 leave 6.
int TESSREL_sk_reserve(TESSREL_STACK* st, int n) {
  if (st == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (n < 0) return 1;
  return sk_reserve(st, n, true);
}

// Frees the array but not the elements, which remain the caller's.
void TESSREL_sk_free(TESSREL_STACK* st) {
  if (st == nullptr) return;
  TSRL_free(st->data);
  TSRL_free(st);
}

void TESSREL_sk_pop_free(TESSREL_STACK* st, TESSREL_sk_freefunc func) {
  if (st == nullptr) return;
  for (int i = 0; i < st->num; ++i)
    if (st->data[i] != nullptr) tsrl::bridge::call(func, const_cast<void*>(st->data[i]));
  TESSREL_sk_free(st);
}

// Forgets the elements without freeing them and keeps the array for reuse.
void TESSREL_sk_zero(TESSREL_STACK* st) {
  if (st == nullptr || st->num == 0) return;
  std::memset(st->data, 0, slots_bytes(st->num));
  st->num = 0;
}

// The -1 for null lets a loop up to this count simply not run.
int TESSREL_sk_num(const TESSREL_STACK* st) { return st == nullptr ? -1 : st->num; }

// A null result can also be a stored null pointer.
void* TESSREL_sk_value(const TESSREL_STACK* st, int i) {
  if (st == nullptr || i < 0 || i >= st->num) return nullptr;
  return const_cast<void*>(st->data[i]);
}

// The pointer replaced is not freed; a caller that owns it must fetch it first.
void* TESSREL_sk_set(TESSREL_STACK* st, int i, const void* data) {
  if (st == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (i < 0 || i >= st->num)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT, "i=%d", i);
  st->data[i] = data;
  st->sorted = 0;
  return const_cast<void*>(data);
}

// Returns the new count, or 0 on failure, when the element still belongs to the caller. Any loc
// outside the current elements, such as -1, appends.
int TESSREL_sk_insert(TESSREL_STACK* st, const void* data, int loc) {
  if (st == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (st->num == kMaxNodes) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_RECORDS);
  if (!sk_reserve(st, 1, false)) return 0;
  if (loc < 0 || loc >= st->num) {
    st->data[st->num] = data;
  } else {
    std::memmove(&st->data[loc + 1], &st->data[loc], slots_bytes(st->num - loc));
    st->data[loc] = data;
  }
  ++st->num;
  st->sorted = 0;
  return st->num;
}

int TESSREL_sk_push(TESSREL_STACK* st, const void* data) {
  if (st == nullptr) return 0;
  return TESSREL_sk_insert(st, data, st->num);
}

int TESSREL_sk_unshift(TESSREL_STACK* st, const void* data) {
  return TESSREL_sk_insert(st, data, 0);
}

// Gives the element back to the caller without freeing it and shifts later ones down, so their
// indexes drop by one.
void* TESSREL_sk_delete(TESSREL_STACK* st, int loc) {
  if (st == nullptr || loc < 0 || loc >= st->num) return nullptr;
  const void* ret = st->data[loc];
  close_slot(st, loc);
  return const_cast<void*>(ret);
}

// Compares pointers and ignores the comparison function; only the first occurrence is removed.
void* TESSREL_sk_delete_ptr(TESSREL_STACK* st, const void* p) {
  if (st == nullptr) return nullptr;
  for (int i = 0; i < st->num; ++i) {
    if (st->data[i] == p) {
      close_slot(st, i);
      return const_cast<void*>(p);
    }
  }
  return nullptr;
}

void* TESSREL_sk_pop(TESSREL_STACK* st) {
  if (st == nullptr || st->num == 0) return nullptr;
  return TESSREL_sk_delete(st, st->num - 1);
}

void* TESSREL_sk_shift(TESSREL_STACK* st) {
  if (st == nullptr || st->num == 0) return nullptr;
  return TESSREL_sk_delete(st, 0);
}

int TESSREL_sk_find(TESSREL_STACK* st, const void* data) {
  return internal_find(st, data, TSRL_BSEARCH_FIRST_VALUE_ON_MATCH, nullptr);
}

// The no-match flag matters only on a sorted stack; otherwise a missing element gives -1.
int TESSREL_sk_find_ex(TESSREL_STACK* st, const void* data) {
  return internal_find(st, data, TSRL_BSEARCH_VALUE_ON_NOMATCH, nullptr);
}

int TESSREL_sk_find_all(TESSREL_STACK* st, const void* data, int* pnum) {
  return internal_find(st, data, TSRL_BSEARCH_FIRST_VALUE_ON_MATCH, pnum);
}

// Without a comparison the flag stays clear. Stacks of 0 or 1 elements are marked sorted without
// calling it.
void TESSREL_sk_sort(TESSREL_STACK* st) {
  if (st == nullptr || st->sorted || st->comp == nullptr) return;
  if (st->num > 1) sort_slots(st->data, st->num, st->comp);
  st->sorted = 1;
}

int TESSREL_sk_is_sorted(const TESSREL_STACK* st) { return st == nullptr ? 1 : st->sorted; }

TESSREL_sk_compfunc TESSREL_sk_set_cmp_func(TESSREL_STACK* st, TESSREL_sk_compfunc cmp) {
  if (st == nullptr) return nullptr;
  const TESSREL_sk_compfunc old = st->comp;
  // The present order means nothing to a different comparison, and bisecting by it would miss
  // elements.
  if (st->comp != cmp) st->sorted = 0;
  st->comp = cmp;
  return old;
}

// Copies the pointers, not what they point to, so only one of the two stacks may free the
// elements. The comparison and sorted flag carry over; a null source gives an empty stack.
TESSREL_STACK* TESSREL_sk_dup(const TESSREL_STACK* sk) {
  auto* ret = static_cast<TESSREL_STACK*>(TSRL_malloc(sizeof(TESSREL_STACK)));
  if (ret == nullptr) return nullptr;
  if (sk == nullptr) {
    *ret = TESSREL_STACK{};
    return ret;
  }
  *ret = *sk;
  if (sk->num == 0) {
    // An empty copy gets its array on first use.
    ret->data = nullptr;
    ret->num_alloc = 0;
    return ret;
  }
  ret->data = static_cast<const void**>(TSRL_malloc(slots_bytes(sk->num_alloc)));
  if (ret->data == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  std::memcpy(ret->data, sk->data, slots_bytes(sk->num));
  return ret;
}

// Copies each element with copy_func, while null slots stay null. A null from copy_func counts as
// failure: the copies made so far go to free_func and null is returned.
TESSREL_STACK* TESSREL_sk_deep_copy(const TESSREL_STACK* sk, TESSREL_sk_copyfunc copy_func,
                                    TESSREL_sk_freefunc free_func) {
  auto* ret = static_cast<TESSREL_STACK*>(TSRL_malloc(sizeof(TESSREL_STACK)));
  if (ret == nullptr) return nullptr;
  if (sk == nullptr) {
    *ret = TESSREL_STACK{};
    return ret;
  }
  *ret = *sk;
  if (sk->num == 0) {
    ret->data = nullptr;
    ret->num_alloc = 0;
    return ret;
  }
  // The minimum keeps later growth working, as compute_growth relies on it.
  ret->num_alloc = sk->num > kMinNodes ? sk->num : kMinNodes;
  ret->data = static_cast<const void**>(TSRL_zalloc(slots_bytes(ret->num_alloc)));
  if (ret->data == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  for (int i = 0; i < ret->num; ++i) {
    if (sk->data[i] == nullptr) continue;
    ret->data[i] = tsrl::bridge::call(copy_func, sk->data[i]);
    if (ret->data[i] == nullptr) {
      while (--i >= 0)
        if (ret->data[i] != nullptr) tsrl::bridge::call(free_func, const_cast<void*>(ret->data[i]));
      TESSREL_sk_free(ret);
      return nullptr;
    }
  }
  return ret;
}

}  // extern "C"
