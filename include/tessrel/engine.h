/* Engines: named objects that carry alternative algorithm implementations, their per-opener list,
 * the algorithm tables that choose a default engine per algorithm, control commands, and the
 * built-in engines "dynamic" and "tessrel". */
#ifndef TESSREL_ENGINE_H
#define TESSREL_ENGINE_H

#include "tessrel/crypto.h"
#include "tessrel/engine_reasons.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Method tables of other subsystems; an engine only stores and hands out pointers to them. */
typedef struct rsa_meth_st RSA_METHOD;
typedef struct dsa_method DSA_METHOD;
typedef struct dh_method DH_METHOD;
typedef struct ec_key_method_st EC_KEY_METHOD;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_pkey_method_st EVP_PKEY_METHOD;
typedef struct evp_pkey_asn1_method_st EVP_PKEY_ASN1_METHOD;
typedef struct ui_method_st UI_METHOD;
typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct stack_st_X509 STACK_OF_X509;
typedef struct stack_st_X509_NAME STACK_OF_X509_NAME;

/* Engine flags. */
#define ENGINE_FLAGS_MANUAL_CMD_CTRL 0x0002
#define ENGINE_FLAGS_BY_ID_COPY 0x0004
#define ENGINE_FLAGS_NO_REGISTER_ALL 0x0008

/* Flags of a control-command definition. */
#define ENGINE_CMD_FLAG_NUMERIC 0x0001U
#define ENGINE_CMD_FLAG_STRING 0x0002U
#define ENGINE_CMD_FLAG_NO_INPUT 0x0004U
/* Marks a command that isn't meant to be driven by text, for example one whose argument is a
   structure or a callback. */
#define ENGINE_CMD_FLAG_INTERNAL 0x0008U

/* Control commands the framework answers from the definition table. */
#define ENGINE_CTRL_HAS_CTRL_FUNCTION 10
/* Starts a walk over an engine's commands; ENGINE_CTRL_GET_NEXT_CMD_TYPE continues it from the
   number found last. */
#define ENGINE_CTRL_GET_FIRST_CMD_TYPE 11
#define ENGINE_CTRL_GET_NEXT_CMD_TYPE 12
#define ENGINE_CTRL_GET_CMD_FROM_NAME 13
/* The length queries let the caller size a buffer before asking for the text itself with the
   command that follows. */
#define ENGINE_CTRL_GET_NAME_LEN_FROM_CMD 14
#define ENGINE_CTRL_GET_NAME_FROM_CMD 15
#define ENGINE_CTRL_GET_DESC_LEN_FROM_CMD 16
#define ENGINE_CTRL_GET_DESC_FROM_CMD 17
#define ENGINE_CTRL_GET_CMD_FLAGS 18
/* An engine's own commands start here, clear of the framework's 10 to 18. A lower number could be
   taken for one of those queries. */
#define ENGINE_CMD_BASE 200

/* Algorithm classes of ENGINE_set_default. */
#define ENGINE_METHOD_RSA 0x0001U
#define ENGINE_METHOD_DSA 0x0002U
#define ENGINE_METHOD_DH 0x0004U
#define ENGINE_METHOD_RAND 0x0008U
#define ENGINE_METHOD_CIPHERS 0x0040U
#define ENGINE_METHOD_DIGESTS 0x0080U
#define ENGINE_METHOD_PKEY_METHS 0x0200U
#define ENGINE_METHOD_PKEY_ASN1_METHS 0x0400U
#define ENGINE_METHOD_EC 0x0800U
/* Wider than the named classes together: they combine to 0x0ECF, while this is 0xFFFF. Test single
   bits, since comparing a combination of the named classes with this value fails. */
#define ENGINE_METHOD_ALL 0xFFFFU
#define ENGINE_METHOD_NONE 0x0000U

/* Table flags. */
#define ENGINE_TABLE_FLAG_NOINIT 0x0001U

/* Commands of the engine "dynamic". */
#define DYNAMIC_CMD_SO_PATH ENGINE_CMD_BASE
/* Numbered from the base, so the seven commands run from 200 to 206. The numbers are part of the
   interface to callers that use them directly, so a new command belongs at the end. */
#define DYNAMIC_CMD_NO_VCHECK (ENGINE_CMD_BASE + 1)
#define DYNAMIC_CMD_ID (ENGINE_CMD_BASE + 2)
#define DYNAMIC_CMD_LIST_ADD (ENGINE_CMD_BASE + 3)
#define DYNAMIC_CMD_DIR_LOAD (ENGINE_CMD_BASE + 4)
#define DYNAMIC_CMD_DIR_ADD (ENGINE_CMD_BASE + 5)
#define DYNAMIC_CMD_LOAD (ENGINE_CMD_BASE + 6)

