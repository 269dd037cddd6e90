/* ASN.1 basics: element headers, the string object and object identifiers. */
#ifndef TESSREL_ASN1_H
#define TESSREL_ASN1_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "tessrel/bio.h"
#include "tessrel/bn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Apart from ASN1_OBJECT, the names up to ASN1_TIME are typedefs of one struct. The compiler
   therefore accepts an ASN1_TIME where an ASN1_INTEGER is expected, and only the type number kept
   at run time (ASN1_STRING_type) tells them apart. */
typedef struct asn1_string_st ASN1_STRING;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct asn1_string_st ASN1_INTEGER;
typedef struct asn1_string_st ASN1_ENUMERATED;
typedef struct asn1_string_st ASN1_BIT_STRING;
typedef struct asn1_string_st ASN1_OCTET_STRING;
typedef struct asn1_string_st ASN1_PRINTABLESTRING;
typedef struct asn1_string_st ASN1_T61STRING;
typedef struct asn1_string_st ASN1_IA5STRING;
typedef struct asn1_string_st ASN1_GENERALSTRING;
typedef struct asn1_string_st ASN1_UNIVERSALSTRING;
typedef struct asn1_string_st ASN1_BMPSTRING;
typedef struct asn1_string_st ASN1_UTCTIME;
typedef struct asn1_string_st ASN1_GENERALIZEDTIME;
typedef struct asn1_string_st ASN1_VISIBLESTRING;
typedef struct asn1_string_st ASN1_UTF8STRING;
typedef struct asn1_string_st ASN1_TIME;
/* BOOLEAN and NULL are plain ints and not string objects, so none of the ASN1_STRING functions
   apply to them. */
typedef int ASN1_BOOLEAN;
typedef int ASN1_NULL;

/* A value of any type: the universal tag number (or V_ASN1_OTHER) and the value word. */
typedef struct asn1_type_st {
  /* This selects the union member that may be read, so check it first: 6 means object, 1 means
     boolean. Negative numbers are the pseudo-types below and not tags. */
  int type;
  /* The members share storage. boolean is an int and can be narrower than a pointer, so after it
     is stored the remaining bytes of the word are unspecified: don't test ptr for null, or free
     it, when type is V_ASN1_BOOLEAN. */
  union {
    char *ptr;
    ASN1_BOOLEAN boolean;
    ASN1_STRING *asn1_string;
    ASN1_OBJECT *object;
    ASN1_INTEGER *integer;
    ASN1_ENUMERATED *enumerated;
    ASN1_BIT_STRING *bit_string;
    ASN1_OCTET_STRING *octet_string;
    ASN1_PRINTABLESTRING *printablestring;
    ASN1_T61STRING *t61string;
    ASN1_IA5STRING *ia5string;
    ASN1_GENERALSTRING *generalstring;
    ASN1_BMPSTRING *bmpstring;
    ASN1_UNIVERSALSTRING *universalstring;
    ASN1_UTCTIME *utctime;
    ASN1_GENERALIZEDTIME *generalizedtime;
    ASN1_VISIBLESTRING *visiblestring;
    ASN1_UTF8STRING *utf8string;
    /* A SET or SEQUENCE is held as a string of octets, not as a list of members.
       d2i_ASN1_SEQUENCE_ANY and d2i_ASN1_SET_ANY are the functions that yield a stack. */
    ASN1_STRING *set;
    ASN1_STRING *sequence;
    void *asn1_value;
  } value;
} ASN1_TYPE;

/* The functions that take a table of these get no element count, so the end of the table has to be
   recognisable from an entry itself. */
typedef struct BIT_STRING_BITNAME_st {
  int bitnum;
  const char *lname;
  const char *sname;
} BIT_STRING_BITNAME;

/* Tag classes and the header result bits. */
#define V_ASN1_UNIVERSAL 0x00
/* The class is the top two bits of the identifier octet, 0x20 marks constructed contents and the
   low five bits hold the tag number. For example 0xA3 = 0x80 | 0x20 | 3 is context-specific,
   constructed, tag 3. */
#define V_ASN1_APPLICATION 0x40
#define V_ASN1_CONTEXT_SPECIFIC 0x80
#define V_ASN1_PRIVATE 0xc0
#define V_ASN1_CONSTRUCTED 0x20
/* All five low bits set (31) is no tag number but says that the number follows in base-128 octets,
   so only tags up to 30 fit in one octet. Tag 201 = 1 * 128 + 73 follows as 81 49. */
#define V_ASN1_PRIMITIVE_TAG 0x1f
/* Type pseudo-numbers: any type, an element of another class, no type. */
#define V_ASN1_ANY (-4)
/* The pseudo-numbers are negative so that they cannot collide with a real tag number, which is
   zero or more. */
#define V_ASN1_OTHER (-3)
#define V_ASN1_APP_CHOOSE (-2)
#define V_ASN1_UNDEF (-1)
/* Two zero octets, that is tag 0 with length 0, close an element of indefinite length. */
#define V_ASN1_EOC 0
#define V_ASN1_BOOLEAN 1
#define V_ASN1_INTEGER 2
#define V_ASN1_BIT_STRING 3
#define V_ASN1_OCTET_STRING 4
#define V_ASN1_NULL 5
#define V_ASN1_OBJECT 6
#define V_ASN1_OBJECT_DESCRIPTOR 7
#define V_ASN1_EXTERNAL 8
#define V_ASN1_REAL 9
#define V_ASN1_ENUMERATED 10
/* The numbers are the universal tags of the ASN.1 standard and appear in encoded data, so they
   cannot be renumbered; the gaps (11, 13 to 15, 29) are not free for other uses. */
