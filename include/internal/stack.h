// Typed stacks: StackOf<T> is a TESSREL_STACK whose elements are T pointers. The functions here
// are casts over the C API and add no behaviour; comparisons, free and copy functions are
// written for T and adapted with sk_compare, sk_free_as and sk_copy_as.
#pragma once

#include "tessrel/stack.h"

// The stack itself: the C API's only view is the opaque pointer.
struct stack_st {
  int num;
  const void** data;  // null until the first element or reservation
  int sorted;
  int num_alloc;
  TESSREL_sk_compfunc comp;
};

namespace tsrl {

// Never defined: a pointer to it is a TESSREL_STACK holding T pointers.
template <typename T>
struct StackOf;

template <typename T>
TESSREL_STACK* sk_raw(StackOf<T>* st) {
  return reinterpret_cast<TESSREL_STACK*>(st);
}
template <typename T>
const TESSREL_STACK* sk_raw(const StackOf<T>* st) {
  return reinterpret_cast<const TESSREL_STACK*>(st);
}
template <typename T>
StackOf<T>* sk_typed(TESSREL_STACK* st) {
  return reinterpret_cast<StackOf<T>*>(st);
}

// Adapts a comparison of two elements to the stack's comparison of pointers to stored pointers.
template <typename T, int (*Cmp)(const T* const*, const T* const*)>
int sk_compare(const void* a, const void* b) {
  return Cmp(static_cast<const T* const*>(a), static_cast<const T* const*>(b));
}
template <typename T, void (*Free)(T*)>
void sk_free_as(void* p) {
  Free(static_cast<T*>(p));
}
template <typename T, T* (*Copy)(const T*)>
void* sk_copy_as(const void* p) {
  return Copy(static_cast<const T*>(p));
}

template <typename T>
StackOf<T>* sk_new(TESSREL_sk_compfunc cmp) {
  return sk_typed<T>(TESSREL_sk_new(cmp));
}
template <typename T>
StackOf<T>* sk_new_null() {
  return sk_typed<T>(TESSREL_sk_new_null());
}
template <typename T>
StackOf<T>* sk_new_reserve(TESSREL_sk_compfunc cmp, int n) {
  return sk_typed<T>(TESSREL_sk_new_reserve(cmp, n));
}
template <typename T>
int sk_reserve(StackOf<T>* st, int n) {
  return TESSREL_sk_reserve(sk_raw(st), n);
}
template <typename T>
void sk_free(StackOf<T>* st) {
  TESSREL_sk_free(sk_raw(st));
}
template <typename T>
void sk_pop_free(StackOf<T>* st, TESSREL_sk_freefunc free_func) {
  TESSREL_sk_pop_free(sk_raw(st), free_func);
}
template <typename T>
void sk_zero(StackOf<T>* st) {
  TESSREL_sk_zero(sk_raw(st));
}
template <typename T>
int sk_num(const StackOf<T>* st) {
  return TESSREL_sk_num(sk_raw(st));
}
template <typename T>
T* sk_value(const StackOf<T>* st, int i) {
  return static_cast<T*>(TESSREL_sk_value(sk_raw(st), i));
}
template <typename T>
T* sk_set(StackOf<T>* st, int i, T* v) {
  return static_cast<T*>(TESSREL_sk_set(sk_raw(st), i, v));
}
template <typename T>
int sk_insert(StackOf<T>* st, T* v, int where) {
  return TESSREL_sk_insert(sk_raw(st), v, where);
}
template <typename T>
int sk_push(StackOf<T>* st, T* v) {
  return TESSREL_sk_push(sk_raw(st), v);
}
template <typename T>
int sk_unshift(StackOf<T>* st, T* v) {
  return TESSREL_sk_unshift(sk_raw(st), v);
}
template <typename T>
T* sk_delete(StackOf<T>* st, int i) {
  return static_cast<T*>(TESSREL_sk_delete(sk_raw(st), i));
}
template <typename T>
T* sk_delete_ptr(StackOf<T>* st, const T* v) {
  return static_cast<T*>(TESSREL_sk_delete_ptr(sk_raw(st), v));
}
template <typename T>
T* sk_pop(StackOf<T>* st) {
  return static_cast<T*>(TESSREL_sk_pop(sk_raw(st)));
}
template <typename T>
T* sk_shift(StackOf<T>* st) {
  return static_cast<T*>(TESSREL_sk_shift(sk_raw(st)));
}
template <typename T>
int sk_find(StackOf<T>* st, const T* v) {
  return TESSREL_sk_find(sk_raw(st), v);
}
template <typename T>
int sk_find_ex(StackOf<T>* st, const T* v) {
  return TESSREL_sk_find_ex(sk_raw(st), v);
}
template <typename T>
int sk_find_all(StackOf<T>* st, const T* v, int* pnum) {
  return TESSREL_sk_find_all(sk_raw(st), v, pnum);
}
template <typename T>
void sk_sort(StackOf<T>* st) {
  TESSREL_sk_sort(sk_raw(st));
}
template <typename T>
int sk_is_sorted(const StackOf<T>* st) {
  return TESSREL_sk_is_sorted(sk_raw(st));
}
template <typename T>
TESSREL_sk_compfunc sk_set_cmp_func(StackOf<T>* st, TESSREL_sk_compfunc cmp) {
  return TESSREL_sk_set_cmp_func(sk_raw(st), cmp);
}
template <typename T>
StackOf<T>* sk_dup(const StackOf<T>* st) {
  return sk_typed<T>(TESSREL_sk_dup(sk_raw(st)));
}
template <typename T>
StackOf<T>* sk_deep_copy(const StackOf<T>* st, TESSREL_sk_copyfunc copy_func,
                         TESSREL_sk_freefunc free_func) {
  return sk_typed<T>(TESSREL_sk_deep_copy(sk_raw(st), copy_func, free_func));
}

}  // namespace tsrl