typedef struct ENGINE_CMD_DEFN_st {
  /* The number passed to ENGINE_ctrl; for an engine's own commands it is ENGINE_CMD_BASE or above. */
  unsigned int cmd_num;
  const char *cmd_name;
  const char *cmd_desc;
  /* A combination of the ENGINE_CMD_FLAG_ bits, which describes the argument for callers that find
     the command by name. */
  unsigned int cmd_flags;
} ENGINE_CMD_DEFN;

typedef int (*ENGINE_GEN_INT_FUNC_PTR)(ENGINE *);
/* Besides an integer and a data pointer there is a separate function pointer, because standard C
   doesn't promise that a function pointer survives conversion to void *. */
typedef int (*ENGINE_CTRL_FUNC_PTR)(ENGINE *, int, long, void *, void (*f)(void));
typedef EVP_PKEY *(*ENGINE_LOAD_KEY_PTR)(ENGINE *, const char *, UI_METHOD *ui_method,
                                         void *callback_data);
typedef int (*ENGINE_SSL_CLIENT_CERT_PTR)(ENGINE *, SSL *ssl, STACK_OF_X509_NAME *ca_dn,
                                          X509 **pcert, EVP_PKEY **pkey, STACK_OF_X509 **pother,
                                          UI_METHOD *ui_method, void *callback_data);
/* One callback answers two questions: which nids the engine supports, through the const int **
   list, and which method serves the one nid given last. The digest and key-method callbacks have
   the same shape. */
typedef int (*ENGINE_CIPHERS_PTR)(ENGINE *, const EVP_CIPHER **, const int **, int);
typedef int (*ENGINE_DIGESTS_PTR)(ENGINE *, const EVP_MD **, const int **, int);
typedef int (*ENGINE_PKEY_METHS_PTR)(ENGINE *, EVP_PKEY_METHOD **, const int **, int);
typedef int (*ENGINE_PKEY_ASN1_METHS_PTR)(ENGINE *, EVP_PKEY_ASN1_METHOD **, const int **, int);

/* Objects, references and the list. */
ENGINE *ENGINE_new(void);
int ENGINE_free(ENGINE *e);
/* Keeps the object alive and is paired with ENGINE_free. ENGINE_init is a different claim, that
   the engine is ready for work, and is paired with ENGINE_finish; mixing the pairs leaves one of
   the counts wrong. */
int ENGINE_up_ref(ENGINE *e);
int ENGINE_init(ENGINE *e);
int ENGINE_finish(ENGINE *e);
int ENGINE_add(ENGINE *e);
int ENGINE_remove(ENGINE *e);
ENGINE *ENGINE_get_first(void);
ENGINE *ENGINE_get_last(void);
ENGINE *ENGINE_get_next(ENGINE *e);
ENGINE *ENGINE_get_prev(ENGINE *e);
/* The result is a pointer that the caller gives back with ENGINE_free when done with it. */
ENGINE *ENGINE_by_id(const char *id);
int ENGINE_load_builtin_engines(void);
int ENGINE_register_complete(ENGINE *e);
int ENGINE_register_all_complete(void);
void *ENGINE_get_static_state(void);
void ENGINE_load_dynamic(void);
void ENGINE_load_tessrel(void);
void ENGINE_load_opt0200(void);
void ENGINE_load_opt1000(void);
void ENGINE_load_opt2000(void);
void ENGINE_load_opt4000(void);

int ENGINE_set_id(ENGINE *e, const char *id);
int ENGINE_set_name(ENGINE *e, const char *name);
const char *ENGINE_get_id(const ENGINE *e);
const char *ENGINE_get_name(const ENGINE *e);
int ENGINE_set_RSA(ENGINE *e, const RSA_METHOD *rsa_meth);
const RSA_METHOD *ENGINE_get_RSA(const ENGINE *e);
int ENGINE_set_DSA(ENGINE *e, const DSA_METHOD *dsa_meth);
const DSA_METHOD *ENGINE_get_DSA(const ENGINE *e);
int ENGINE_set_DH(ENGINE *e, const DH_METHOD *dh_meth);
const DH_METHOD *ENGINE_get_DH(const ENGINE *e);
int ENGINE_set_EC(ENGINE *e, const EC_KEY_METHOD *ec_meth);
const EC_KEY_METHOD *ENGINE_get_EC(const ENGINE *e);
int ENGINE_set_RAND(ENGINE *e, const RAND_METHOD *rand_meth);
const RAND_METHOD *ENGINE_get_RAND(const ENGINE *e);
int ENGINE_set_ciphers(ENGINE *e, ENGINE_CIPHERS_PTR f);
ENGINE_CIPHERS_PTR ENGINE_get_ciphers(const ENGINE *e);
int ENGINE_set_digests(ENGINE *e, ENGINE_DIGESTS_PTR f);
ENGINE_DIGESTS_PTR ENGINE_get_digests(const ENGINE *e);
int ENGINE_set_pkey_meths(ENGINE *e, ENGINE_PKEY_METHS_PTR f);
ENGINE_PKEY_METHS_PTR ENGINE_get_pkey_meths(const ENGINE *e);
int ENGINE_set_pkey_asn1_meths(ENGINE *e, ENGINE_PKEY_ASN1_METHS_PTR f);
ENGINE_PKEY_ASN1_METHS_PTR ENGINE_get_pkey_asn1_meths(const ENGINE *e);
/* The destroy, init and finish setters take the same function type, so the compiler won't notice a
   function placed in the wrong slot. Init and finish bracket periods of use, while destroy belongs
   to the end of the object. */