#define V_ASN1_UTF8STRING 12
#define V_ASN1_SEQUENCE 16
#define V_ASN1_SET 17
#define V_ASN1_NUMERICSTRING 18
#define V_ASN1_PRINTABLESTRING 19
#define V_ASN1_T61STRING 20
/* This is the same number as V_ASN1_T61STRING, just as ISO64STRING and VISIBLESTRING are both 26.
   A switch that has a case for both names of a pair does not compile. */
#define V_ASN1_TELETEXSTRING 20
#define V_ASN1_VIDEOTEXSTRING 21
#define V_ASN1_IA5STRING 22
#define V_ASN1_UTCTIME 23
#define V_ASN1_GENERALIZEDTIME 24
#define V_ASN1_GRAPHICSTRING 25
#define V_ASN1_ISO64STRING 26
#define V_ASN1_VISIBLESTRING 26
#define V_ASN1_GENERALSTRING 27
#define V_ASN1_UNIVERSALSTRING 28
#define V_ASN1_BMPSTRING 30
/* This bit lies above the universal tag numbers and records a minus sign in the type: a negative
   INTEGER is 2 | 0x100 = 0x102. A test for type == V_ASN1_INTEGER alone therefore misses negative
   values; mask the bit off first. DER has no such tag: it writes both signs under tag 2 in two's
   complement. */
#define V_ASN1_NEG 0x100
#define V_ASN1_NEG_INTEGER (2 | V_ASN1_NEG)
#define V_ASN1_NEG_ENUMERATED (10 | V_ASN1_NEG)

/* Item descriptors (tessrel/asn1t.h) and the opaque values they describe. */
typedef struct ASN1_ITEM_st ASN1_ITEM;
/* The struct is used through pointers only. It stands for a value of whatever item goes with it,
   so a cast hides the real type and the item passed along must be the matching one. */
typedef struct ASN1_VALUE_st ASN1_VALUE;
typedef struct asn1_pctx_st ASN1_PCTX;
/* Items are reached through getters; templates and tables store the getters. */
typedef const ASN1_ITEM *ASN1_ITEM_EXP(void);

/* Flags of an object. */
#define ASN1_OBJECT_FLAG_DYNAMIC 0x01
/* The bits are independent, so an object can be partly static and partly allocated: all three
   together are 0x0D. */
#define ASN1_OBJECT_FLAG_DYNAMIC_STRINGS 0x04
#define ASN1_OBJECT_FLAG_DYNAMIC_DATA 0x08

/* Flags of a string. */
#define ASN1_STRING_FLAG_BITS_LEFT 0x08
/* String flags and object flags are separate sets although the values overlap: 0x08 is BITS_LEFT
   here and DYNAMIC_DATA above. */
#define ASN1_STRING_FLAG_NDEF 0x10
#define ASN1_STRING_FLAG_CONT 0x20 /* content pending: the bytes are still to be written */
#define ASN1_STRING_FLAG_MSTRING 0x40
#define ASN1_STRING_FLAG_EMBED 0x80

/* Reasons of library 13 (ERR_LIB_ASN1). */
#include "tessrel/asn1_reasons.h"

/* Element headers. */
int ASN1_get_object(const unsigned char **pp, long *plength, int *ptag, int *pclass, long omax);
/* There is no capacity argument, so the buffer must be large enough beforehand; ASN1_object_size
   takes the same constructed, length and tag. In DER, 200 content octets under a low tag need 203:
   one identifier octet, the length octets 81 C8, and the contents. Mind that length comes before
   tag, both being ints. */
void ASN1_put_object(unsigned char **pp, int constructed, int length, int tag, int xclass);
int ASN1_put_eoc(unsigned char **pp);
int ASN1_object_size(int constructed, int length, int tag);
int ASN1_check_infinite_end(unsigned char **p, long len);
/* The const twin exists because C does not convert unsigned char ** to const unsigned char **
   implicitly. */
int ASN1_const_check_infinite_end(const unsigned char **p, long len);
const char *ASN1_tag2str(int tag);

/* Strings. */
ASN1_STRING *ASN1_STRING_type_new(int type);
ASN1_STRING *ASN1_STRING_new(void);
void ASN1_STRING_free(ASN1_STRING *a);
void ASN1_STRING_clear_free(ASN1_STRING *a);
int ASN1_STRING_set(ASN1_STRING *str, const void *data, int len);
void ASN1_STRING_set0(ASN1_STRING *str, void *data, int len);
int ASN1_STRING_copy(ASN1_STRING *dst, const ASN1_STRING *str);
ASN1_STRING *ASN1_STRING_dup(const ASN1_STRING *a);
int ASN1_STRING_cmp(const ASN1_STRING *a, const ASN1_STRING *b);
/* Use this length together with the data pointer and not strlen: the octets can contain zeros, as
   in a BMPString "A", which is 00 41. */
int ASN1_STRING_length(const ASN1_STRING *x);
void ASN1_STRING_length_set(ASN1_STRING *x, int n);
int ASN1_STRING_type(const ASN1_STRING *x);
const unsigned char *ASN1_STRING_get0_data(const ASN1_STRING *x);
unsigned char *ASN1_STRING_data(ASN1_STRING *x);
/* Writes the bytes, each non-printing one but newline and carriage return as '.'. */
int ASN1_STRING_print(BIO *bp, const ASN1_STRING *v);

/* Type masks: one bit per string type, as ASN1_tag2bit gives it. */
#define B_ASN1_NUMERICSTRING 0x0001
/* A mask is the OR of the types allowed. The bit is not 1 << tag: UTF8String has tag 12 but bit
   0x2000, and 1 << 12 is B_ASN1_UNKNOWN. Go through ASN1_tag2bit to get from a tag to its bit. */
