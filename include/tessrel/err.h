/* The error queue: packed error codes, recording, reading and printing. */
#ifndef TESSREL_ERR_H
#define TESSREL_ERR_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library numbers. */
#define ERR_LIB_NONE 1
/* ERR_GET_LIB also returns this number for a code with bit 31 set, because such a code has no
   library field to read. */
#define ERR_LIB_SYS 2
#define ERR_LIB_BN 3
#define ERR_LIB_RSA 4
#define ERR_LIB_DH 5
#define ERR_LIB_EVP 6
#define ERR_LIB_BUF 7
#define ERR_LIB_OBJ 8
#define ERR_LIB_PEM 9
#define ERR_LIB_DSA 10
#define ERR_LIB_X509 11
#define ERR_LIB_ASN1 13
#define ERR_LIB_CONF 14
#define ERR_LIB_CRYPTO 15
#define ERR_LIB_EC 16
#define ERR_LIB_SSL 20
#define ERR_LIB_BIO 32
#define ERR_LIB_PKCS7 33
#define ERR_LIB_X509V3 34
#define ERR_LIB_PKCS12 35
#define ERR_LIB_RAND 36
#define ERR_LIB_DSO 37
#define ERR_LIB_ENGINE 38
#define ERR_LIB_OCSP 39
#define ERR_LIB_UI 40
#define ERR_LIB_COMP 41
#define ERR_LIB_ECDSA 42
#define ERR_LIB_ECDH 43
#define ERR_LIB_TSRL_STORE 44
#define ERR_LIB_FIPS 45
#define ERR_LIB_CMS 46
#define ERR_LIB_TS 47
#define ERR_LIB_HMAC 48
#define ERR_LIB_CT 50
#define ERR_LIB_ASYNC 51
#define ERR_LIB_KDF 52
#define ERR_LIB_SM2 53
#define ERR_LIB_ESS 54
#define ERR_LIB_PROP 55
#define ERR_LIB_CRMF 56
#define ERR_LIB_PROV 57
#define ERR_LIB_CMP 58
#define ERR_LIB_TSRL_ENCODER 59
#define ERR_LIB_TSRL_DECODER 60
#define ERR_LIB_HTTP 61
/* Packing keeps eight bits of a library number, so 255 is the highest that survives. 128 shifted
   left by 23 is 0x40000000, bit 30, just below the system flag. */
#define ERR_LIB_USER 128

/* Packed codes: library in bits 23-30, reason in bits 0-22 with the flags in bits 18-22;
 * system errors set bit 31 and carry the error number. */
#define ERR_SYSTEM_FLAG 0x80000000UL
#define ERR_SYSTEM_MASK 0x7FFFFFFFUL
#define ERR_LIB_OFFSET 23L
#define ERR_LIB_MASK 0xFF
#define ERR_REASON_MASK 0x7FFFFFUL
/* Bits 0-17 are left for the bare reason number, so it has to stay below 262144 or it would run
   into the flags. */
#define ERR_RFLAGS_OFFSET 18L
#define ERR_RFLAGS_MASK 0x1F
/* Comes to 0x40000, and the common flag to 0x80000. The left operand is an int, so the result is
   an int too and fits the int reason of ERR_set_error. */
#define ERR_RFLAG_FATAL (0x1 << ERR_RFLAGS_OFFSET)
#define ERR_RFLAG_COMMON (0x2 << ERR_RFLAGS_OFFSET)

#define ERR_SYSTEM_ERROR(errcode) (((errcode)&ERR_SYSTEM_FLAG) != 0)
/* Bit 31 has to be tested first: 0x80000002 would otherwise read as library 0 instead of
   ERR_LIB_SYS. The argument is expanded more than once, so pass a stored code and not a call that
   takes one from the queue. */
#define ERR_GET_LIB(errcode) \
  (ERR_SYSTEM_ERROR(errcode) ? ERR_LIB_SYS : (int)(((errcode) >> ERR_LIB_OFFSET) & ERR_LIB_MASK))
/* The reason keeps its flag bits, so it compares equal to the ERR_R_ constants as they are
   defined: 0x30C0100 gives 0xC0100, which is ERR_R_MALLOC_FAILURE. For a system error the result
   is the plain error number. */
