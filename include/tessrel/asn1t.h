/* Item descriptors and templates of the table-driven ASN.1 codec, and the codec's entry points. */
#ifndef TESSREL_ASN1T_H
#define TESSREL_ASN1T_H

#include <stddef.h>
#include <stdint.h>

#include "tessrel/asn1.h"
#include "tessrel/crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of item (ASN1_ITEM.itype). */
#define ASN1_ITYPE_PRIMITIVE 0x0
#define ASN1_ITYPE_SEQUENCE 0x1
#define ASN1_ITYPE_CHOICE 0x2
#define ASN1_ITYPE_EXTERN 0x4
#define ASN1_ITYPE_MSTRING 0x5
#define ASN1_ITYPE_NDEF_SEQUENCE 0x6

/* Template flags (ASN1_TEMPLATE.flags). */
#define ASN1_TFLG_OPTIONAL 0x1
/* The collection kind is one two-bit field in bits 1 and 2, not a set of separate flags: SET_OF is
   2, SEQUENCE_OF is 4 and SET_ORDER is both bits, 6. Mask with ASN1_TFLG_SK_MASK and compare the
   whole result, because testing the SET_OF bit alone also matches SET_ORDER. */
#define ASN1_TFLG_SET_OF (0x1 << 1)
#define ASN1_TFLG_SEQUENCE_OF (0x2 << 1)
#define ASN1_TFLG_SET_ORDER (0x3 << 1)
#define ASN1_TFLG_SK_MASK (0x3 << 1)
#define ASN1_TFLG_IMPTAG (0x1 << 3)
#define ASN1_TFLG_EXPTAG (0x2 << 3)
#define ASN1_TFLG_TAG_MASK (0x3 << 3)
/* ASN1_TFLG_CONTEXT is defined a few lines further down, which works because a macro body is
   expanded where it is used. The values come out as 0x08 | 0x80 = 0x88 for implicit and 0x10 |
   0x80 = 0x90 for explicit. */
#define ASN1_TFLG_IMPLICIT (ASN1_TFLG_IMPTAG | ASN1_TFLG_CONTEXT)
#define ASN1_TFLG_EXPLICIT (ASN1_TFLG_EXPTAG | ASN1_TFLG_CONTEXT)
/* The class sits in bits 6 and 7, the same place as in a BER identifier octet. UNIVERSAL is 0, so
   it can only be recognised by masking with ASN1_TFLG_TAG_CLASS and comparing, and PRIVATE
   contains the bits of both other classes. */
#define ASN1_TFLG_UNIVERSAL (0x0 << 6)
#define ASN1_TFLG_APPLICATION (0x1 << 6)
#define ASN1_TFLG_CONTEXT (0x2 << 6)
#define ASN1_TFLG_PRIVATE (0x3 << 6)
#define ASN1_TFLG_TAG_CLASS (0x3 << 6)
#define ASN1_TFLG_ADB_OID (0x1 << 8)
#define ASN1_TFLG_ADB_INT (0x1 << 9)
#define ASN1_TFLG_ADB_MASK (0x3 << 8)
#define ASN1_TFLG_NDEF (0x1 << 11)
#define ASN1_TFLG_EMBED (0x1 << 12)

/* Flags of ASN1_AUX. */
#define ASN1_AFLG_REFCOUNT 1
/* These bits overlap numerically with the template flags (2 is also ASN1_TFLG_SET_OF), so they
   have a meaning only in ASN1_AUX.flags. */
#define ASN1_AFLG_ENCODING 2
#define ASN1_AFLG_BROKEN 4
#define ASN1_AFLG_CONST_CB 8

/* Operation codes of the item callbacks. */
#define ASN1_OP_NEW_PRE 0
/* Up to ASN1_OP_DUP_POST each operation has an even code for "before" and the next odd code for
   "after". Codes 16 and 17 are single queries and do not follow that pairing. */