#define B_ASN1_PRINTABLESTRING 0x0002
#define B_ASN1_T61STRING 0x0004
#define B_ASN1_TELETEXSTRING 0x0004
#define B_ASN1_VIDEOTEXSTRING 0x0008
#define B_ASN1_IA5STRING 0x0010
#define B_ASN1_GRAPHICSTRING 0x0020
#define B_ASN1_ISO64STRING 0x0040
#define B_ASN1_VISIBLESTRING 0x0040
#define B_ASN1_GENERALSTRING 0x0080
#define B_ASN1_UNIVERSALSTRING 0x0100
#define B_ASN1_OCTET_STRING 0x0200
#define B_ASN1_BIT_STRING 0x0400
#define B_ASN1_BMPSTRING 0x0800
#define B_ASN1_UNKNOWN 0x1000
#define B_ASN1_UTF8STRING 0x2000
#define B_ASN1_UTCTIME 0x4000
#define B_ASN1_GENERALIZEDTIME 0x8000
#define B_ASN1_SEQUENCE 0x10000
/* The directory-string types, the default of a mask of 0. */
#define B_ASN1_DIRECTORYSTRING 0x2806
/* 0x2806 is UTF8STRING 0x2000 + BMPSTRING 0x0800 + T61STRING 0x0004 + PRINTABLESTRING 0x0002.
   UniversalString (0x0100) is left out, although the X.520 DirectoryString choice has it. The
   number is written out twice, so change both lines together. */
#define DIRSTRING_TYPE 0x2806

/* Input forms of the multibyte conversion. */
#define MBSTRING_FLAG 0x1000
/* The flag keeps these values clear of the V_ASN1_ type numbers, all of which are below 0x1000.
   The low bits equal the octets per character, 1, 2 or 4, and are 0 for UTF-8, whose characters
   vary in width. */
#define MBSTRING_UTF8 (MBSTRING_FLAG)
#define MBSTRING_ASC (MBSTRING_FLAG | 1)
#define MBSTRING_BMP (MBSTRING_FLAG | 2)
#define MBSTRING_UNIV (MBSTRING_FLAG | 4)

/* One string rule of the string table. */
typedef struct asn1_string_table_st {
  int nid;
  /* The limits and the mask have the types of the minsize, maxsize and mask parameters of
     ASN1_mbstring_ncopy. The mask is built from the B_ASN1_ bits, while flags takes the STABLE_
     values below. */
  long minsize;
  long maxsize;
  unsigned long mask;
  unsigned long flags;
} ASN1_STRING_TABLE;
/* Rule flags: allocated at run time; the mask is used without the global mask. */
#define STABLE_FLAGS_MALLOC 0x01
#define STABLE_NO_MASK 0x02

/* Character sets and the string table. */
int UTF8_getc(const unsigned char *str, int len, unsigned long *val);
/* value is a code point and len bounds the octets at str. U+20AC becomes E2 82 AC, so it needs
   room for three. */
int UTF8_putc(unsigned char *str, int len, unsigned long value);
int ASN1_mbstring_copy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                       unsigned long mask);
/* Don't confuse inform (an MBSTRING_ value) with mask (B_ASN1_ bits): 0x1000 is meaningful in
   both, as MBSTRING_UTF8 and as B_ASN1_UNKNOWN, and the integer types convert silently. */
int ASN1_mbstring_ncopy(ASN1_STRING **out, const unsigned char *in, int len, int inform,
                        unsigned long mask, long minsize, long maxsize);
/* PrintableString covers letters, digits, space and a few punctuation marks. '@', '*' and '&' are
   not among them, so a mail address needs another type, such as IA5String. */
int ASN1_PRINTABLE_type(const unsigned char *s, int max);
/* The conversion works on the string object itself, so the caller's four-octet characters are no
   longer there afterwards. */
int ASN1_UNIVERSALSTRING_to_string(ASN1_UNIVERSALSTRING *s);
/* The mask belongs to no string and no library context, so setting it also affects string
   conversions made elsewhere in the program, except by rules with STABLE_NO_MASK. */
void ASN1_STRING_set_default_mask(unsigned long mask);
int ASN1_STRING_set_default_mask_asc(const char *p);
unsigned long ASN1_STRING_get_default_mask(void);
ASN1_STRING_TABLE *ASN1_STRING_TABLE_get(int nid);
int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize, unsigned long mask,
                          unsigned long flags);
void ASN1_STRING_TABLE_cleanup(void);
ASN1_STRING *ASN1_STRING_set_by_NID(ASN1_STRING **out, const unsigned char *in, int inlen,
                                    int inform, int nid);

/* Print flags of string values (ASN1_STRING_print_ex); the name printer shares the word. */
#define ASN1_STRFLGS_ESC_2253 0x1UL
/* The flags are single bits to be combined: 0x1 | 0x2 | 0x4 = 0x7 asks for the RFC 2253,
   control-character and high-bit escapes together. */
#define ASN1_STRFLGS_ESC_CTRL 0x2UL
#define ASN1_STRFLGS_ESC_MSB 0x4UL
#define ASN1_STRFLGS_ESC_QUOTE 0x8UL
#define ASN1_STRFLGS_UTF8_CONVERT 0x10UL
#define ASN1_STRFLGS_IGNORE_TYPE 0x20UL
#define ASN1_STRFLGS_SHOW_TYPE 0x40UL
#define ASN1_STRFLGS_DUMP_ALL 0x80UL
#define ASN1_STRFLGS_DUMP_UNKNOWN 0x100UL
#define ASN1_STRFLGS_DUMP_DER 0x200UL
/* This is separate from the RFC 2253 bit because the two standards escape differently: a name puts
   a backslash before the character, as in "\,", while a search filter writes it in hex, '*' as
   "\2a". */
#define ASN1_STRFLGS_ESC_2254 0x400UL

