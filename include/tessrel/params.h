/* Typed parameters: named values passed between the application, the core and the providers. */
#ifndef TESSREL_PARAMS_H
#define TESSREL_PARAMS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "tessrel/cryptoerr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes values as an array of small typed records over storage that the records only point to,
   so both sides can exchange data without sharing structs. A caller fills an array with the
   construct calls and closes it with TSRL_PARAM_construct_end. The other side finds a record by
   key and reads it with a getter of a matching type or answers through a setter. Setters leave
   their mark in return_size, which is how the caller learns which records were answered. */
typedef struct bignum_st BIGNUM;

/* One typed parameter; an array ends with a record whose key is null. */
typedef struct tsrl_param_st {
  /* The null key is the only end mark, as no count travels with the array. Without it a lookup
     would run past the last record. */
  const char *key;
  /* One code covers every width of a kind: an int32_t and an int64_t are both TSRL_PARAM_INTEGER,
     and data_size (4 or 8) tells them apart. */
  uint32_t data_type;
  /* A const TSRL_PARAM protects only the record, not the bytes this points to. */
  void *data;
  size_t data_size;
  /* Unwritten is the largest size_t and not 0, so an empty string set as an answer, with length 0,
     still counts as written. */
  size_t return_size;
} TSRL_PARAM;

/* Data types. */
#define TSRL_PARAM_INTEGER 1
/* Signedness needs its own code: four bytes of 0xFF are 4294967295 here but -1 as
   TSRL_PARAM_INTEGER. */
#define TSRL_PARAM_UNSIGNED_INTEGER 2
#define TSRL_PARAM_REAL 3
#define TSRL_PARAM_UTF8_STRING 4
#define TSRL_PARAM_OCTET_STRING 5
/* For the two pointer types data is the address of a pointer variable, one level further away than
   for the string types. */
#define TSRL_PARAM_UTF8_PTR 6
#define TSRL_PARAM_OCTET_PTR 7
/* Only on the terminator of an array the library allocated; it carries the secure block. */
#define TSRL_PARAM_ALLOCATED_END 127

/* The return size of a record that no setter has written. */
#define TSRL_PARAM_UNMODIFIED ((size_t)-1)

/* Lookup and marking. */
TSRL_PARAM *TSRL_PARAM_locate(TSRL_PARAM *p, const char *key);
const TSRL_PARAM *TSRL_PARAM_locate_const(const TSRL_PARAM *p, const char *key);
int TSRL_PARAM_modified(const TSRL_PARAM *p);
/* Needed before an array is used for a second request, or return sizes left by the first would
   pass for new answers. */
void TSRL_PARAM_set_all_unmodified(TSRL_PARAM *p);

/* Construction. */
TSRL_PARAM TSRL_PARAM_construct_int(const char *key, int *buf);
/* The record comes back by value and keeps the address of buf, so buf must stay alive for as long
   as the record is used. */
TSRL_PARAM TSRL_PARAM_construct_uint(const char *key, unsigned int *buf);
TSRL_PARAM TSRL_PARAM_construct_long(const char *key, long *buf);
TSRL_PARAM TSRL_PARAM_construct_ulong(const char *key, unsigned long *buf);
TSRL_PARAM TSRL_PARAM_construct_int32(const char *key, int32_t *buf);
TSRL_PARAM TSRL_PARAM_construct_uint32(const char *key, uint32_t *buf);
TSRL_PARAM TSRL_PARAM_construct_int64(const char *key, int64_t *buf);
TSRL_PARAM TSRL_PARAM_construct_uint64(const char *key, uint64_t *buf);
TSRL_PARAM TSRL_PARAM_construct_size_t(const char *key, size_t *buf);
TSRL_PARAM TSRL_PARAM_construct_time_t(const char *key, time_t *buf);
TSRL_PARAM TSRL_PARAM_construct_double(const char *key, double *buf);
/* The number lives in a plain byte buffer and not in a BIGNUM, so bsize must cover its largest
   value: 256 bytes for 2048 bits. */
TSRL_PARAM TSRL_PARAM_construct_BN(const char *key, unsigned char *buf, size_t bsize);
TSRL_PARAM TSRL_PARAM_construct_utf8_string(const char *key, char *buf, size_t bsize);
TSRL_PARAM TSRL_PARAM_construct_utf8_ptr(const char *key, char **buf, size_t bsize);
TSRL_PARAM TSRL_PARAM_construct_octet_string(const char *key, void *buf, size_t bsize);
TSRL_PARAM TSRL_PARAM_construct_octet_ptr(const char *key, void **buf, size_t bsize);
TSRL_PARAM TSRL_PARAM_construct_end(void);

