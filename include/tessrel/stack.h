/* The generic stack: a growable array of pointers, optionally kept sorted. */
#ifndef TESSREL_STACK_H
#define TESSREL_STACK_H

#include "tessrel/cryptoerr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares an opaque container of void pointers, so callers reach elements through these functions
   and cannot depend on the layout. Positions and counts are plain int. Ordering comes from a
   comparison callback given at creation or later, while releasing or duplicating the elements
   needs callbacks that know their real type. */
typedef struct stack_st TESSREL_STACK;

/* Called with two pointers to stored elements (each a pointer to a stored pointer). */
typedef int (*TESSREL_sk_compfunc)(const void *, const void *);
typedef void (*TESSREL_sk_freefunc)(void *);
typedef void *(*TESSREL_sk_copyfunc)(const void *);

/* cmp receives slot addresses, so a stack of char * needs a wrapper that dereferences each
   argument before calling strcmp. */
TESSREL_STACK *TESSREL_sk_new(TESSREL_sk_compfunc cmp);
TESSREL_STACK *TESSREL_sk_new_null(void);
TESSREL_STACK *TESSREL_sk_new_reserve(TESSREL_sk_compfunc cmp, int n);
int TESSREL_sk_reserve(TESSREL_STACK *st, int n);
void TESSREL_sk_free(TESSREL_STACK *st);
void TESSREL_sk_pop_free(TESSREL_STACK *st, TESSREL_sk_freefunc func);
void TESSREL_sk_zero(TESSREL_STACK *st);

int TESSREL_sk_num(const TESSREL_STACK *st);
void *TESSREL_sk_value(const TESSREL_STACK *st, int i);
void *TESSREL_sk_set(TESSREL_STACK *st, int i, const void *data);

int TESSREL_sk_insert(TESSREL_STACK *st, const void *data, int where);
int TESSREL_sk_push(TESSREL_STACK *st, const void *data);
int TESSREL_sk_unshift(TESSREL_STACK *st, const void *data);
void *TESSREL_sk_delete(TESSREL_STACK *st, int loc);
void *TESSREL_sk_delete_ptr(TESSREL_STACK *st, const void *p);
void *TESSREL_sk_pop(TESSREL_STACK *st);
void *TESSREL_sk_shift(TESSREL_STACK *st);

int TESSREL_sk_find(TESSREL_STACK *st, const void *data);
int TESSREL_sk_find_ex(TESSREL_STACK *st, const void *data);
int TESSREL_sk_find_all(TESSREL_STACK *st, const void *data, int *pnum);
void TESSREL_sk_sort(TESSREL_STACK *st);
int TESSREL_sk_is_sorted(const TESSREL_STACK *st);
TESSREL_sk_compfunc TESSREL_sk_set_cmp_func(TESSREL_STACK *st, TESSREL_sk_compfunc cmp);

/* With no copy callback the elements cannot be duplicated: both stacks hold the same pointers, and
   freeing the elements through both would free them twice. */
TESSREL_STACK *TESSREL_sk_dup(const TESSREL_STACK *st);
TESSREL_STACK *TESSREL_sk_deep_copy(const TESSREL_STACK *st, TESSREL_sk_copyfunc copy_func,
                                    TESSREL_sk_freefunc free_func);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_STACK_H */