/* Escaping and printing of strings, and hex text and dumps. */
int ASN1_STRING_print_ex(BIO *out, const ASN1_STRING *str, unsigned long flags);
int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in);
int i2a_ASN1_STRING(BIO *bp, const ASN1_STRING *a, int type);
int a2i_ASN1_STRING(BIO *bp, ASN1_STRING *bs, char *buf, int size);
int ASN1_buf_print(BIO *bp, const unsigned char *buf, size_t buflen, int indent);
int ASN1_bn_print(BIO *bp, const char *number, const BIGNUM *num, unsigned char *ignored,
                  int indent);

/* INTEGER and ENUMERATED values. */
ASN1_INTEGER *d2i_ASN1_UINTEGER(ASN1_INTEGER **a, const unsigned char **pp, long length);
int ASN1_INTEGER_set(ASN1_INTEGER *a, long v);
int ASN1_ENUMERATED_set(ASN1_ENUMERATED *a, long v);
int ASN1_INTEGER_set_int64(ASN1_INTEGER *a, int64_t r);
int ASN1_ENUMERATED_set_int64(ASN1_ENUMERATED *a, int64_t r);
/* Values from 2^63 up fit only the unsigned form. In DER the sign is the top bit of the first
   octet, so 255 is encoded as 02 02 00 FF, with a zero octet in front to keep it positive. */
int ASN1_INTEGER_set_uint64(ASN1_INTEGER *a, uint64_t r);
/* The number goes through the pointer and the return value is kept for the status, so a stored -1
   cannot be mistaken for a failure. */
int ASN1_INTEGER_get_int64(int64_t *pr, const ASN1_INTEGER *a);
int ASN1_ENUMERATED_get_int64(int64_t *pr, const ASN1_ENUMERATED *a);
int ASN1_INTEGER_get_uint64(uint64_t *pr, const ASN1_INTEGER *a);
/* Number and error share one return value here, so a caller cannot tell them apart by the result
   alone. long also has just 32 bits on some platforms, among them 64-bit Windows. Use the int64
   forms where either matters. */
long ASN1_INTEGER_get(const ASN1_INTEGER *a);
long ASN1_ENUMERATED_get(const ASN1_ENUMERATED *a);
ASN1_INTEGER *ASN1_INTEGER_dup(const ASN1_INTEGER *x);
int ASN1_INTEGER_cmp(const ASN1_INTEGER *x, const ASN1_INTEGER *y);
ASN1_INTEGER *BN_to_ASN1_INTEGER(const BIGNUM *bn, ASN1_INTEGER *ai);
BIGNUM *ASN1_INTEGER_to_BN(const ASN1_INTEGER *ai, BIGNUM *bn);
ASN1_ENUMERATED *BN_to_ASN1_ENUMERATED(const BIGNUM *bn, ASN1_ENUMERATED *ai);
BIGNUM *ASN1_ENUMERATED_to_BN(const ASN1_ENUMERATED *ai, BIGNUM *bn);
int i2a_ASN1_INTEGER(BIO *bp, const ASN1_INTEGER *a);
int a2i_ASN1_INTEGER(BIO *bp, ASN1_INTEGER *bs, char *buf, int size);
int i2a_ASN1_ENUMERATED(BIO *bp, const ASN1_ENUMERATED *a);
int a2i_ASN1_ENUMERATED(BIO *bp, ASN1_ENUMERATED *bs, char *buf, int size);

/* BIT STRING values. */
int ASN1_BIT_STRING_set(ASN1_BIT_STRING *x, unsigned char *d, int len);
/* ASN.1 numbers bits from the most significant bit of the first octet. Bit 9 is in octet 9 / 8 =
   1, under the mask 0x80 >> (9 % 8) = 0x40. */
int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING *a, int n, int value);
int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING *a, int n);
int ASN1_BIT_STRING_check(const ASN1_BIT_STRING *a, const unsigned char *flags, int flags_len);
int ASN1_BIT_STRING_name_print(BIO *out, ASN1_BIT_STRING *bs, BIT_STRING_BITNAME *tbl, int indent);
int ASN1_BIT_STRING_num_asc(const char *name, BIT_STRING_BITNAME *tbl);
int ASN1_BIT_STRING_set_asc(ASN1_BIT_STRING *bs, const char *name, int value,
                            BIT_STRING_BITNAME *tbl);

/* Time values: UTCTime (1950-2049) and GeneralizedTime text in an ASN1_STRING. */
const ASN1_ITEM *ASN1_TIME_it(void);
ASN1_TIME *ASN1_TIME_new(void);
void ASN1_TIME_free(ASN1_TIME *a);
ASN1_TIME *d2i_ASN1_TIME(ASN1_TIME **a, const unsigned char **in, long len);
int i2d_ASN1_TIME(const ASN1_TIME *a, unsigned char **out);
ASN1_TIME *ASN1_TIME_dup(const ASN1_TIME *a);
ASN1_UTCTIME *ASN1_UTCTIME_dup(const ASN1_UTCTIME *a);
ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_dup(const ASN1_GENERALIZEDTIME *a);
int ASN1_TIME_check(const ASN1_TIME *t);
int ASN1_UTCTIME_check(const ASN1_UTCTIME *a);
int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME *a);
/* A null s means now. */
int ASN1_TIME_to_tm(const ASN1_TIME *s, struct tm *tm);
ASN1_TIME *ASN1_TIME_set(ASN1_TIME *s, time_t t);
/* A UTCTime has a two-digit year, so the last second it can hold is "491231235959Z". One second
   later needs the GeneralizedTime "20500101000000Z", which is also where RFC 5280 makes
   certificates change over. */
ASN1_UTCTIME *ASN1_UTCTIME_set(ASN1_UTCTIME *s, time_t t);
ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME *s, time_t t);
/* Days and seconds are separate because a 32-bit long holds only about 24855 days' worth of
   seconds. Give long offsets in offset_day. */