int ENGINE_set_destroy_function(ENGINE *e, ENGINE_GEN_INT_FUNC_PTR destroy_f);
ENGINE_GEN_INT_FUNC_PTR ENGINE_get_destroy_function(const ENGINE *e);
int ENGINE_set_init_function(ENGINE *e, ENGINE_GEN_INT_FUNC_PTR init_f);
ENGINE_GEN_INT_FUNC_PTR ENGINE_get_init_function(const ENGINE *e);
int ENGINE_set_finish_function(ENGINE *e, ENGINE_GEN_INT_FUNC_PTR finish_f);
ENGINE_GEN_INT_FUNC_PTR ENGINE_get_finish_function(const ENGINE *e);
int ENGINE_set_ctrl_function(ENGINE *e, ENGINE_CTRL_FUNC_PTR ctrl_f);
ENGINE_CTRL_FUNC_PTR ENGINE_get_ctrl_function(const ENGINE *e);
/* The private and public loaders share a type as well, so swapping them compiles. */
int ENGINE_set_load_privkey_function(ENGINE *e, ENGINE_LOAD_KEY_PTR loadpriv_f);
ENGINE_LOAD_KEY_PTR ENGINE_get_load_privkey_function(const ENGINE *e);
int ENGINE_set_load_pubkey_function(ENGINE *e, ENGINE_LOAD_KEY_PTR loadpub_f);
ENGINE_LOAD_KEY_PTR ENGINE_get_load_pubkey_function(const ENGINE *e);
int ENGINE_set_load_ssl_client_cert_function(ENGINE *e, ENGINE_SSL_CLIENT_CERT_PTR loadssl_f);
ENGINE_SSL_CLIENT_CERT_PTR ENGINE_get_ssl_client_cert_function(const ENGINE *e);
int ENGINE_set_flags(ENGINE *e, int flags);
int ENGINE_get_flags(const ENGINE *e);
/* No entry count is passed, so the table has to mark its own end with a closing entry. */
int ENGINE_set_cmd_defns(ENGINE *e, const ENGINE_CMD_DEFN *defns);
const ENGINE_CMD_DEFN *ENGINE_get_cmd_defns(const ENGINE *e);
/* Get an index here once and use it for the ex_data calls below; it selects the same slot in
   different engines, so separate users of one engine don't overwrite each other's data. */
int ENGINE_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                            CRYPTO_EX_free *free_func);
int ENGINE_set_ex_data(ENGINE *e, int idx, void *arg);
void *ENGINE_get_ex_data(const ENGINE *e, int idx);

EVP_PKEY *ENGINE_load_private_key(ENGINE *e, const char *key_id, UI_METHOD *ui_method,
                                  void *callback_data);
EVP_PKEY *ENGINE_load_public_key(ENGINE *e, const char *key_id, UI_METHOD *ui_method,
                                 void *callback_data);
/* The certificate, its key and the further certificates come back through three output pointers;
   ca_dn narrows the choice to issuers that the server accepts. */
int ENGINE_load_ssl_client_cert(ENGINE *e, SSL *s, STACK_OF_X509_NAME *ca_dn, X509 **pcert,
                                EVP_PKEY **ppkey, STACK_OF_X509 **pother, UI_METHOD *ui_method,
                                void *callback_data);

/* Algorithm tables. */
unsigned int ENGINE_get_table_flags(void);
/* Takes no engine, so the setting isn't tied to a single one. To change one bit, read the present
   flags first and write them back with that bit changed. */
void ENGINE_set_table_flags(unsigned int flags);

int ENGINE_register_ciphers(ENGINE *e);
void ENGINE_unregister_ciphers(ENGINE *e);
/* Returns nothing, so a failure for one engine can't be seen from here. A caller who must know
   uses ENGINE_register_ciphers, which returns a result for the engine it is given. */
void ENGINE_register_all_ciphers(void);
int ENGINE_set_default_ciphers(ENGINE *e);
/* Ciphers, digests and key methods are looked up by nid, so different engines can serve different
   algorithms of one class. The RSA, DSA, DH, EC and RAND lookups further down take no nid and so
   name one default for the class. */
