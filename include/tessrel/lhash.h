/* The general hash table of pointers: chained buckets that grow and shrink one bucket at a time. */
#ifndef TESSREL_LHASH_H
#define TESSREL_LHASH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Incomplete here, so code that includes this header can hold a table by pointer but cannot
   declare one or read its fields. */
typedef struct lhash_st TESSREL_LHASH;
typedef int (*TESSREL_LH_COMPFUNC)(const void *, const void *);
/* Must agree with the comparison function: items that compare equal need equal hashes, or a lookup
   searches the wrong bucket. */
typedef unsigned long (*TESSREL_LH_HASHFUNC)(const void *);
typedef void (*TESSREL_LH_DOALL_FUNC)(void *);
typedef void (*TESSREL_LH_DOALL_FUNCARG)(void *, void *);
/* The thunk types receive the caller's function as a last argument, so a typed wrapper can cast it
   back to its real type before the call. Calling a function through a mismatched pointer type is
   undefined in C. */
typedef unsigned long (*TESSREL_LH_HASHFUNCTHUNK)(const void *, TESSREL_LH_HASHFUNC hfn);
typedef int (*TESSREL_LH_COMPFUNCTHUNK)(const void *, const void *, TESSREL_LH_COMPFUNC cfn);
typedef void (*TESSREL_LH_DOALL_FUNC_THUNK)(void *, TESSREL_LH_DOALL_FUNC doall);
typedef void (*TESSREL_LH_DOALL_FUNCARG_THUNK)(void *, void *, TESSREL_LH_DOALL_FUNCARG doall);

TESSREL_LHASH *TESSREL_LH_new(TESSREL_LH_HASHFUNC h, TESSREL_LH_COMPFUNC c);
TESSREL_LHASH *TESSREL_LH_set_thunks(TESSREL_LHASH *lh, TESSREL_LH_HASHFUNCTHUNK hw,
                                     TESSREL_LH_COMPFUNCTHUNK cw, TESSREL_LH_DOALL_FUNC_THUNK daw,
                                     TESSREL_LH_DOALL_FUNCARG_THUNK daaw);
void TESSREL_LH_free(TESSREL_LHASH *lh);
void TESSREL_LH_flush(TESSREL_LHASH *lh);
/* The table keeps the pointer, so the fields that the hash function reads must not change while
   the item is stored; a later lookup would hash to a different bucket. */
void *TESSREL_LH_insert(TESSREL_LHASH *lh, void *data);
void *TESSREL_LH_delete(TESSREL_LHASH *lh, const void *data);
/* data serves as a search key, so a temporary record with the fields read by the hash and
   comparison functions filled in is enough. */
void *TESSREL_LH_retrieve(TESSREL_LHASH *lh, const void *data);
void TESSREL_LH_doall(TESSREL_LHASH *lh, TESSREL_LH_DOALL_FUNC func);
void TESSREL_LH_doall_arg(TESSREL_LHASH *lh, TESSREL_LH_DOALL_FUNCARG func, void *arg);
void TESSREL_LH_doall_arg_thunk(TESSREL_LHASH *lh, TESSREL_LH_DOALL_FUNCARG_THUNK daaw,
                                TESSREL_LH_DOALL_FUNCARG fn, void *arg);
unsigned long TESSREL_LH_strhash(const char *c);
unsigned long TESSREL_LH_num_items(const TESSREL_LHASH *lh);
unsigned long TESSREL_LH_get_down_load(const TESSREL_LHASH *lh);
void TESSREL_LH_set_down_load(TESSREL_LHASH *lh, unsigned long down_load);
int TESSREL_LH_error(TESSREL_LHASH *lh);

/* Statistics printed with BIO_printf. */
typedef struct bio_st BIO;
void TESSREL_LH_stats_bio(const TESSREL_LHASH *lh, BIO *out);
void TESSREL_LH_node_stats_bio(const TESSREL_LHASH *lh, BIO *out);
void TESSREL_LH_node_usage_stats_bio(const TESSREL_LHASH *lh, BIO *out);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_LHASH_H */