ASN1_TIME *ASN1_TIME_adj(ASN1_TIME *s, time_t t, int offset_day, long offset_sec);
ASN1_UTCTIME *ASN1_UTCTIME_adj(ASN1_UTCTIME *s, time_t t, int offset_day, long offset_sec);
ASN1_GENERALIZEDTIME *ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME *s, time_t t, int offset_day,
                                               long offset_sec);
int ASN1_TIME_set_string(ASN1_TIME *s, const char *str);
int ASN1_UTCTIME_set_string(ASN1_UTCTIME *s, const char *str);
int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME *s, const char *str);
/* The X.509 profile (RFC 5280) is narrower than ASN.1: it demands seconds and a final Z and has no
   fractions. "20500101000000Z" fits it, while "205001010000Z" lacks the seconds. */
int ASN1_TIME_set_string_X509(ASN1_TIME *s, const char *str);
int ASN1_TIME_normalize(ASN1_TIME *s);
ASN1_GENERALIZEDTIME *ASN1_TIME_to_generalizedtime(const ASN1_TIME *t, ASN1_GENERALIZEDTIME **out);
/* The difference is split over the two results, so neither is the whole of it: 36 hours are 1 day
   and 43200 seconds. The earlier time goes first for a positive answer. */
int ASN1_TIME_diff(int *pday, int *psec, const ASN1_TIME *from, const ASN1_TIME *to);
int ASN1_TIME_compare(const ASN1_TIME *a, const ASN1_TIME *b);
int ASN1_TIME_cmp_time_t(const ASN1_TIME *s, time_t t);
int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME *s, time_t t);
/* flags & 0xF: 1 the ISO 8601 form, anything else "Mon dd hh:mm:ss yyyy [GMT]". */
int ASN1_TIME_print_ex(BIO *bp, const ASN1_TIME *tm, unsigned long flags);
int ASN1_TIME_print(BIO *bp, const ASN1_TIME *tm);
int ASN1_UTCTIME_print(BIO *bp, const ASN1_UTCTIME *tm);
int ASN1_GENERALIZEDTIME_print(BIO *bp, const ASN1_GENERALIZEDTIME *tm);

/* Object identifiers. */
ASN1_OBJECT *ASN1_OBJECT_new(void);
void ASN1_OBJECT_free(ASN1_OBJECT *a);
ASN1_OBJECT *ASN1_OBJECT_create(int nid, unsigned char *data, int len, const char *sn,
                                const char *ln);
/* olen is the room at out and num the length of the text. In the encoded form the first two arcs
   share one number, 40 * 1 + 2 = 42, and later arcs are in base 128: 1.2.840.113549 becomes 2A 86
   48 86 F7 0D. */
int a2d_ASN1_OBJECT(unsigned char *out, int olen, const char *buf, int num);
int i2t_ASN1_OBJECT(char *buf, int buf_len, const ASN1_OBJECT *a);
int i2a_ASN1_OBJECT(BIO *bp, const ASN1_OBJECT *a);
ASN1_OBJECT *d2i_ASN1_OBJECT(ASN1_OBJECT **a, const unsigned char **pp, long length);
int i2d_ASN1_OBJECT(const ASN1_OBJECT *a, unsigned char **pp);

int ERR_load_ASN1_strings(void);

/* The template codec. */
ASN1_VALUE *ASN1_item_new(const ASN1_ITEM *it);
ASN1_VALUE *ASN1_item_new_ex(const ASN1_ITEM *it, TSRL_LIB_CTX *libctx, const char *propq);
void ASN1_item_free(ASN1_VALUE *val, const ASN1_ITEM *it);
ASN1_VALUE *ASN1_item_d2i(ASN1_VALUE **val, const unsigned char **in, long len,
                          const ASN1_ITEM *it);
/* in is a pointer to the caller's pointer so that decoding can move it past the element. Pass a
   copy when the start of the buffer is needed again, for instance to free it. */
ASN1_VALUE *ASN1_item_d2i_ex(ASN1_VALUE **val, const unsigned char **in, long len,
                             const ASN1_ITEM *it, TSRL_LIB_CTX *libctx, const char *propq);
int ASN1_item_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it);
/* Indefinite-length output is BER and not DER, so don't compute digests or signatures over it
   where DER is required. */
int ASN1_item_ndef_i2d(const ASN1_VALUE *val, unsigned char **out, const ASN1_ITEM *it);
/* The stream to write a value's content into, the value's indefinite-length encoding
 * streamed to out around it; null when the item cannot stream. */
BIO *BIO_new_NDEF(BIO *out, ASN1_VALUE *val, const ASN1_ITEM *it);

/* S/MIME (RFC 5751). The flags are shared with the PKCS#7 and CMS front ends. */
#define SMIME_TEXT 0x1
/* The values are separate bits, so they add up: detached and streamed is 0x1040. */
#define SMIME_DETACHED 0x40
/* S/MIME signs text in its canonical form with CR LF line ends, so "a\n" counts as three octets
   and not two. Signer and verifier must make the same choice here or the digests differ. */
#define SMIME_BINARY 0x80
#define SMIME_OLDMIME 0x400
#define SMIME_CRLFEOL 0x800
#define SMIME_STREAM 0x1000
#define SMIME_REUSE_DIGEST 0x8000
#define SMIME_ASCIICRLF 0x80000
typedef struct stack_st_X509_ALGOR STACK_OF_X509_ALGOR;
int SMIME_write_ASN1_ex(BIO *bio, ASN1_VALUE *val, BIO *data, int flags, int ctype_nid,
                        int econt_nid, STACK_OF_X509_ALGOR *mdalgs, const ASN1_ITEM *it,
                        TSRL_LIB_CTX *libctx, const char *propq);
int SMIME_write_ASN1(BIO *bio, ASN1_VALUE *val, BIO *data, int flags, int ctype_nid, int econt_nid,
                     STACK_OF_X509_ALGOR *mdalgs, const ASN1_ITEM *it);
