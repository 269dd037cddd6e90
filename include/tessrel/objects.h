/* The object table: NIDs, names and object identifiers, and objects added at run time. */
#ifndef TESSREL_OBJECTS_H
#define TESSREL_OBJECTS_H

#include <stddef.h>

#include "tessrel/asn1.h"
#include "tessrel/bio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NID_, SN_ and LN_ of every built-in object. */
#include "tessrel/object_ids.h"

/* Reasons of library 8 (ERR_LIB_OBJ). */
#include "tessrel/obj_reasons.h"

/* Options of OBJ_bsearch_ex. */
#define OBJ_BSEARCH_VALUE_ON_NOMATCH 0x01
/* A separate bit from the option above, so both can be set in one flags argument. It matters when
   equal elements are present, where a plain binary search may land on any of them. */
#define OBJ_BSEARCH_FIRST_VALUE_ON_MATCH 0x02

ASN1_OBJECT *OBJ_nid2obj(int n);
const char *OBJ_nid2sn(int n);
const char *OBJ_nid2ln(int n);
int OBJ_obj2nid(const ASN1_OBJECT *o);
int OBJ_sn2nid(const char *s);
int OBJ_ln2nid(const char *s);
int OBJ_txt2nid(const char *s);
ASN1_OBJECT *OBJ_txt2obj(const char *s, int no_name);
int OBJ_obj2txt(char *buf, int buf_len, const ASN1_OBJECT *a, int no_name);
size_t OBJ_length(const ASN1_OBJECT *obj);
const unsigned char *OBJ_get0_data(const ASN1_OBJECT *obj);
int OBJ_cmp(const ASN1_OBJECT *a, const ASN1_OBJECT *b);
ASN1_OBJECT *OBJ_dup(const ASN1_OBJECT *o);
/* base must already be sorted in the order that cmp defines; num counts elements and size is the
   bytes of one element. */
const void *OBJ_bsearch(const void *key, const void *base, int num, int size,
                        int (*cmp)(const void *, const void *));
const void *OBJ_bsearch_ex(const void *key, const void *base, int num, int size,
                           int (*cmp)(const void *, const void *), int flags);
int OBJ_new_nid(int num);
int OBJ_add_object(const ASN1_OBJECT *obj);
int OBJ_create(const char *oid, const char *sn, const char *ln);
int OBJ_create_objects(BIO *in);

/* The name registry. */
#define OBJ_NAME_TYPE_UNDEF 0x00
#define OBJ_NAME_TYPE_MD_METH 0x01
#define OBJ_NAME_TYPE_CIPHER_METH 0x02
#define OBJ_NAME_TYPE_PKEY_METH 0x03
#define OBJ_NAME_TYPE_COMP_METH 0x04
#define OBJ_NAME_TYPE_MAC_METH 0x05
#define OBJ_NAME_TYPE_KDF_METH 0x06
/* One more than the highest built-in type, so the built-in types run from 0 to 6. */
#define OBJ_NAME_TYPE_NUM 0x07
/* A bit above all the type values, so it can be combined with one: 0x8000 | 0x02 is an alias among
   the cipher methods. */
#define OBJ_NAME_ALIAS 0x8000

typedef struct obj_name_st {
  int type;
  int alias;
  const char *name;
  /* Declared as text whatever the type, so a method pointer has to be cast on the way in and out. */
  const char *data;
} OBJ_NAME;

int OBJ_NAME_init(void);
/* hash_func and cmp_func must agree: names that compare equal need equal hashes, so a comparison
   that ignores case needs a hash that does too. */
int OBJ_NAME_new_index(unsigned long (*hash_func)(const char *),
                       int (*cmp_func)(const char *, const char *),
                       void (*free_func)(const char *, int, const char *));
const char *OBJ_NAME_get(const char *name, int type);
int OBJ_NAME_add(const char *name, int type, const char *data);
int OBJ_NAME_remove(const char *name, int type);
void OBJ_NAME_cleanup(int type);
/* Callers should not rely on the order of the calls; the sorted variant is there for that. */
void OBJ_NAME_do_all(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg);
void OBJ_NAME_do_all_sorted(int type, void (*fn)(const OBJ_NAME *, void *arg), void *arg);

/* The signature-algorithm cross table. */
int OBJ_find_sigid_algs(int signid, int *pdig_nid, int *ppkey_nid);
/* The reverse of OBJ_find_sigid_algs: from a digest and key algorithm pair to the signature
   algorithm. */
int OBJ_find_sigid_by_algs(int *psignid, int dig_nid, int pkey_nid);
int OBJ_add_sigid(int signid, int dig_id, int pkey_id);
void OBJ_sigid_free(void);

int ERR_load_OBJ_strings(void);

#ifdef __cplusplus
}
#endif

#endif