#define ASN1_OP_NEW_POST 1
#define ASN1_OP_FREE_PRE 2
#define ASN1_OP_FREE_POST 3
#define ASN1_OP_D2I_PRE 4
#define ASN1_OP_D2I_POST 5
#define ASN1_OP_I2D_PRE 6
#define ASN1_OP_I2D_POST 7
#define ASN1_OP_PRINT_PRE 8
#define ASN1_OP_PRINT_POST 9
#define ASN1_OP_STREAM_PRE 10
#define ASN1_OP_STREAM_POST 11
#define ASN1_OP_DETACHED_PRE 12
#define ASN1_OP_DETACHED_POST 13
#define ASN1_OP_DUP_PRE 14
#define ASN1_OP_DUP_POST 15
#define ASN1_OP_GET0_LIBCTX 16
#define ASN1_OP_GET0_PROPQ 17

/* The indefinite-length request bit of the encoder's class argument. */
#define ASN1_TFLG_NDEF_REQUEST 0x800
/* The size word of a streamable OCTET STRING item. */
#define ASN1_ITEM_SIZE_NDEF 0x800

typedef struct ASN1_TEMPLATE_st ASN1_TEMPLATE;

struct ASN1_TEMPLATE_st {
  uint32_t flags;
  int32_t tag;
  int32_t offset;
  const char *field_name;
  ASN1_ITEM_EXP *item;
};

struct ASN1_ITEM_st {
  unsigned char itype;
  int32_t utype;
  const ASN1_TEMPLATE *templates;
  int32_t tcount;
  /* The pointer is untyped, so code has to choose the table type from the kind of item before
     converting it; the compiler cannot notice a mismatch. */
  const void *funcs;
  int32_t size;
  const char *sname;
};

typedef struct ASN1_ADB_TABLE_st {
  int32_t value;
  /* The template is embedded by value and const, so an entry cannot be assigned after its
     creation; tables have to be filled by their initialisers. */
  const ASN1_TEMPLATE tt;
} ASN1_ADB_TABLE;
typedef ASN1_ADB_TABLE ASN1_ADB_ENTRY;

typedef struct ASN1_ADB_st {
  uint32_t flags;
  int32_t offset;
  /* The selector is passed by address, so the callback can replace it as well as inspect it. */
  int (*adb_cb)(int32_t *psel);
  const ASN1_ADB_TABLE *tbl;
  int32_t tblcount;
  const ASN1_TEMPLATE *default_tt;
  const ASN1_TEMPLATE *null_tt;
} ASN1_ADB;

typedef int ASN1_aux_cb(int operation, ASN1_VALUE **in, const ASN1_ITEM *it, void *exarg);
/* Apart from the const on the value this matches ASN1_aux_cb, yet the two function types are
   incompatible in C. ASN1_AUX therefore has a separate field for each, and a callback must be
   stored in the field of its own type. */
typedef int ASN1_aux_const_cb(int operation, const ASN1_VALUE **in, const ASN1_ITEM *it,
                              void *exarg);

typedef struct ASN1_AUX_st {
  void *app_data;
  uint32_t flags;
  int32_t ref_offset;
  int32_t ref_lock;
  ASN1_aux_cb *asn1_cb;
  int32_t enc_offset;
  ASN1_aux_const_cb *asn1_const_cb;
} ASN1_AUX;

typedef struct ASN1_PRINT_ARG_st {
  BIO *out;
  int32_t indent;
  const ASN1_PCTX *pctx;
} ASN1_PRINT_ARG;

/* What an item's callback receives for the streaming operations: the output, the stream the
 * content is written through (set by the callback) and where the content goes in the encoding. */
typedef struct ASN1_STREAM_ARG_st {
  BIO *out;
  BIO *ndef_bio;
  unsigned char **boundary;
} ASN1_STREAM_ARG;

typedef int ASN1_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it,
                        int tag, int aclass, char opt, void *ctx);
