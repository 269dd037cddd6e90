/* The text database: rows of a fixed number of text fields, read from and written to a
 * tab-separated stream, with optional hash indexes on single fields. */
#ifndef TESSREL_TXT_DB_H
#define TESSREL_TXT_DB_H

#include "tessrel/lhash.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bio_st BIO;

/* Result codes of the error field. */
#define DB_ERROR_OK 0
#define DB_ERROR_MALLOC 1
#define DB_ERROR_INDEX_CLASH 2
#define DB_ERROR_INDEX_OUT_OF_RANGE 3
#define DB_ERROR_NO_INDEX 4
#define DB_ERROR_WRONG_NUM_FIELDS 6

/* A row is an array of num_fields + 1 text pointers. Rows read from a stream lie in one block
 * whose last pointer points just past it; rows handed in have a null last pointer and fields
 * allocated one by one with the library's allocator (the database then owns them). */
typedef struct txt_db_st {
  int num_fields;
  TESSREL_STACK *data;
  TESSREL_LHASH **index;
  int (**qual)(char **);
  int error;
  int clash_a;
  int clash_b;
  char **clash_row;
} TXT_DB;

TXT_DB *TXT_DB_read(BIO *in, int num);
long TXT_DB_write(BIO *out, TXT_DB *db);
int TXT_DB_create_index(TXT_DB *db, int field, int (*qual)(char **), TESSREL_LH_HASHFUNC hash,
                        TESSREL_LH_COMPFUNC cmp);
void TXT_DB_free(TXT_DB *db);
char **TXT_DB_get_by_index(TXT_DB *db, int idx, char **value);
int TXT_DB_insert(TXT_DB *db, char **value);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_TXT_DB_H */
