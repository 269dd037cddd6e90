// ASN.1 basics inside the library: the records behind the public string and object types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tessrel/asn1.h"

struct asn1_string_st {
  int length;
  int type;
  unsigned char* data;
  long flags;
};

struct asn1_object_st {
  const char* sn;
  const char* ln;
  int nid;
  int length;
  const unsigned char* data;
  int flags;
};

[[nodiscard]] ASN1_OBJECT* tsrl_c2i_ASN1_OBJECT(ASN1_OBJECT** a, const unsigned char** pp,
                                                long len);
void tsrl_asn1_string_embed_free(ASN1_STRING* a, int embed);
void tsrl_asn1_string_set_bits_left(ASN1_STRING* str, unsigned int num);
// The unused bits a BIT STRING carries (from its encoding or as set); 0 when none were set.
unsigned int tsrl_asn1_string_get_bits_left(const ASN1_STRING* str);

// The escaping printer's output: writes len characters to arg (nothing when arg is null); 1 on
// success, 0 on failure.
using tsrl_char_io = int(void* arg, const void* buf, int len);
// Prints one value with the string print flags; the characters produced (counted even when arg
// is null), or -1. The name printer prints its values through it.
int tsrl_asn1_do_print_ex(tsrl_char_io* write, void* arg, unsigned long flags,
                          const ASN1_STRING* str);
// Reads a number as strtoul does with base 0; false when it is empty, has trailing text or
// overflows.
[[nodiscard]] bool tsrl_asn1_parse_ulong(const char* text, unsigned long* out);
// The output to a BIO (arg), and nothing for a null BIO.
int tsrl_asn1_send_bio_chars(void* arg, const void* buf, int len);

// Frees the string rules added at run time and the table's lock; part of the library clean-up.
void tsrl_asn1_string_table_cleanup_int();

// INTEGER and ENUMERATED content octets.
[[nodiscard]] size_t c2i_ibuf(unsigned char* b, int* pneg, const unsigned char* p, size_t plen);
int tsrl_i2c_ASN1_INTEGER(const ASN1_STRING* a, unsigned char** pp);
[[nodiscard]] ASN1_STRING* tsrl_c2i_ASN1_INTEGER(ASN1_STRING** a, const unsigned char** pp,
                                                 long len);
[[nodiscard]] int tsrl_c2i_uint64_int(uint64_t* ret, int* neg, const unsigned char** pp, long len);
int tsrl_i2c_uint64_int(unsigned char* p, uint64_t r, int neg);

// BIT STRING content octets.
int tsrl_i2c_ASN1_BIT_STRING(const ASN1_STRING* a, unsigned char** pp);
[[nodiscard]] ASN1_STRING* tsrl_c2i_ASN1_BIT_STRING(ASN1_STRING** a, const unsigned char** pp,
                                                    long len);

// Time values. The strict flag restricts parsing to the RFC 5280 forms (YYMMDDHHMMSSZ and
// YYYYMMDDHHMMSSZ).
inline constexpr long kAsn1TimeStrictFlag = 0x100;
// 1 when the text is valid for its type (23 or 24); fills tm (UTC) when it is non-null.
[[nodiscard]] int tsrl_asn1_time_to_tm(struct tm* tm, const ASN1_TIME* d);
[[nodiscard]] int tsrl_asn1_utctime_to_tm(struct tm* tm, const ASN1_UTCTIME* d);
// The canonical text of ts as type 23, 24, or (-1) the type its year takes; into s, or a new
// string when s is null; null on failure, s untouched when the type or the year does not fit.
ASN1_TIME* tsrl_asn1_time_from_tm(ASN1_TIME* s, const struct tm* ts, int type);
// 1 when printed, 0 when a write failed, -1 after "Bad time value".
int tsrl_asn1_time_print_ex(BIO* bp, const ASN1_TIME* tm, unsigned long flags);

// The template codec's shared steps (item descriptors in tessrel/asn1t.h).
#include "tessrel/asn1t.h"
#include "tessrel/buffer.h"
#include "tessrel/evp.h"

// The item a template names, and the item's auxiliary record when its kind has one.
[[nodiscard]] const ASN1_ITEM* tsrl_asn1_template_item(const ASN1_TEMPLATE* tt);
[[nodiscard]] const ASN1_AUX* tsrl_asn1_item_aux(const ASN1_ITEM* it);
// Calls an item callback through the bridge.
int tsrl_asn1_call_aux(ASN1_aux_cb* cb, int op, ASN1_VALUE** pval, const ASN1_ITEM* it,
                       void* exarg);