ENGINE *ENGINE_get_cipher_engine(int nid);
const EVP_CIPHER *ENGINE_get_cipher(ENGINE *e, int nid);

int ENGINE_register_digests(ENGINE *e);
void ENGINE_unregister_digests(ENGINE *e);
void ENGINE_register_all_digests(void);
int ENGINE_set_default_digests(ENGINE *e);
ENGINE *ENGINE_get_digest_engine(int nid);
const EVP_MD *ENGINE_get_digest(ENGINE *e, int nid);

int ENGINE_register_pkey_meths(ENGINE *e);
void ENGINE_unregister_pkey_meths(ENGINE *e);
void ENGINE_register_all_pkey_meths(void);
int ENGINE_set_default_pkey_meths(ENGINE *e);
ENGINE *ENGINE_get_pkey_meth_engine(int nid);
const EVP_PKEY_METHOD *ENGINE_get_pkey_meth(ENGINE *e, int nid);

int ENGINE_register_pkey_asn1_meths(ENGINE *e);
void ENGINE_unregister_pkey_asn1_meths(ENGINE *e);
void ENGINE_register_all_pkey_asn1_meths(void);
int ENGINE_set_default_pkey_asn1_meths(ENGINE *e);
ENGINE *ENGINE_get_pkey_asn1_meth_engine(int nid);
const EVP_PKEY_ASN1_METHOD *ENGINE_get_pkey_asn1_meth(ENGINE *e, int nid);
/* The length comes with the string, so str may point into a longer text and need not end in a zero
   octet. */
const EVP_PKEY_ASN1_METHOD *ENGINE_get_pkey_asn1_meth_str(ENGINE *e, const char *str, int len);
/* Searches without being given an engine and reports through pe which one supplied the method, so
   the caller can hold on to that engine while using it. */
const EVP_PKEY_ASN1_METHOD *ENGINE_pkey_asn1_find_str(ENGINE **pe, const char *str, int len);

int ENGINE_register_RSA(ENGINE *e);
void ENGINE_unregister_RSA(ENGINE *e);
void ENGINE_register_all_RSA(void);
int ENGINE_set_default_RSA(ENGINE *e);
ENGINE *ENGINE_get_default_RSA(void);

int ENGINE_register_DSA(ENGINE *e);
void ENGINE_unregister_DSA(ENGINE *e);
void ENGINE_register_all_DSA(void);
int ENGINE_set_default_DSA(ENGINE *e);
ENGINE *ENGINE_get_default_DSA(void);

int ENGINE_register_DH(ENGINE *e);
void ENGINE_unregister_DH(ENGINE *e);
void ENGINE_register_all_DH(void);
int ENGINE_set_default_DH(ENGINE *e);
ENGINE *ENGINE_get_default_DH(void);

int ENGINE_register_EC(ENGINE *e);
void ENGINE_unregister_EC(ENGINE *e);
void ENGINE_register_all_EC(void);
int ENGINE_set_default_EC(ENGINE *e);
ENGINE *ENGINE_get_default_EC(void);

int ENGINE_register_RAND(ENGINE *e);
void ENGINE_unregister_RAND(ENGINE *e);
void ENGINE_register_all_RAND(void);
int ENGINE_set_default_RAND(ENGINE *e);
ENGINE *ENGINE_get_default_RAND(void);

/* Control commands and default-algorithm strings. */
int ENGINE_ctrl(ENGINE *e, int cmd, long i, void *p, void (*f)(void));
/* Finds the command by name where ENGINE_ctrl takes its number. cmd_optional lets the caller say
   that an engine without this command is acceptable. */
int ENGINE_ctrl_cmd(ENGINE *e, const char *cmd_name, long i, void *p, void (*f)(void),
                    int cmd_optional);
int ENGINE_cmd_is_executable(ENGINE *e, int cmd);
/* Takes the argument as text, as a configuration file supplies it; the command's flags decide how
   it is read. For a NUMERIC command "12" is to become the integer 12, while a STRING command gets
   the characters. */
int ENGINE_ctrl_cmd_string(ENGINE *e, const char *cmd_name, const char *arg, int cmd_optional);
/* Takes a combination of ENGINE_METHOD_ bits: 0x0001 | 0x0800 = 0x0801 makes the engine the
   default for RSA and EC and leaves the other classes as they are. */
int ENGINE_set_default(ENGINE *e, unsigned int flags);
int ENGINE_set_default_string(ENGINE *e, const char *def_list);

/* The "engines" configuration module. */
void ENGINE_add_conf_module(void);

/* The random front end's engine. */
int RAND_set_rand_engine(ENGINE *engine);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_ENGINE_H */