#define ERR_GET_REASON(errcode) \
  (ERR_SYSTEM_ERROR(errcode) ? (int)((errcode)&ERR_SYSTEM_MASK) : (int)((errcode)&ERR_REASON_MASK))
/* func is accepted but takes no part in the result. ERR_PACK(ERR_LIB_EVP, 0, ERR_R_MALLOC_FAILURE)
   is 6 << 23 = 0x3000000 with 0xC0100 put in, so 0x30C0100. Bits beyond a field's mask are
   dropped, and bit 31 stays clear. */
#define ERR_PACK(lib, func, reason)                          \
  ((((unsigned long)(lib)&ERR_LIB_MASK) << ERR_LIB_OFFSET) | \
   ((unsigned long)(reason)&ERR_REASON_MASK))

/* Common reasons, passed with the raising site's own library. */
#define ERR_R_SYS_LIB (ERR_LIB_SYS | ERR_RFLAG_COMMON)
/* The number of the library that failed underneath serves as the reason: 3 | 0x80000 = 0x80003.
   Raised from EVP code it packs to 0x3080003, which names both libraries. */
#define ERR_R_BN_LIB (ERR_LIB_BN | ERR_RFLAG_COMMON)
#define ERR_R_RSA_LIB (ERR_LIB_RSA | ERR_RFLAG_COMMON)
#define ERR_R_DH_LIB (ERR_LIB_DH | ERR_RFLAG_COMMON)
#define ERR_R_EVP_LIB (ERR_LIB_EVP | ERR_RFLAG_COMMON)
#define ERR_R_RAND_LIB (ERR_LIB_RAND | ERR_RFLAG_COMMON)
#define ERR_R_BUF_LIB (ERR_LIB_BUF | ERR_RFLAG_COMMON)
#define ERR_R_OBJ_LIB (ERR_LIB_OBJ | ERR_RFLAG_COMMON)
#define ERR_R_CONF_LIB (ERR_LIB_CONF | ERR_RFLAG_COMMON)
#define ERR_R_PEM_LIB (ERR_LIB_PEM | ERR_RFLAG_COMMON)
#define ERR_R_DSA_LIB (ERR_LIB_DSA | ERR_RFLAG_COMMON)
#define ERR_R_X509_LIB (ERR_LIB_X509 | ERR_RFLAG_COMMON)
#define ERR_R_ASN1_LIB (ERR_LIB_ASN1 | ERR_RFLAG_COMMON)
#define ERR_R_CRYPTO_LIB (ERR_LIB_CRYPTO | ERR_RFLAG_COMMON)
#define ERR_R_EC_LIB (ERR_LIB_EC | ERR_RFLAG_COMMON)
#define ERR_R_BIO_LIB (ERR_LIB_BIO | ERR_RFLAG_COMMON)
#define ERR_R_PKCS7_LIB (ERR_LIB_PKCS7 | ERR_RFLAG_COMMON)
#define ERR_R_PKCS12_LIB (ERR_LIB_PKCS12 | ERR_RFLAG_COMMON)
#define ERR_R_TS_LIB (ERR_LIB_TS | ERR_RFLAG_COMMON)
#define ERR_R_X509V3_LIB (ERR_LIB_X509V3 | ERR_RFLAG_COMMON)
#define ERR_R_DSO_LIB (ERR_LIB_DSO | ERR_RFLAG_COMMON)
#define ERR_R_ENGINE_LIB (ERR_LIB_ENGINE | ERR_RFLAG_COMMON)
#define ERR_R_UI_LIB (ERR_LIB_UI | ERR_RFLAG_COMMON)
#define ERR_R_ECDSA_LIB (ERR_LIB_ECDSA | ERR_RFLAG_COMMON)
#define ERR_R_TSRL_STORE_LIB (ERR_LIB_TSRL_STORE | ERR_RFLAG_COMMON)
#define ERR_R_TSRL_DECODER_LIB (ERR_LIB_TSRL_DECODER | ERR_RFLAG_COMMON)
#define ERR_R_TSRL_ENCODER_LIB (ERR_LIB_TSRL_ENCODER | ERR_RFLAG_COMMON)
#define ERR_R_SSL_LIB (ERR_LIB_SSL | ERR_RFLAG_COMMON)
#define ERR_R_CT_LIB (ERR_LIB_CT | ERR_RFLAG_COMMON)
#define ERR_R_CMS_LIB (ERR_LIB_CMS | ERR_RFLAG_COMMON)
/* Both flags with a bare number of zero, 0xC0000, meant for building the reasons below. */
#define ERR_R_FATAL (ERR_RFLAG_FATAL | ERR_RFLAG_COMMON)
/* Bare numbers start at 256 here, above the eight-bit library numbers, so they cannot collide with
   the _LIB reasons, which carry the same common flag. */