/* The decoded value, or null; for multipart/signed the clear-text part goes to *bcont. */
ASN1_VALUE *SMIME_read_ASN1_ex(BIO *bio, int flags, BIO **bcont, const ASN1_ITEM *it,
                               ASN1_VALUE **x, TSRL_LIB_CTX *libctx, const char *propq);
ASN1_VALUE *SMIME_read_ASN1(BIO *bio, BIO **bcont, const ASN1_ITEM *it);
/* Copies text with CR LF line ends (or unchanged with SMIME_BINARY); 1 or 0. */
int SMIME_crlf_copy(BIO *in, BIO *out, int flags);
/* Copies the body of a "text/plain" entity without its headers; 1 or 0. */
int SMIME_text(BIO *in, BIO *out);
/* Encodes a value, streaming the content from in with SMIME_STREAM; 1 or 0. */
int i2d_ASN1_bio_stream(BIO *out, ASN1_VALUE *val, BIO *in, int flags, const ASN1_ITEM *it);
int PEM_write_bio_ASN1_stream(BIO *out, ASN1_VALUE *val, BIO *in, int flags, const char *hdr,
                              const ASN1_ITEM *it);
int ASN1_tag2bit(int tag);

/* Typed functions of the universal items: the getter, creation, freeing, DER in and out. */
#define DECLARE_ASN1_ITEM(name) const ASN1_ITEM *name##_it(void);
/* Type and name are separate so that several items can share one C type: (ASN1_STRING,
   DIRECTORYSTRING) declares ASN1_STRING *DIRECTORYSTRING_new(void), d2i_DIRECTORYSTRING and so on.
   Each declaration brings its own semicolon, so uses of the macro have none. */
#define DECLARE_ASN1_FUNCTIONS_name(type, name)                   \
  DECLARE_ASN1_ITEM(name)                                         \
  type *name##_new(void);                                         \
  void name##_free(type *a);                                      \
  type *d2i_##name(type **a, const unsigned char **in, long len); \
  int i2d_##name(const type *a, unsigned char **out);
/* The argument passes through a second macro before it is pasted, so it is expanded first: if a
   type name were itself a macro, the functions would be declared under its expansion. */
#define DECLARE_ASN1_FUNCTIONS(type) DECLARE_ASN1_FUNCTIONS_name(type, type)

/* PRINTABLE, DISPLAYTEXT and DIRECTORYSTRING allow several string types, so their values are plain
   ASN1_STRINGs whose type number tells which one is present. The entries made with
   DECLARE_ASN1_ITEM have a getter only; create, free and code their values through the ASN1_item_
   functions, with for example INT64_it() as the item. */
DECLARE_ASN1_FUNCTIONS(ASN1_OCTET_STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_INTEGER)
DECLARE_ASN1_FUNCTIONS(ASN1_ENUMERATED)
DECLARE_ASN1_FUNCTIONS(ASN1_BIT_STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UTF8STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_PRINTABLESTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_T61STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_IA5STRING)
DECLARE_ASN1_FUNCTIONS(ASN1_GENERALSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UTCTIME)
DECLARE_ASN1_FUNCTIONS(ASN1_GENERALIZEDTIME)
DECLARE_ASN1_FUNCTIONS(ASN1_VISIBLESTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_UNIVERSALSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_BMPSTRING)
DECLARE_ASN1_FUNCTIONS(ASN1_NULL)
DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, ASN1_PRINTABLE)
    DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, DISPLAYTEXT)
        DECLARE_ASN1_FUNCTIONS_name(ASN1_STRING, DIRECTORYSTRING) DECLARE_ASN1_ITEM(ASN1_OBJECT)
            DECLARE_ASN1_ITEM(ASN1_ANY) DECLARE_ASN1_ITEM(ASN1_SEQUENCE)
                DECLARE_ASN1_ITEM(ASN1_BOOLEAN) DECLARE_ASN1_ITEM(ASN1_TBOOLEAN)
                    DECLARE_ASN1_ITEM(ASN1_FBOOLEAN) DECLARE_ASN1_ITEM(ASN1_OCTET_STRING_NDEF)
                        DECLARE_ASN1_ITEM(ASN1_SEQUENCE_ANY) DECLARE_ASN1_ITEM(ASN1_SET_ANY)
                            DECLARE_ASN1_ITEM(BIGNUM) DECLARE_ASN1_ITEM(CBIGNUM)
                                DECLARE_ASN1_ITEM(LONG) DECLARE_ASN1_ITEM(ZLONG)
                                    DECLARE_ASN1_ITEM(INT32) DECLARE_ASN1_ITEM(UINT32)
                                        DECLARE_ASN1_ITEM(ZINT32) DECLARE_ASN1_ITEM(ZUINT32)
                                            DECLARE_ASN1_ITEM(INT64) DECLARE_ASN1_ITEM(UINT64)
                                                DECLARE_ASN1_ITEM(ZINT64) DECLARE_ASN1_ITEM(ZUINT64)

    /* Lists of ANY values: SEQUENCE OF ANY and SET OF ANY as stacks of ASN1_TYPE. */
    TESSREL_STACK *d2i_ASN1_SEQUENCE_ANY(TESSREL_STACK **a, const unsigned char **in, long len);
int i2d_ASN1_SEQUENCE_ANY(const TESSREL_STACK *a, unsigned char **out);
TESSREL_STACK *d2i_ASN1_SET_ANY(TESSREL_STACK **a, const unsigned char **in, long len);
/* DER orders the members of a SET OF by their encodings, so the order of the stack need not be the
   order written. */
int i2d_ASN1_SET_ANY(const TESSREL_STACK *a, unsigned char **out);