int tsrl_asn1_call_aux_const(ASN1_aux_const_cb* cb, int op, const ASN1_VALUE** pval,
                             const ASN1_ITEM* it, void* exarg);

int tsrl_asn1_get_choice_selector(ASN1_VALUE** pval, const ASN1_ITEM* it);
int tsrl_asn1_get_choice_selector_const(const ASN1_VALUE** pval, const ASN1_ITEM* it);
int tsrl_asn1_set_choice_selector(ASN1_VALUE** pval, int value, const ASN1_ITEM* it);
ASN1_VALUE** tsrl_asn1_get_field_ptr(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt);
const ASN1_VALUE** tsrl_asn1_get_const_field_ptr(const ASN1_VALUE** pval, const ASN1_TEMPLATE* tt);
const ASN1_TEMPLATE* tsrl_asn1_do_adb(const ASN1_VALUE* val, const ASN1_TEMPLATE* tt, int nullerr);
int tsrl_asn1_do_lock(ASN1_VALUE** pval, int op, const ASN1_ITEM* it);
void tsrl_asn1_enc_init(ASN1_VALUE** pval, const ASN1_ITEM* it);
void tsrl_asn1_enc_free(ASN1_VALUE** pval, const ASN1_ITEM* it);
[[nodiscard]] int tsrl_asn1_enc_save(ASN1_VALUE** pval, const unsigned char* in, long inlen,
                                     const ASN1_ITEM* it);
int tsrl_asn1_enc_restore(int* len, unsigned char** out, const ASN1_VALUE** pval,
                          const ASN1_ITEM* it);

// Creation and freeing.
[[nodiscard]] int tsrl_asn1_item_ex_new_intern(ASN1_VALUE** pval, const ASN1_ITEM* it,
                                               TSRL_LIB_CTX* libctx, const char* propq);
[[nodiscard]] int tsrl_asn1_item_embed_new(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed,
                                           TSRL_LIB_CTX* libctx, const char* propq);
void tsrl_asn1_item_embed_free(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed);
void tsrl_asn1_template_free(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt);
void tsrl_asn1_primitive_free(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed);

// Decoding with a library context (the common entry of the decoding functions).
int tsrl_asn1_item_ex_d2i_intern(ASN1_VALUE** pval, const unsigned char** in, long len,
                                 const ASN1_ITEM* it, int tag, int aclass, char opt, ASN1_TLC* ctx,
                                 TSRL_LIB_CTX* libctx, const char* propq);

// Joins a stack of UTF8String values with a separator; null when longer than max_len (if not 0).
char* tsrl_sk_ASN1_UTF8STRING2text(TESSREL_STACK* text, const char* sep, size_t max_len);

// Reads exactly one encoded object from a stream into a new buffer; its length, or -1.
int asn1_d2i_read_bio(BIO* in, BUF_MEM** pb);
// Digest of an item value's DER encoding, fetching a provider's digest by name when needed.
int tsrl_asn1_item_digest_ex(const ASN1_ITEM* it, const EVP_MD* md, void* asn, unsigned char* data,
                             unsigned int* len, TSRL_LIB_CTX* libctx, const char* propq);
// The DER dump's recursive step: 1 when its length is used up, 2 after an end-of-contents
// element, 0 on failure.
int asn1_parse2(BIO* bp, const unsigned char** pp, long length, int offset, int depth, int indent,
                int dump);

// An ANY value as SEQUENCE { OCTET STRING, INTEGER }, the mirror of
// ASN1_TYPE_set_int_octetstring and ASN1_TYPE_get_int_octetstring (GCM parameters).
[[nodiscard]] int tsrl_asn1_type_set_octetstring_int(ASN1_TYPE* a, long num,
                                                     const unsigned char* data, int len);
[[nodiscard]] int tsrl_asn1_type_get_octetstring_int(const ASN1_TYPE* a, long* num,
                                                     unsigned char* data, int max_len);

// Both identifiers (each when given) from the DER of an AlgorithmIdentifier, as a signing
// provider reports it.
[[nodiscard]] bool tsrl_asn1_algors_from_der(const unsigned char* der, size_t len,
                                             X509_ALGOR* algor1, X509_ALGOR* algor2);
// A digest context holding a key context for pkey under libctx and propq, with the signer's
// distinguishing identifier when id is given; freeing the digest context frees both.
EVP_MD_CTX* tsrl_asn1_item_md_ctx_new(const ASN1_OCTET_STRING* id, EVP_PKEY* pkey,
                                      TSRL_LIB_CTX* libctx, const char* propq);
// Writes all n bytes of buf to the stream, as many calls as it needs; 1 or 0.
int tsrl_asn1_write_all(BIO* out, const unsigned char* buf, int n);