#define ERR_R_MALLOC_FAILURE (256 | ERR_R_FATAL)
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED (257 | ERR_R_FATAL)
#define ERR_R_PASSED_NULL_PARAMETER (258 | ERR_R_FATAL)
#define ERR_R_INTERNAL_ERROR (259 | ERR_R_FATAL)
#define ERR_R_DISABLED (260 | ERR_R_FATAL)
#define ERR_R_INIT_FAIL (261 | ERR_R_FATAL)
/* Carries the common flag without the fatal one, 0x80106, so a test for ERR_RFLAG_FATAL tells it
   apart from its neighbours. */
#define ERR_R_PASSED_INVALID_ARGUMENT (262 | ERR_RFLAG_COMMON)
#define ERR_R_OPERATION_FAIL (263 | ERR_R_FATAL)
#define ERR_R_INVALID_PROVIDER_FUNCTIONS (264 | ERR_R_FATAL)
#define ERR_R_INTERRUPTED_OR_CANCELLED (265 | ERR_RFLAG_COMMON)
#define ERR_R_NESTED_ASN1_ERROR (266 | ERR_RFLAG_COMMON)
#define ERR_R_MISSING_ASN1_EOS (267 | ERR_RFLAG_COMMON)
#define ERR_R_UNSUPPORTED (268 | ERR_RFLAG_COMMON)
#define ERR_R_FETCH_FAILED (269 | ERR_RFLAG_COMMON)
#define ERR_R_INVALID_PROPERTY_DEFINITION (270 | ERR_RFLAG_COMMON)
#define ERR_R_UNABLE_TO_GET_READ_LOCK (271 | ERR_R_FATAL)
#define ERR_R_UNABLE_TO_GET_WRITE_LOCK (272 | ERR_R_FATAL)

/* Entry and data flags. */
#define ERR_TXT_MALLOCED 0x01
#define ERR_TXT_STRING 0x02
/* Has the same value as ERR_TXT_STRING, so the two cannot share one flags word. */
#define ERR_FLAG_CLEAR 0x02
#define ERR_NUM_ERRORS 16

/* Left incomplete here: callers hold pointers to it and cannot create or copy one by value. */
typedef struct err_state_st ERR_STATE;

typedef struct ERR_string_data_st {
  /* An unsigned long, the same type as the codes that ERR_PACK builds and the readers return. */
  unsigned long error;
  const char *string;
} ERR_STRING_DATA;

/* Recording: ERR_new, then ERR_set_debug, then ERR_set_error. */
void ERR_new(void);
void ERR_set_debug(const char *file, int line, const char *func);
void ERR_set_error(int lib, int reason, const char *fmt, ...);
/* For callers that are variadic themselves. Once args has been read by a callee its value is
   indeterminate, so the caller may just end it with va_end afterwards. */
void ERR_vset_error(int lib, int reason, const char *fmt, va_list args);
void ERR_set_error_data(char *data, int flags);
/* num has to equal the number of arguments that follow, since a variadic function cannot find that
   out itself. */
void ERR_add_error_data(int num, ...);
void ERR_add_error_vdata(int num, va_list args);
/* TESSREL_init_crypto with TESSREL_INIT_LOAD_CRYPTO_STRINGS. */
int ERR_load_crypto_strings(void);
/* Records library and reason at file and line, without text; func is not kept. */
void LIB_OBSOLETE_ERR_put_error(int lib, int func, int reason, const char *file, int line);
void ERR_add_error_txt(const char *sepr, const char *txt);

/* Passes a null fmt to mean that there is no extra text. */
#define ERR_raise(lib, reason) ERR_raise_data((lib), (reason), NULL)
/* A comma expression that ends in the function name, so the argument list written after the macro
   becomes the call of ERR_set_error. The entry is opened and given its place in the source before
   that call. The arguments themselves may be evaluated earlier or later, so they should not touch
   the queue. */