/* Encoding and decoding callbacks of the typed functions. */
typedef int i2d_of_void(const void *a, unsigned char **out);
/* Typed functions such as d2i_ASN1_INTEGER have other pointer types in their signatures, so
   passing one as this callback takes a cast. */
typedef void *d2i_of_void(void **a, const unsigned char **in, long len);

/* Item helpers: packing into OCTET STRINGs, copies, digests, streams. */
ASN1_STRING *ASN1_item_pack(void *obj, const ASN1_ITEM *it, ASN1_OCTET_STRING **oct);
/* This undoes ASN1_item_pack: the contents of the OCTET STRING are themselves an encoding. INTEGER
   5 is 02 01 05 and, packed, 04 03 02 01 05; X.509 extension values are wrapped in this way. The
   result is untyped, so it must be used and freed as a value of the same item. */
void *ASN1_item_unpack(const ASN1_STRING *oct, const ASN1_ITEM *it);
void *ASN1_item_unpack_ex(const ASN1_STRING *oct, const ASN1_ITEM *it, TSRL_LIB_CTX *libctx,
                          const char *propq);
ASN1_OCTET_STRING *ASN1_OCTET_STRING_dup(const ASN1_OCTET_STRING *a);
int ASN1_OCTET_STRING_cmp(const ASN1_OCTET_STRING *a, const ASN1_OCTET_STRING *b);
int ASN1_OCTET_STRING_set(ASN1_OCTET_STRING *str, const unsigned char *data, int len);
typedef struct evp_md_st EVP_MD;
/* No capacity is passed for md, so it must have room for the whole digest, 32 octets for SHA-256. */
int ASN1_digest(i2d_of_void *i2d, const EVP_MD *type, char *data, unsigned char *md,
                unsigned int *len);
int ASN1_item_digest(const ASN1_ITEM *it, const EVP_MD *type, void *data, unsigned char *md,
                     unsigned int *len);
/* The copy is made by encoding x and decoding the result, so it carries only what the encoding
   holds, and i2d and d2i must belong to the same type. */
void *ASN1_dup(i2d_of_void *i2d, d2i_of_void *d2i, const void *x);
void *ASN1_item_dup(const ASN1_ITEM *it, const void *x);
void *ASN1_d2i_bio(void *(*xnew)(void), d2i_of_void *d2i, BIO *in, void **x);
void *ASN1_item_d2i_bio(const ASN1_ITEM *it, BIO *in, void *x);
void *ASN1_item_d2i_bio_ex(const ASN1_ITEM *it, BIO *in, void *x, TSRL_LIB_CTX *libctx,
                           const char *propq);
int ASN1_i2d_bio(i2d_of_void *i2d, BIO *out, const void *x);
int ASN1_item_i2d_bio(const ASN1_ITEM *it, BIO *out, const void *x);
BIO *ASN1_item_i2d_mem_bio(const ASN1_ITEM *it, const ASN1_VALUE *val);

/* Signing and verifying the DER of an item's value: the signature length or 0; 1 good, 0 bad,
 * -1 error. The identifiers are filled (sign) or read (verify). */
typedef struct X509_algor_st X509_ALGOR;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
int ASN1_item_sign(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                   ASN1_BIT_STRING *signature, const void *data, EVP_PKEY *pkey, const EVP_MD *md);
int ASN1_item_sign_ex(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                      ASN1_BIT_STRING *signature, const void *data, const ASN1_OCTET_STRING *id,
                      EVP_PKEY *pkey, const EVP_MD *md, TSRL_LIB_CTX *libctx, const char *propq);
/* There is no key or digest argument, so both must already be set up in ctx. */
int ASN1_item_sign_ctx(const ASN1_ITEM *it, X509_ALGOR *algor1, X509_ALGOR *algor2,
                       ASN1_BIT_STRING *signature, const void *data, EVP_MD_CTX *ctx);
/* Compare the result with 1: an error is -1, which counts as true in a plain if and would pass for
   a good signature. */
int ASN1_item_verify(const ASN1_ITEM *it, const X509_ALGOR *alg, const ASN1_BIT_STRING *signature,
                     const void *data, EVP_PKEY *pkey);
int ASN1_item_verify_ex(const ASN1_ITEM *it, const X509_ALGOR *alg,
                        const ASN1_BIT_STRING *signature, const void *data,
                        const ASN1_OCTET_STRING *id, EVP_PKEY *pkey, TSRL_LIB_CTX *libctx,
                        const char *propq);
int ASN1_item_verify_ctx(const ASN1_ITEM *it, const X509_ALGOR *alg,
                         const ASN1_BIT_STRING *signature, const void *data, EVP_MD_CTX *ctx);
/* The same for the output of an encoding function, with the digest's own signature
 * identifier (an explicit NULL parameter, none for DSA with SHA-1). */
int ASN1_sign(i2d_of_void *i2d, X509_ALGOR *algor1, X509_ALGOR *algor2, ASN1_BIT_STRING *signature,
              char *data, EVP_PKEY *pkey, const EVP_MD *type);
int ASN1_verify(i2d_of_void *i2d, X509_ALGOR *algor1, ASN1_BIT_STRING *signature, char *data,
                EVP_PKEY *pkey);

/* The item table and the DER dump. */
const ASN1_ITEM *ASN1_ITEM_lookup(const char *name);
const ASN1_ITEM *ASN1_ITEM_get(size_t i);
int ASN1_parse(BIO *bp, const unsigned char *pp, long len, int indent);
/* dump: 0 no hex dumps, -1 whole contents, n > 0 at most n octets of each. */
int ASN1_parse_dump(BIO *bp, const unsigned char *pp, long len, int indent, int dump);

