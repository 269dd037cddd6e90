/* The parameter builder: collects values and turns them into one allocated parameter array. */
#ifndef TESSREL_PARAM_BUILD_H
#define TESSREL_PARAM_BUILD_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "tessrel/params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Collects typed key and value pairs in an opaque builder and turns them into a TSRL_PARAM array
   in one step. The order is TSRL_PARAM_BLD_new, any number of push calls, TSRL_PARAM_BLD_to_param,
   then TSRL_PARAM_BLD_free. The struct has no body here, so callers hold it only by pointer. */
typedef struct tsrl_param_bld_st TSRL_PARAM_BLD;

TSRL_PARAM_BLD *TSRL_PARAM_BLD_new(void);
void TSRL_PARAM_BLD_free(TSRL_PARAM_BLD *bld);
/* The array is a separate object from the builder, so it has its own release call,
   TSRL_PARAM_free. */
TSRL_PARAM *TSRL_PARAM_BLD_to_param(TSRL_PARAM_BLD *bld);

/* The number is passed by value, so the caller's variable may change or go away afterwards, unlike
   with TSRL_PARAM_construct_int, which takes its address. */
int TSRL_PARAM_BLD_push_int(TSRL_PARAM_BLD *bld, const char *key, int val);
int TSRL_PARAM_BLD_push_uint(TSRL_PARAM_BLD *bld, const char *key, unsigned int val);
int TSRL_PARAM_BLD_push_long(TSRL_PARAM_BLD *bld, const char *key, long val);
int TSRL_PARAM_BLD_push_ulong(TSRL_PARAM_BLD *bld, const char *key, unsigned long val);
int TSRL_PARAM_BLD_push_int32(TSRL_PARAM_BLD *bld, const char *key, int32_t val);
int TSRL_PARAM_BLD_push_uint32(TSRL_PARAM_BLD *bld, const char *key, uint32_t val);
int TSRL_PARAM_BLD_push_int64(TSRL_PARAM_BLD *bld, const char *key, int64_t val);
int TSRL_PARAM_BLD_push_uint64(TSRL_PARAM_BLD *bld, const char *key, uint64_t val);
int TSRL_PARAM_BLD_push_size_t(TSRL_PARAM_BLD *bld, const char *key, size_t val);
int TSRL_PARAM_BLD_push_time_t(TSRL_PARAM_BLD *bld, const char *key, time_t val);
int TSRL_PARAM_BLD_push_double(TSRL_PARAM_BLD *bld, const char *key, double val);

int TSRL_PARAM_BLD_push_BN(TSRL_PARAM_BLD *bld, const char *key, const BIGNUM *bn);
/* sz fixes the width in bytes, so a number with 31 significant bytes and sz 32 keeps a leading
   zero byte. */
int TSRL_PARAM_BLD_push_BN_pad(TSRL_PARAM_BLD *bld, const char *key, const BIGNUM *bn, size_t sz);

int TSRL_PARAM_BLD_push_utf8_string(TSRL_PARAM_BLD *bld, const char *key, const char *buf,
                                    size_t bsize);
/* This stores a reference instead of the characters, so buf has to outlive the array built from
   it. */
int TSRL_PARAM_BLD_push_utf8_ptr(TSRL_PARAM_BLD *bld, const char *key, char *buf, size_t bsize);
int TSRL_PARAM_BLD_push_octet_string(TSRL_PARAM_BLD *bld, const char *key, const void *buf,
                                     size_t bsize);
int TSRL_PARAM_BLD_push_octet_ptr(TSRL_PARAM_BLD *bld, const char *key, void *buf, size_t bsize);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PARAM_BUILD_H */