/* Integers and reals. */
int TSRL_PARAM_get_int(const TSRL_PARAM *p, int *val);
int TSRL_PARAM_get_uint(const TSRL_PARAM *p, unsigned int *val);
int TSRL_PARAM_get_long(const TSRL_PARAM *p, long *val);
int TSRL_PARAM_get_ulong(const TSRL_PARAM *p, unsigned long *val);
int TSRL_PARAM_get_int32(const TSRL_PARAM *p, int32_t *val);
int TSRL_PARAM_get_uint32(const TSRL_PARAM *p, uint32_t *val);
int TSRL_PARAM_get_int64(const TSRL_PARAM *p, int64_t *val);
int TSRL_PARAM_get_uint64(const TSRL_PARAM *p, uint64_t *val);
int TSRL_PARAM_get_size_t(const TSRL_PARAM *p, size_t *val);
int TSRL_PARAM_get_time_t(const TSRL_PARAM *p, time_t *val);
int TSRL_PARAM_get_double(const TSRL_PARAM *p, double *val);

int TSRL_PARAM_set_int(TSRL_PARAM *p, int val);
int TSRL_PARAM_set_uint(TSRL_PARAM *p, unsigned int val);
int TSRL_PARAM_set_long(TSRL_PARAM *p, long val);
int TSRL_PARAM_set_ulong(TSRL_PARAM *p, unsigned long val);
int TSRL_PARAM_set_int32(TSRL_PARAM *p, int32_t val);
int TSRL_PARAM_set_uint32(TSRL_PARAM *p, uint32_t val);
int TSRL_PARAM_set_int64(TSRL_PARAM *p, int64_t val);
int TSRL_PARAM_set_uint64(TSRL_PARAM *p, uint64_t val);
int TSRL_PARAM_set_size_t(TSRL_PARAM *p, size_t val);
int TSRL_PARAM_set_time_t(TSRL_PARAM *p, time_t val);
int TSRL_PARAM_set_double(TSRL_PARAM *p, double val);

/* Big numbers. */
int TSRL_PARAM_get_BN(const TSRL_PARAM *p, BIGNUM **val);
int TSRL_PARAM_set_BN(TSRL_PARAM *p, const BIGNUM *val);

/* Strings and pointers. */
int TSRL_PARAM_get_utf8_string(const TSRL_PARAM *p, char **val, size_t max_len);
/* No length is passed, so val must be zero-terminated. Octet strings may contain zero bytes, which
   is why their setter takes len. */
int TSRL_PARAM_set_utf8_string(TSRL_PARAM *p, const char *val);
int TSRL_PARAM_get_octet_string(const TSRL_PARAM *p, void **val, size_t max_len, size_t *used_len);
int TSRL_PARAM_set_octet_string(TSRL_PARAM *p, const void *val, size_t len);
int TSRL_PARAM_get_utf8_ptr(const TSRL_PARAM *p, const char **val);
int TSRL_PARAM_set_utf8_ptr(TSRL_PARAM *p, const char *val);
int TSRL_PARAM_get_octet_ptr(const TSRL_PARAM *p, const void **val, size_t *used_len);
int TSRL_PARAM_set_octet_ptr(TSRL_PARAM *p, void *val, size_t used_len);
/* Gives access to a string-type record in place, where TSRL_PARAM_get_utf8_ptr serves the pointer
   type. The result lives only as long as the record's data. */
int TSRL_PARAM_get_utf8_string_ptr(const TSRL_PARAM *p, const char **val);
int TSRL_PARAM_get_octet_string_ptr(const TSRL_PARAM *p, const void **val, size_t *used_len);

/* Whole arrays: deep copy, merge, free, and one record from text. */
TSRL_PARAM *TSRL_PARAM_dup(const TSRL_PARAM *p);
TSRL_PARAM *TSRL_PARAM_merge(const TSRL_PARAM *p1, const TSRL_PARAM *p2);
/* Only for arrays the library allocated, whose terminator carries TSRL_PARAM_ALLOCATED_END. An
   array put together from construct calls in the caller's own storage must not come here. */
void TSRL_PARAM_free(TSRL_PARAM *p);
/* paramdefs supplies the type that decides how the text is converted, and found lets the caller
   tell an unknown key from a value that did not convert. */
int TSRL_PARAM_allocate_from_text(TSRL_PARAM *to, const TSRL_PARAM *paramdefs, const char *key,
                                  const char *value, size_t value_n, int *found);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PARAMS_H */