typedef int ASN1_ex_d2i_ex(ASN1_VALUE **pval, const unsigned char **in, long len,
                           const ASN1_ITEM *it, int tag, int aclass, char opt, void *ctx,
                           TSRL_LIB_CTX *libctx, const char *propq);
typedef int ASN1_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                        int aclass);
typedef int ASN1_ex_new_func(ASN1_VALUE **pval, const ASN1_ITEM *it);
typedef int ASN1_ex_new_ex_func(ASN1_VALUE **pval, const ASN1_ITEM *it, TSRL_LIB_CTX *libctx,
                                const char *propq);
typedef void ASN1_ex_free_func(ASN1_VALUE **pval, const ASN1_ITEM *it);
typedef int ASN1_ex_print_func(BIO *out, const ASN1_VALUE **pval, int indent, const char *fname,
                               const ASN1_PCTX *pctx);

typedef struct ASN1_EXTERN_FUNCS_st {
  void *app_data;
  ASN1_ex_new_func *asn1_ex_new;
  ASN1_ex_free_func *asn1_ex_free;
  ASN1_ex_free_func *asn1_ex_clear;
  ASN1_ex_d2i *asn1_ex_d2i;
  ASN1_ex_i2d *asn1_ex_i2d;
  ASN1_ex_print_func *asn1_ex_print;
  /* The two extended forms stand at the end, so a positional initialiser that stops after
     asn1_ex_print leaves them null. Inserting a member earlier would shift such tables. */
  ASN1_ex_new_ex_func *asn1_ex_new_ex;
  ASN1_ex_d2i_ex *asn1_ex_d2i_ex;
} ASN1_EXTERN_FUNCS;

typedef int ASN1_primitive_i2c(const ASN1_VALUE **pval, unsigned char *cont, int *putype,
                               const ASN1_ITEM *it);
/* Here utype is passed by value, while the encoding direction takes putype by address and can
   change it. The encoding form also has no argument for the room at cont. */
typedef int ASN1_primitive_c2i(ASN1_VALUE **pval, const unsigned char *cont, int len, int utype,
                               char *free_cont, const ASN1_ITEM *it);
typedef int ASN1_primitive_print(BIO *out, const ASN1_VALUE **pval, const ASN1_ITEM *it, int indent,
                                 const ASN1_PCTX *pctx);

typedef struct ASN1_PRIMITIVE_FUNCS_st {
  void *app_data;
  uint32_t flags;
  ASN1_ex_new_func *prim_new;
  ASN1_ex_free_func *prim_free;
  ASN1_ex_free_func *prim_clear;
  ASN1_primitive_c2i *prim_c2i;
  ASN1_primitive_i2c *prim_i2c;
  ASN1_primitive_print *prim_print;
} ASN1_PRIMITIVE_FUNCS;

/* The received encoding kept by a value whose item has ASN1_AFLG_ENCODING. */
typedef struct ASN1_ENCODING_st {
  unsigned char *enc;
  int32_t len;
  int modified;
} ASN1_ENCODING;

/* The header most recently read at the decoder's input position. */
typedef struct ASN1_HEADER_CACHE_st {
  int valid;
  int ret;
  int32_t plen;
  int ptag;
  int pclass;
  int hdrlen;
} ASN1_HEADER_CACHE;
typedef ASN1_HEADER_CACHE ASN1_TLC;

/* The forms used by external items for their own fields. */
int ASN1_item_ex_new(ASN1_VALUE **pval, const ASN1_ITEM *it);
void ASN1_item_ex_free(ASN1_VALUE **pval, const ASN1_ITEM *it);
/* The last argument is a typed cache pointer, whereas the ASN1_ex_d2i callbacks get it as void *.
   C converts between them silently; C++ needs a cast when passing it on. */
int ASN1_item_ex_d2i(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *it,
                     int tag, int aclass, char opt, ASN1_TLC *ctx);
int ASN1_item_ex_i2d(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *it, int tag,
                     int aclass);

#ifdef __cplusplus
}
#endif

#endif