/* ANY values. */
ASN1_TYPE *ASN1_TYPE_new(void);
void ASN1_TYPE_free(ASN1_TYPE *a);
ASN1_TYPE *d2i_ASN1_TYPE(ASN1_TYPE **a, const unsigned char **in, long len);
int i2d_ASN1_TYPE(const ASN1_TYPE *a, unsigned char **out);
int ASN1_TYPE_get(const ASN1_TYPE *a);
/* type decides how the untyped value is read, which the compiler cannot check: V_ASN1_OBJECT needs
   an ASN1_OBJECT, V_ASN1_INTEGER a string object. */
void ASN1_TYPE_set(ASN1_TYPE *a, int type, void *value);
int ASN1_TYPE_set1(ASN1_TYPE *a, int type, const void *value);
int ASN1_TYPE_cmp(const ASN1_TYPE *a, const ASN1_TYPE *b);
ASN1_TYPE *ASN1_TYPE_pack_sequence(const ASN1_ITEM *it, void *s, ASN1_TYPE **t);
void *ASN1_TYPE_unpack_sequence(const ASN1_ITEM *it, const ASN1_TYPE *t);
int ASN1_TYPE_set_octetstring(ASN1_TYPE *a, const unsigned char *data, int len);
int ASN1_TYPE_get_octetstring(const ASN1_TYPE *a, unsigned char *data, int max_len);
/* A number and octets together in one ANY value are the shape of, for example, the RC2-CBC
   parameters: a SEQUENCE of a version INTEGER and an IV OCTET STRING. */
int ASN1_TYPE_set_int_octetstring(ASN1_TYPE *a, long num, const unsigned char *data, int len);
int ASN1_TYPE_get_int_octetstring(const ASN1_TYPE *a, long *num, unsigned char *data, int max_len);

/* The template-driven printer and its print context. */
#define ASN1_PCTX_FLAGS_SHOW_ABSENT 0x001
/* SHOW_ bits add output and NO_ bits take it away, so a flag word of 0 still leaves field and
   structure names on. */
#define ASN1_PCTX_FLAGS_SHOW_SEQUENCE 0x002
#define ASN1_PCTX_FLAGS_SHOW_SSOF 0x004
#define ASN1_PCTX_FLAGS_SHOW_TYPE 0x008
#define ASN1_PCTX_FLAGS_NO_ANY_TYPE 0x010
#define ASN1_PCTX_FLAGS_NO_FIELD_NAME 0x040
#define ASN1_PCTX_FLAGS_SHOW_FIELD_STRUCT_NAME 0x080
#define ASN1_PCTX_FLAGS_NO_STRUCT_NAME 0x100
int ASN1_item_print(BIO *out, const ASN1_VALUE *ifld, int indent, const ASN1_ITEM *it,
                    const ASN1_PCTX *pctx);
ASN1_PCTX *ASN1_PCTX_new(void);
void ASN1_PCTX_free(ASN1_PCTX *p);
unsigned long ASN1_PCTX_get_flags(const ASN1_PCTX *p);
/* The context keeps five flag words, all unsigned long, so a value put in the wrong one compiles
   and means something else: 0x8 is ASN1_PCTX_FLAGS_SHOW_TYPE here but ASN1_STRFLGS_ESC_QUOTE among
   the string flags. */
void ASN1_PCTX_set_flags(ASN1_PCTX *p, unsigned long flags);
unsigned long ASN1_PCTX_get_name_flags(const ASN1_PCTX *p);
void ASN1_PCTX_set_name_flags(ASN1_PCTX *p, unsigned long flags);
unsigned long ASN1_PCTX_get_cert_flags(const ASN1_PCTX *p);
void ASN1_PCTX_set_cert_flags(ASN1_PCTX *p, unsigned long flags);
unsigned long ASN1_PCTX_get_oid_flags(const ASN1_PCTX *p);
void ASN1_PCTX_set_oid_flags(ASN1_PCTX *p, unsigned long flags);
unsigned long ASN1_PCTX_get_string_flags(const ASN1_PCTX *p);
void ASN1_PCTX_set_string_flags(ASN1_PCTX *p, unsigned long flags);

/* The scan context: made and freed for callers. */
typedef struct asn1_sctx_st ASN1_SCTX;
typedef struct ASN1_TEMPLATE_st ASN1_TEMPLATE;
/* The callback receives nothing but the context, so state of the caller's own has to travel in it,
   through ASN1_SCTX_set_app_data and ASN1_SCTX_get_app_data. */
ASN1_SCTX *ASN1_SCTX_new(int (*scan_cb)(ASN1_SCTX *ctx));
void ASN1_SCTX_free(ASN1_SCTX *p);
const ASN1_ITEM *ASN1_SCTX_get_item(ASN1_SCTX *p);
const ASN1_TEMPLATE *ASN1_SCTX_get_template(ASN1_SCTX *p);
unsigned long ASN1_SCTX_get_flags(ASN1_SCTX *p);
void ASN1_SCTX_set_app_data(ASN1_SCTX *p, void *data);
void *ASN1_SCTX_get_app_data(ASN1_SCTX *p);

/* The textual generator: "[modifier,...]TYPE[:value]", SEQUENCE and SET contents from the
 * configuration's sections. */
typedef struct v3_ext_ctx X509V3_CTX;
typedef struct conf_st CONF;
/* Simple text stands on its own: "INTEGER:5" describes 02 01 05. SEQUENCE and SET name a section,
   so they depend on a configuration being reachable through the second argument. */
ASN1_TYPE *ASN1_generate_v3(const char *str, X509V3_CTX *cnf);
ASN1_TYPE *ASN1_generate_nconf(const char *str, CONF *nconf);
/* The string-type mask of "|"-separated generator keywords ("DIR": the directory strings). */
int ASN1_str2mask(const char *str, unsigned long *pmask);

/* The "oid_section" configuration module. */
/* The "oid_section" and "stbl_section" configuration modules. */
int ASN1_add_oid_module(void);
int ASN1_add_stable_module(void);

#ifdef __cplusplus
}
#endif

#endif