#define ERR_raise_data (ERR_new(), ERR_set_debug(__FILE__, __LINE__, __func__), ERR_set_error)

unsigned long ERR_get_error(void);
unsigned long ERR_get_error_all(const char **file, int *line, const char **func, const char **data,
                                int *flags);
unsigned long ERR_get_error_line(const char **file, int *line);
unsigned long ERR_get_error_line_data(const char **file, int *line, const char **data, int *flags);
unsigned long ERR_peek_error(void);
unsigned long ERR_peek_error_line(const char **file, int *line);
unsigned long ERR_peek_error_func(const char **func);
unsigned long ERR_peek_error_data(const char **data, int *flags);
unsigned long ERR_peek_error_line_data(const char **file, int *line, const char **data, int *flags);
unsigned long ERR_peek_error_all(const char **file, int *line, const char **func, const char **data,
                                 int *flags);
unsigned long ERR_peek_last_error(void);
unsigned long ERR_peek_last_error_line(const char **file, int *line);
unsigned long ERR_peek_last_error_func(const char **func);
unsigned long ERR_peek_last_error_data(const char **data, int *flags);
unsigned long ERR_peek_last_error_line_data(const char **file, int *line, const char **data,
                                            int *flags);
unsigned long ERR_peek_last_error_all(const char **file, int *line, const char **func,
                                      const char **data, int *flags);

void ERR_clear_error(void);
int ERR_set_mark(void);
int ERR_pop_to_mark(void);
int ERR_clear_last_mark(void);
int ERR_count_to_mark(void);
int ERR_pop(void);

ERR_STATE *ERR_get_state(void);
ERR_STATE *TSRL_ERR_STATE_new(void);
void TSRL_ERR_STATE_free(ERR_STATE *state);
void TSRL_ERR_STATE_save(ERR_STATE *es);
void TSRL_ERR_STATE_save_to_mark(ERR_STATE *es);
void TSRL_ERR_STATE_restore(const ERR_STATE *es);

/* Error strings. */
int ERR_load_strings(int lib, ERR_STRING_DATA *str);
/* No element count is passed, so the table itself has to mark its end. Unlike ERR_load_strings
   this takes a const table and no library number; the library has to come from the codes. */
int ERR_load_strings_const(const ERR_STRING_DATA *str);
int ERR_unload_strings(int lib, ERR_STRING_DATA *str);
int ERR_get_next_error_library(void);
const char *ERR_lib_error_string(unsigned long e);
const char *ERR_func_error_string(unsigned long e);
const char *ERR_reason_error_string(unsigned long e);
void ERR_error_string_n(unsigned long e, char *buf, size_t len);
/* Takes no buffer size, so the callee cannot check one; ERR_error_string_n is the form that is
   told the length. */
char *ERR_error_string(unsigned long e, char *buf);
/* u is an untyped pointer for the callback's own use, which lets it collect the output without
   global state. */
void ERR_print_errors_cb(int (*cb)(const char *str, size_t len, void *u), void *u);
/* Repeating an identical typedef is allowed in C11 and C++, so this header can name BIO pointers
   without including the header that defines them. */
typedef struct bio_st BIO;
void ERR_print_errors(BIO *bp);
void ERR_add_error_mem_bio(const char *sep, BIO *bio);

/* One-library loaders of the error strings; each returns 1. */
int ERR_load_ERR_strings(void);
int ERR_load_BN_strings(void);
int ERR_load_ASYNC_strings(void);
int ERR_load_BIO_strings(void);
int ERR_load_BUF_strings(void);
int ERR_load_COMP_strings(void);
int ERR_load_CONF_strings(void);
int ERR_load_X509_strings(void);
int ERR_load_X509V3_strings(void);
int ERR_load_CMS_strings(void);
int ERR_load_TS_strings(void);
int ERR_load_CRYPTO_strings(void);
int ERR_load_EC_strings(void);
int ERR_load_DH_strings(void);
int ERR_load_DSA_strings(void);
int ERR_load_ENGINE_strings(void);
int ERR_load_EVP_strings(void);
int ERR_load_RAND_strings(void);
int ERR_load_UI_strings(void);
int ERR_load_KDF_strings(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_ERR_H */
