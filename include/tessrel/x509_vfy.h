/* Certificate verification: parameters, trust settings and the texts of the result codes. */
#ifndef TESSREL_X509_VFY_H
#define TESSREL_X509_VFY_H

#include <time.h>

#include "tessrel/asn1.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the machinery that decides whether a certificate is to be accepted. An X509_STORE
   gathers certificates and revocation lists, directly or through lookups, along with default
   parameters and callbacks. An X509_STORE_CTX joins one store, one target and a stack of untrusted
   helper certificates for a single verification. The usual order is new, init, adjust parameters,
   X509_verify_cert, read the error, depth and chain, then free. Results live in the context, so
   they must be read or copied before it is cleaned up. */
typedef struct x509_st X509;
typedef struct X509_VERIFY_PARAM_st X509_VERIFY_PARAM;
typedef struct x509_trust_st X509_TRUST;
typedef struct X509_crl_st X509_CRL;
typedef struct x509_object_st X509_OBJECT;
typedef struct x509_lookup_st X509_LOOKUP;
typedef struct x509_lookup_method_st X509_LOOKUP_METHOD;
typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct X509_POLICY_TREE_st X509_POLICY_TREE;
/* Declared as an incomplete type so that a context can carry a pointer to the TLS state without
   this header depending on the TLS headers. */
typedef struct ssl_dane_st SSL_DANE;
typedef struct evp_pkey_st EVP_PKEY;

/* Kinds of store objects. */
typedef enum { X509_LU_NONE = 0, X509_LU_X509, X509_LU_CRL } X509_LOOKUP_TYPE;

/* Lookup commands and file types. */
#define X509_L_FILE_LOAD 1
/* These commands are the cmd argument of X509_LOOKUP_ctrl. They are numbered separately from the
   file types below, so 1 is a load command in cmd but PEM as a file type. */
#define X509_L_ADD_DIR 2
#define X509_L_ADD_STORE 3
#define X509_L_LOAD_STORE 4
#define X509_FILETYPE_PEM 1
/* A single DER object, whereas a PEM file can hold several one after another. */
#define X509_FILETYPE_ASN1 2
#define X509_FILETYPE_DEFAULT 3

/* The callbacks of a store and of a verification context. */
typedef int (*X509_STORE_CTX_verify_cb)(int, X509_STORE_CTX *);
/* Shares its signature with the revocation, policy and cleanup callbacks: a context in, an int
   out. The compiler therefore cannot notice a function installed through the wrong one of those
   setters. */
typedef int (*X509_STORE_CTX_verify_fn)(X509_STORE_CTX *);
/* The issuer found comes back through the first argument, ahead of the context.
   X509_STORE_CTX_get1_issuer has exactly this signature, so a replacement callback can pass the
   work on to it. */
typedef int (*X509_STORE_CTX_get_issuer_fn)(X509 **issuer, X509_STORE_CTX *ctx, X509 *x);
typedef int (*X509_STORE_CTX_check_issued_fn)(X509_STORE_CTX *ctx, X509 *x, X509 *issuer);
typedef int (*X509_STORE_CTX_check_revocation_fn)(X509_STORE_CTX *ctx);
typedef int (*X509_STORE_CTX_get_crl_fn)(X509_STORE_CTX *ctx, X509_CRL **crl, X509 *x);
typedef int (*X509_STORE_CTX_check_crl_fn)(X509_STORE_CTX *ctx, X509_CRL *crl);
typedef int (*X509_STORE_CTX_cert_crl_fn)(X509_STORE_CTX *ctx, X509_CRL *crl, X509 *x);
typedef int (*X509_STORE_CTX_check_policy_fn)(X509_STORE_CTX *ctx);
typedef TESSREL_STACK *(*X509_STORE_CTX_lookup_certs_fn)(X509_STORE_CTX *ctx, const X509_NAME *nm);
/* The context is const here but not in the certificate counterpart, so a function written for one
   type does not fit the other without a cast. */
typedef TESSREL_STACK *(*X509_STORE_CTX_lookup_crls_fn)(const X509_STORE_CTX *ctx,
                                                        const X509_NAME *nm);
typedef int (*X509_STORE_CTX_cleanup_fn)(X509_STORE_CTX *ctx);

/* The fixed English text of a verification result code. */
const char *X509_verify_cert_error_string(long n);

/* Verification flags. */
#define X509_V_FLAG_CB_ISSUER_CHECK 0x0
/* Selects the time stored in the parameters over the current clock. X509_V_FLAG_NO_CHECK_TIME is a
   different matter: it drops the time comparison altogether. */
#define X509_V_FLAG_USE_CHECK_TIME 0x2
#define X509_V_FLAG_CRL_CHECK 0x4
/* A bit of its own that does not contain X509_V_FLAG_CRL_CHECK. Asking for both takes 0x4 | 0x8 =
   0xC. */
#define X509_V_FLAG_CRL_CHECK_ALL 0x8
#define X509_V_FLAG_IGNORE_CRITICAL 0x10
#define X509_V_FLAG_X509_STRICT 0x20
#define X509_V_FLAG_ALLOW_PROXY_CERTS 0x40
#define X509_V_FLAG_POLICY_CHECK 0x80
#define X509_V_FLAG_EXPLICIT_POLICY 0x100
#define X509_V_FLAG_INHIBIT_ANY 0x200
#define X509_V_FLAG_INHIBIT_MAP 0x400
#define X509_V_FLAG_NOTIFY_POLICY 0x800
#define X509_V_FLAG_EXTENDED_CRL_SUPPORT 0x1000
#define X509_V_FLAG_USE_DELTAS 0x2000
#define X509_V_FLAG_CHECK_SS_SIGNATURE 0x4000
#define X509_V_FLAG_TRUSTED_FIRST 0x8000
/* Lets a chain end at a trusted certificate that is not self-signed, such as an intermediate
   placed in the store. */
#define X509_V_FLAG_PARTIAL_CHAIN 0x80000
#define X509_V_FLAG_NO_ALT_CHAINS 0x100000
#define X509_V_FLAG_NO_CHECK_TIME 0x200000
/* The four bits add up to 0x80 + 0x100 + 0x200 + 0x400 = 0x780. A nonzero result of flags & 0x780
   means that at least one policy option was asked for; X509_V_FLAG_NOTIFY_POLICY, 0x800, lies
   outside the mask. */
#define X509_V_FLAG_POLICY_MASK                                                       \
  (X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_EXPLICIT_POLICY | X509_V_FLAG_INHIBIT_ANY | \
   X509_V_FLAG_INHIBIT_MAP)

/* Inheritance flags of a parameter set. */
#define X509_VP_FLAG_DEFAULT 0x1
/* Inheritance flags have their own number space. The value 0x4 is X509_VP_FLAG_RESET_FLAGS here
   but X509_V_FLAG_CRL_CHECK among the verification flags, so a value given to the wrong setter is
   accepted as something else. */
#define X509_VP_FLAG_OVERWRITE 0x2
#define X509_VP_FLAG_RESET_FLAGS 0x4
#define X509_VP_FLAG_LOCKED 0x8
#define X509_VP_FLAG_ONCE 0x10

/* Host-check flags. */
#define X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT 0x1
#define X509_CHECK_FLAG_NO_WILDCARDS 0x2
/* Concerns patterns in which the star is only part of a label, as in "w*.example", and not those
   where it is the whole label. */
#define X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS 0x4
/* Lets a star that fills a whole label stand for more than one, so that "*.example" could also
   cover "a.b.example". */
#define X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS 0x8
#define X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS 0x10
/* The opposite wish to X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, yet a separate bit: 0x21 sets both,
   and nothing in the values rules that out. Callers should choose one. */
#define X509_CHECK_FLAG_NEVER_CHECK_SUBJECT 0x20

/* Verification parameters. */
X509_VERIFY_PARAM *X509_VERIFY_PARAM_new(void);
void X509_VERIFY_PARAM_free(X509_VERIFY_PARAM *param);
/* The destination comes first. The inheritance flags decide which settings of src reach dest, so
   this is a merge of two sets and not a plain copy. */
int X509_VERIFY_PARAM_inherit(X509_VERIFY_PARAM *dest, const X509_VERIFY_PARAM *src);
int X509_VERIFY_PARAM_set1(X509_VERIFY_PARAM *dest, const X509_VERIFY_PARAM *src);
int X509_VERIFY_PARAM_set1_name(X509_VERIFY_PARAM *param, const char *name);
const char *X509_VERIFY_PARAM_get0_name(const X509_VERIFY_PARAM *param);
int X509_VERIFY_PARAM_set_flags(X509_VERIFY_PARAM *param, unsigned long flags);
/* Dropping an option goes through this call. Passing X509_V_FLAG_CB_ISSUER_CHECK to either flag
   function names no bit, as its value is 0. */
int X509_VERIFY_PARAM_clear_flags(X509_VERIFY_PARAM *param, unsigned long flags);
unsigned long X509_VERIFY_PARAM_get_flags(const X509_VERIFY_PARAM *param);
int X509_VERIFY_PARAM_set_inh_flags(X509_VERIFY_PARAM *param, uint32_t flags);
uint32_t X509_VERIFY_PARAM_get_inh_flags(const X509_VERIFY_PARAM *param);
int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM *param, int purpose);
int X509_VERIFY_PARAM_set_trust(X509_VERIFY_PARAM *param, int trust);
/* Returns void, as do the authentication level and time setters, so a caller gets no sign that a
   value was unsuitable. */
void X509_VERIFY_PARAM_set_depth(X509_VERIFY_PARAM *param, int depth);
int X509_VERIFY_PARAM_get_depth(const X509_VERIFY_PARAM *param);
void X509_VERIFY_PARAM_set_auth_level(X509_VERIFY_PARAM *param, int auth_level);
int X509_VERIFY_PARAM_get_auth_level(const X509_VERIFY_PARAM *param);
/* The verification time: seconds since 1970 in the host's time_t, 64 bits wide on every build. */
void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM *param, time_t t);
time_t X509_VERIFY_PARAM_get_time(const X509_VERIFY_PARAM *param);
/* The parameter set takes over policy itself, while X509_VERIFY_PARAM_set1_policies works from a
   caller's list that stays with the caller. */
int X509_VERIFY_PARAM_add0_policy(X509_VERIFY_PARAM *param, ASN1_OBJECT *policy);
int X509_VERIFY_PARAM_set1_policies(X509_VERIFY_PARAM *param, TESSREL_STACK *policies);
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen);
/* Adds one more acceptable name, where X509_VERIFY_PARAM_set1_host starts the list afresh. Names
   are alternatives: matching one of them is enough. */
int X509_VERIFY_PARAM_add1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen);
char *X509_VERIFY_PARAM_get0_host(X509_VERIFY_PARAM *param, int idx);
void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM *param, unsigned int flags);
unsigned int X509_VERIFY_PARAM_get_hostflags(const X509_VERIFY_PARAM *param);
/* The name from the certificate that matched one of the expected hosts, so it is meaningful only
   after a verification with a host set. The string is borrowed from param. */
char *X509_VERIFY_PARAM_get0_peername(const X509_VERIFY_PARAM *param);
/* Transfers the matched name instead of copying it, so afterwards it is to be read from the
   destination, which is the first argument. */
void X509_VERIFY_PARAM_move_peername(X509_VERIFY_PARAM *to, X509_VERIFY_PARAM *from);
char *X509_VERIFY_PARAM_get0_email(X509_VERIFY_PARAM *param);
int X509_VERIFY_PARAM_set1_email(X509_VERIFY_PARAM *param, const char *email, size_t emaillen);
/* The get1 name marks a string that belongs to the caller, who must free it; the host, peer name
   and email getters lend theirs. */
char *X509_VERIFY_PARAM_get1_ip_asc(X509_VERIFY_PARAM *param);
/* Takes the raw network-order bytes, 4 for IPv4 or 16 for IPv6. X509_VERIFY_PARAM_set1_ip_asc is
   the one for text. */
int X509_VERIFY_PARAM_set1_ip(X509_VERIFY_PARAM *param, const unsigned char *ip, size_t iplen);
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ipasc);
/* Registers param in a table that is found by name. No store or context is passed, so the table is
   shared by the whole process, and param must not be freed by the caller once it has been added. */
int X509_VERIFY_PARAM_add0_table(X509_VERIFY_PARAM *param);
int X509_VERIFY_PARAM_get_count(void);
const X509_VERIFY_PARAM *X509_VERIFY_PARAM_get0(int id);
const X509_VERIFY_PARAM *X509_VERIFY_PARAM_lookup(const char *name);
/* Entries obtained earlier from X509_VERIFY_PARAM_get0 or X509_VERIFY_PARAM_lookup must not be
   used after this. */
void X509_VERIFY_PARAM_table_cleanup(void);

/* Trust settings. */
#define X509_TRUST_DEFAULT 0
#define X509_TRUST_COMPAT 1
#define X509_TRUST_SSL_CLIENT 2
#define X509_TRUST_SSL_SERVER 3
#define X509_TRUST_EMAIL 4
#define X509_TRUST_OBJECT_SIGN 5
#define X509_TRUST_OCSP_SIGN 6
#define X509_TRUST_OCSP_REQUEST 7
#define X509_TRUST_TSA 8
#define X509_TRUST_MIN 1
/* MIN and MAX bracket the identifiers from X509_TRUST_COMPAT, 1, to X509_TRUST_TSA, 8.
   X509_TRUST_DEFAULT, 0, falls outside, and a new built-in identifier would need MAX raised with
   it. */
#define X509_TRUST_MAX 8

#define X509_TRUST_DYNAMIC (1U << 0)
/* Separate from X509_TRUST_DYNAMIC because the entry and its name can be allocated independently,
   and each must be released only if it was. */
#define X509_TRUST_DYNAMIC_NAME (1U << 1)
#define X509_TRUST_NO_SS_COMPAT (1U << 2)
#define X509_TRUST_DO_SS_COMPAT (1U << 3)
#define X509_TRUST_OK_ANY_EKU (1U << 4)

/* All three verdicts are nonzero, so the result must be compared with X509_TRUST_TRUSTED. A bare
   truth test would accept a rejected certificate, whose verdict is 2. */
#define X509_TRUST_TRUSTED 1
#define X509_TRUST_REJECTED 2
#define X509_TRUST_UNTRUSTED 3

/* One entry of the trust table, pairing an identifier with the function that judges certificates
   for it. The function receives the entry itself, so one function can serve several entries and
   tell them apart by use_nid or app_data. */
struct x509_trust_st {
  int trust;
  int flags;
  int (*check_trust)(struct x509_trust_st *, X509 *, int);
  char *name;
  /* A parameter for check_trust, such as the numeric identifier of the extended key usage to look
     for. */
  int use_nid;
  void *app_data;
};

/* The argument order differs from the handler of X509_TRUST_set_default, which takes the
   identifier before the certificate. */
int X509_check_trust(X509 *x, int id, int flags);
int (*X509_TRUST_set_default(int (*trust)(int, X509 *, int)))(int, X509 *, int);
int X509_TRUST_get_count(void);
/* Takes a table index, not a trust identifier. Use X509_TRUST_get_by_id to turn an identifier into
   an index first; the two numbers need not be equal. */
X509_TRUST *X509_TRUST_get0(int idx);
int X509_TRUST_get_by_id(int id);
/* Writes into the int that t points to; it does not change the table. */
int X509_TRUST_set(int *t, int trust);
/* The arguments fill the fields of an X509_TRUST, ck becoming check_trust. app_data is passed as a
   bare pointer, so what it points to has to outlive the entry. */
int X509_TRUST_add(int id, int flags, int (*ck)(X509_TRUST *, X509 *, int), const char *name,
                   int use_nid, void *app_data);
void X509_TRUST_cleanup(void);
int X509_TRUST_get_flags(const X509_TRUST *xp);
char *X509_TRUST_get0_name(const X509_TRUST *xp);
int X509_TRUST_get_trust(const X509_TRUST *xp);

/* Store objects. */
X509_OBJECT *X509_OBJECT_new(void);
void X509_OBJECT_free(X509_OBJECT *a);
int X509_OBJECT_up_ref_count(X509_OBJECT *a);
/* Ask for the type before choosing a getter, since an object holds either a certificate or a
   revocation list, or nothing yet when the type is X509_LU_NONE. */
X509_LOOKUP_TYPE X509_OBJECT_get_type(const X509_OBJECT *a);
X509 *X509_OBJECT_get0_X509(const X509_OBJECT *a);
int X509_OBJECT_set1_X509(X509_OBJECT *a, X509 *obj);
/* Gives a position within h, while X509_OBJECT_retrieve_by_subject gives the object found there.
   Several objects can share a subject, so a hit need not be the only one. */
int X509_OBJECT_idx_by_subject(TESSREL_STACK *h, X509_LOOKUP_TYPE type, const X509_NAME *name);
X509_OBJECT *X509_OBJECT_retrieve_by_subject(TESSREL_STACK *h, X509_LOOKUP_TYPE type,
                                             const X509_NAME *name);
/* Looks for the object that equals x itself, which tells apart entries that share a subject name. */
X509_OBJECT *X509_OBJECT_retrieve_match(TESSREL_STACK *h, X509_OBJECT *x);

/* The trust store. */
X509_STORE *X509_STORE_new(void);
void X509_STORE_free(X509_STORE *xs);
/* Adds an owner to the store. Every successful call must be paired with one more X509_STORE_free. */
int X509_STORE_up_ref(X509_STORE *xs);
/* Guards the object list against other threads. Hold it while walking the stack from
   X509_STORE_get0_objects, which is the store's own list and can change as certificates are added. */
int X509_STORE_lock(X509_STORE *xs);
int X509_STORE_unlock(X509_STORE *xs);
int X509_STORE_add_cert(X509_STORE *xs, X509 *x);
TESSREL_STACK *X509_STORE_get0_objects(const X509_STORE *xs);
/* Gives the caller a stack of its own, so it can be walked without holding the lock but has to be
   freed afterwards. */
TESSREL_STACK *X509_STORE_get1_objects(X509_STORE *xs);
TESSREL_STACK *X509_STORE_get1_all_certs(X509_STORE *xs);
int X509_STORE_set_flags(X509_STORE *xs, unsigned long flags);
int X509_STORE_set_depth(X509_STORE *xs, int depth);
int X509_STORE_set_purpose(X509_STORE *xs, int purpose);
int X509_STORE_set_trust(X509_STORE *xs, int trust);
/* Only reads pm, which remains the caller's. X509_STORE_get0_param lends the store's own set for
   direct changes. */
int X509_STORE_set1_param(X509_STORE *xs, const X509_VERIFY_PARAM *pm);
X509_VERIFY_PARAM *X509_STORE_get0_param(const X509_STORE *xs);
/* First of the pairs that replace single steps of verification. A context has setters of its own
   only for the verify function, the verify callback and get_crl; the other steps can be replaced
   on the store alone. */
void X509_STORE_set_verify(X509_STORE *xs, X509_STORE_CTX_verify_fn verify);
X509_STORE_CTX_verify_fn X509_STORE_get_verify(const X509_STORE *xs);
void X509_STORE_set_verify_cb(X509_STORE *xs, X509_STORE_CTX_verify_cb verify_cb);
X509_STORE_CTX_verify_cb X509_STORE_get_verify_cb(const X509_STORE *xs);
void X509_STORE_set_get_issuer(X509_STORE *xs, X509_STORE_CTX_get_issuer_fn get_issuer);
X509_STORE_CTX_get_issuer_fn X509_STORE_get_get_issuer(const X509_STORE *xs);
void X509_STORE_set_check_issued(X509_STORE *xs, X509_STORE_CTX_check_issued_fn check_issued);
X509_STORE_CTX_check_issued_fn X509_STORE_get_check_issued(const X509_STORE *xs);
void X509_STORE_set_check_revocation(X509_STORE *xs, X509_STORE_CTX_check_revocation_fn fn);
X509_STORE_CTX_check_revocation_fn X509_STORE_get_check_revocation(const X509_STORE *xs);
void X509_STORE_set_get_crl(X509_STORE *xs, X509_STORE_CTX_get_crl_fn get_crl);
X509_STORE_CTX_get_crl_fn X509_STORE_get_get_crl(const X509_STORE *xs);
void X509_STORE_set_check_crl(X509_STORE *xs, X509_STORE_CTX_check_crl_fn check_crl);
X509_STORE_CTX_check_crl_fn X509_STORE_get_check_crl(const X509_STORE *xs);
void X509_STORE_set_cert_crl(X509_STORE *xs, X509_STORE_CTX_cert_crl_fn cert_crl);
X509_STORE_CTX_cert_crl_fn X509_STORE_get_cert_crl(const X509_STORE *xs);
void X509_STORE_set_check_policy(X509_STORE *xs, X509_STORE_CTX_check_policy_fn check_policy);
X509_STORE_CTX_check_policy_fn X509_STORE_get_check_policy(const X509_STORE *xs);
void X509_STORE_set_lookup_certs(X509_STORE *xs, X509_STORE_CTX_lookup_certs_fn lookup_certs);
X509_STORE_CTX_lookup_certs_fn X509_STORE_get_lookup_certs(const X509_STORE *xs);
void X509_STORE_set_lookup_crls(X509_STORE *xs, X509_STORE_CTX_lookup_crls_fn lookup_crls);
X509_STORE_CTX_lookup_crls_fn X509_STORE_get_lookup_crls(const X509_STORE *xs);
void X509_STORE_set_cleanup(X509_STORE *xs, X509_STORE_CTX_cleanup_fn cleanup);
X509_STORE_CTX_cleanup_fn X509_STORE_get_cleanup(const X509_STORE *xs);
int X509_STORE_set_ex_data(X509_STORE *xs, int idx, void *data);
void *X509_STORE_get_ex_data(const X509_STORE *xs, int idx);
/* Attaches a source from which objects can be fetched on demand. The lookup returned is the handle
   for X509_LOOKUP_ctrl and the file loaders. */
X509_LOOKUP *X509_STORE_add_lookup(X509_STORE *xs, X509_LOOKUP_METHOD *m);

/* Lookups. */
X509_LOOKUP *X509_LOOKUP_new(X509_LOOKUP_METHOD *method);
void X509_LOOKUP_free(X509_LOOKUP *ctx);
int X509_LOOKUP_init(X509_LOOKUP *ctx);
int X509_LOOKUP_shutdown(X509_LOOKUP *ctx);
/* Despite its name argc is a string, usually a path, and argl is a number beside it. Loading a PEM
   file passes cmd X509_L_FILE_LOAD, the path in argc and X509_FILETYPE_PEM in argl. */
int X509_LOOKUP_ctrl(X509_LOOKUP *ctx, int cmd, const char *argc, long argl, char **ret);
int X509_LOOKUP_ctrl_ex(X509_LOOKUP *ctx, int cmd, const char *argc, long argl, char **ret,
                        TSRL_LIB_CTX *libctx, const char *propq);
/* The match is delivered in the caller's ret object, and type chooses between certificates and
   revocation lists. The issuer and serial, fingerprint and alias searches follow the same pattern. */
int X509_LOOKUP_by_subject(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const X509_NAME *name,
                           X509_OBJECT *ret);
int X509_LOOKUP_by_subject_ex(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const X509_NAME *name,
                              X509_OBJECT *ret, TSRL_LIB_CTX *libctx, const char *propq);
int X509_LOOKUP_by_issuer_serial(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const X509_NAME *name,
                                 const ASN1_INTEGER *serial, X509_OBJECT *ret);
int X509_LOOKUP_by_fingerprint(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const unsigned char *bytes,
                               int len, X509_OBJECT *ret);
int X509_LOOKUP_by_alias(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const char *str, int len,
                         X509_OBJECT *ret);
/* A slot for the private state of a lookup method, normally filled by its new_item callback and
   released by its free callback. */
int X509_LOOKUP_set_method_data(X509_LOOKUP *ctx, void *data);
void *X509_LOOKUP_get_method_data(const X509_LOOKUP *ctx);
X509_STORE *X509_LOOKUP_get_store(const X509_LOOKUP *ctx);

/* The built-in lookup methods, application methods, file loaders and default locations. */
typedef int (*X509_LOOKUP_new_item_fn)(X509_LOOKUP *ctx);
typedef void (*X509_LOOKUP_free_fn)(X509_LOOKUP *ctx);
typedef int (*X509_LOOKUP_init_fn)(X509_LOOKUP *ctx);
typedef int (*X509_LOOKUP_shutdown_fn)(X509_LOOKUP *ctx);
/* Has no library context or property query, unlike X509_LOOKUP_ctrl_ex, so an application method
   cannot receive those two through this callback. */
typedef int (*X509_LOOKUP_ctrl_fn)(X509_LOOKUP *ctx, int cmd, const char *argc, long argl,
                                   char **ret);
typedef int (*X509_LOOKUP_get_by_subject_fn)(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type,
                                             const X509_NAME *name, X509_OBJECT *ret);
typedef int (*X509_LOOKUP_get_by_issuer_serial_fn)(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type,
                                                   const X509_NAME *name,
                                                   const ASN1_INTEGER *serial, X509_OBJECT *ret);
typedef int (*X509_LOOKUP_get_by_fingerprint_fn)(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type,
                                                 const unsigned char *bytes, int len,
                                                 X509_OBJECT *ret);
typedef int (*X509_LOOKUP_get_by_alias_fn)(X509_LOOKUP *ctx, X509_LOOKUP_TYPE type, const char *str,
                                           int len, X509_OBJECT *ret);
/* The three built-in methods describe how to search, not a search in progress;
   X509_STORE_add_lookup turns one into a lookup bound to a store. */
X509_LOOKUP_METHOD *X509_LOOKUP_hash_dir(void);
X509_LOOKUP_METHOD *X509_LOOKUP_file(void);
X509_LOOKUP_METHOD *X509_LOOKUP_store(void);
X509_LOOKUP_METHOD *X509_LOOKUP_meth_new(const char *name);
/* Pairs with X509_LOOKUP_meth_new. Lookups built on the method still call through it, so it has to
   outlive them. */
void X509_LOOKUP_meth_free(X509_LOOKUP_METHOD *method);
int X509_LOOKUP_meth_set_new_item(X509_LOOKUP_METHOD *m, X509_LOOKUP_new_item_fn fn);
X509_LOOKUP_new_item_fn X509_LOOKUP_meth_get_new_item(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_free(X509_LOOKUP_METHOD *m, X509_LOOKUP_free_fn fn);
X509_LOOKUP_free_fn X509_LOOKUP_meth_get_free(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_init(X509_LOOKUP_METHOD *m, X509_LOOKUP_init_fn fn);
X509_LOOKUP_init_fn X509_LOOKUP_meth_get_init(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_shutdown(X509_LOOKUP_METHOD *m, X509_LOOKUP_shutdown_fn fn);
X509_LOOKUP_shutdown_fn X509_LOOKUP_meth_get_shutdown(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_ctrl(X509_LOOKUP_METHOD *m, X509_LOOKUP_ctrl_fn fn);
X509_LOOKUP_ctrl_fn X509_LOOKUP_meth_get_ctrl(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_get_by_subject(X509_LOOKUP_METHOD *m, X509_LOOKUP_get_by_subject_fn fn);
X509_LOOKUP_get_by_subject_fn X509_LOOKUP_meth_get_get_by_subject(const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_get_by_issuer_serial(X509_LOOKUP_METHOD *m,
                                              X509_LOOKUP_get_by_issuer_serial_fn fn);
X509_LOOKUP_get_by_issuer_serial_fn X509_LOOKUP_meth_get_get_by_issuer_serial(
    const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_get_by_fingerprint(X509_LOOKUP_METHOD *m,
                                            X509_LOOKUP_get_by_fingerprint_fn fn);
X509_LOOKUP_get_by_fingerprint_fn X509_LOOKUP_meth_get_get_by_fingerprint(
    const X509_LOOKUP_METHOD *m);
int X509_LOOKUP_meth_set_get_by_alias(X509_LOOKUP_METHOD *m, X509_LOOKUP_get_by_alias_fn fn);
X509_LOOKUP_get_by_alias_fn X509_LOOKUP_meth_get_get_by_alias(const X509_LOOKUP_METHOD *m);
int X509_load_cert_file_ex(X509_LOOKUP *ctx, const char *file, int type, TSRL_LIB_CTX *libctx,
                           const char *propq);
int X509_load_cert_file(X509_LOOKUP *ctx, const char *file, int type);
int X509_load_cert_crl_file_ex(X509_LOOKUP *ctx, const char *file, int type, TSRL_LIB_CTX *libctx,
                               const char *propq);
int X509_load_cert_crl_file(X509_LOOKUP *ctx, const char *file, int type);
/* Has no file type argument, unlike X509_load_cert_file, and works on a store where that one works
   on a lookup. */
int X509_STORE_load_file_ex(X509_STORE *ctx, const char *file, TSRL_LIB_CTX *libctx,
                            const char *propq);
int X509_STORE_load_file(X509_STORE *ctx, const char *file);
int X509_STORE_load_path(X509_STORE *ctx, const char *path);
int X509_STORE_load_store_ex(X509_STORE *ctx, const char *uri, TSRL_LIB_CTX *libctx,
                             const char *propq);
int X509_STORE_load_store(X509_STORE *ctx, const char *uri);
/* Combines a file of certificates and a directory of them in one call. */
int X509_STORE_load_locations_ex(X509_STORE *ctx, const char *file, const char *path,
                                 TSRL_LIB_CTX *libctx, const char *propq);
int X509_STORE_load_locations(X509_STORE *ctx, const char *file, const char *path);
int X509_STORE_set_default_paths_ex(X509_STORE *ctx, TSRL_LIB_CTX *libctx, const char *propq);
int X509_STORE_set_default_paths(X509_STORE *ctx);
const char *X509_get_default_cert_area(void);
const char *X509_get_default_private_dir(void);
const char *X509_get_default_cert_dir(void);
const char *X509_get_default_cert_file(void);
/* Gives the name of the environment variable that can override the directory, not the directory
   itself; the next function does the same for the file. */
const char *X509_get_default_cert_dir_env(void);
const char *X509_get_default_cert_file_env(void);

/* Searches through a verification context. */
int X509_STORE_CTX_get_by_subject(const X509_STORE_CTX *vs, X509_LOOKUP_TYPE type,
                                  const X509_NAME *name, X509_OBJECT *ret);
/* Returns the object found, where X509_STORE_CTX_get_by_subject fills one supplied by the caller. */
X509_OBJECT *X509_STORE_CTX_get_obj_by_subject(X509_STORE_CTX *vs, X509_LOOKUP_TYPE type,
                                               const X509_NAME *name);
/* The result is the caller's to free. The signature matches X509_STORE_CTX_lookup_certs_fn, and
   the next one matches the revocation list type. */
TESSREL_STACK *X509_STORE_CTX_get1_certs(X509_STORE_CTX *ctx, const X509_NAME *nm);
TESSREL_STACK *X509_STORE_CTX_get1_crls(const X509_STORE_CTX *ctx, const X509_NAME *nm);
int X509_STORE_CTX_get1_issuer(X509 **issuer, X509_STORE_CTX *ctx, X509 *x);
X509_STORE *X509_STORE_CTX_get0_store(const X509_STORE_CTX *ctx);

/* Verification contexts. */
X509_STORE_CTX *X509_STORE_CTX_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
X509_STORE_CTX *X509_STORE_CTX_new(void);
/* Must come before verification. The untrusted certificates only help to build a path to an
   anchor; being in that stack gives a certificate no trust. */
int X509_STORE_CTX_init(X509_STORE_CTX *ctx, X509_STORE *store, X509 *target,
                        TESSREL_STACK *untrusted);
/* Verifies a bare public key in place of a certificate. There is no untrusted argument, since a
   bare key has no issuer chain to build. */
int X509_STORE_CTX_init_rpk(X509_STORE_CTX *ctx, X509_STORE *store, EVP_PKEY *rpk);
/* Releases what a verification left in the context but keeps the context itself, which can then be
   initialised again. X509_STORE_CTX_free ends its life. */
void X509_STORE_CTX_cleanup(X509_STORE_CTX *ctx);
void X509_STORE_CTX_free(X509_STORE_CTX *ctx);
/* 1 verified, 0 not verified (the error code says why), -1 internal error or wrong use. */
int X509_verify_cert(X509_STORE_CTX *ctx);
int X509_STORE_CTX_verify(X509_STORE_CTX *ctx);
/* Supplies the trust anchors as a plain stack, taking the place of a search in the store. */
void X509_STORE_CTX_set0_trusted_stack(X509_STORE_CTX *ctx, TESSREL_STACK *sk);
void X509_STORE_CTX_set_verify_cb(X509_STORE_CTX *ctx, X509_STORE_CTX_verify_cb verify_cb);
void X509_STORE_CTX_set_verify(X509_STORE_CTX *ctx, X509_STORE_CTX_verify_fn verify);
void X509_STORE_CTX_set_get_crl(X509_STORE_CTX *ctx, X509_STORE_CTX_get_crl_fn get_crl);
X509_STORE_CTX_verify_cb X509_STORE_CTX_get_verify_cb(const X509_STORE_CTX *ctx);
X509_STORE_CTX_verify_fn X509_STORE_CTX_get_verify(const X509_STORE_CTX *ctx);
X509_STORE_CTX_get_issuer_fn X509_STORE_CTX_get_get_issuer(const X509_STORE_CTX *ctx);
X509_STORE_CTX_check_issued_fn X509_STORE_CTX_get_check_issued(const X509_STORE_CTX *ctx);
X509_STORE_CTX_check_revocation_fn X509_STORE_CTX_get_check_revocation(const X509_STORE_CTX *ctx);
X509_STORE_CTX_get_crl_fn X509_STORE_CTX_get_get_crl(const X509_STORE_CTX *ctx);
X509_STORE_CTX_check_crl_fn X509_STORE_CTX_get_check_crl(const X509_STORE_CTX *ctx);
X509_STORE_CTX_cert_crl_fn X509_STORE_CTX_get_cert_crl(const X509_STORE_CTX *ctx);
X509_STORE_CTX_check_policy_fn X509_STORE_CTX_get_check_policy(const X509_STORE_CTX *ctx);
X509_STORE_CTX_lookup_certs_fn X509_STORE_CTX_get_lookup_certs(const X509_STORE_CTX *ctx);
X509_STORE_CTX_lookup_crls_fn X509_STORE_CTX_get_lookup_crls(const X509_STORE_CTX *ctx);
X509_STORE_CTX_cleanup_fn X509_STORE_CTX_get_cleanup(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set0_param(X509_STORE_CTX *ctx, X509_VERIFY_PARAM *param);
X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(const X509_STORE_CTX *ctx);
/* Finds a parameter set by name, as X509_VERIFY_PARAM_lookup does, and applies it to the context. */
int X509_STORE_CTX_set_default(X509_STORE_CTX *ctx, const char *name);
void X509_STORE_CTX_set_depth(X509_STORE_CTX *ctx, int depth);
void X509_STORE_CTX_set_flags(X509_STORE_CTX *ctx, unsigned long flags);
void X509_STORE_CTX_set_time(X509_STORE_CTX *ctx, unsigned long flags, time_t t);
int X509_STORE_CTX_purpose_inherit(X509_STORE_CTX *ctx, int def_purpose, int purpose, int trust);
int X509_STORE_CTX_set_purpose(X509_STORE_CTX *ctx, int purpose);
int X509_STORE_CTX_set_trust(X509_STORE_CTX *ctx, int trust);
int X509_STORE_CTX_set_ex_data(X509_STORE_CTX *ctx, int idx, void *data);
void *X509_STORE_CTX_get_ex_data(const X509_STORE_CTX *ctx, int idx);
/* Reserves an index for X509_STORE_CTX_set_ex_data and X509_STORE_CTX_get_ex_data. Reserve it once
   and keep it, for it holds for every context and not just one. */
int X509_STORE_CTX_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func,
                                    CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func);
/* Hand the code to X509_verify_cert_error_string for its text. A verify callback that returns 1
   can let verification go on past a problem, so look at the code as well as the overall result. */
int X509_STORE_CTX_get_error(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set_error(X509_STORE_CTX *ctx, int s);
/* Counts from the target certificate at 0 upward to its issuers, so depth 1 is the target's direct
   issuer. */
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set_error_depth(X509_STORE_CTX *ctx, int depth);
X509 *X509_STORE_CTX_get_current_cert(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set_current_cert(X509_STORE_CTX *ctx, X509 *x);
X509 *X509_STORE_CTX_get0_current_issuer(const X509_STORE_CTX *ctx);
X509_CRL *X509_STORE_CTX_get0_current_crl(const X509_STORE_CTX *ctx);
X509_STORE_CTX *X509_STORE_CTX_get0_parent_ctx(const X509_STORE_CTX *ctx);
X509 *X509_STORE_CTX_get0_cert(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set_cert(X509_STORE_CTX *ctx, X509 *x);
EVP_PKEY *X509_STORE_CTX_get0_rpk(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set0_rpk(X509_STORE_CTX *ctx, EVP_PKEY *target);
TESSREL_STACK *X509_STORE_CTX_get0_untrusted(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set0_untrusted(X509_STORE_CTX *ctx, TESSREL_STACK *sk);
void X509_STORE_CTX_set0_crls(X509_STORE_CTX *ctx, TESSREL_STACK *sk);
/* The chain belongs to the context and goes with it. Use X509_STORE_CTX_get1_chain to keep it
   longer, and free that result. */
TESSREL_STACK *X509_STORE_CTX_get0_chain(const X509_STORE_CTX *ctx);
TESSREL_STACK *X509_STORE_CTX_get1_chain(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set0_verified_chain(X509_STORE_CTX *ctx, TESSREL_STACK *sk);
/* A verification callback that, on a failure, records "certificate verification failed" with
 * what failed, what was expected and the certificates at hand as the error's text. */
int X509_STORE_CTX_print_verify_cb(int ok, X509_STORE_CTX *ctx);
/* How many certificates of the chain came from untrusted input and not from the trusted side. */
int X509_STORE_CTX_get_num_untrusted(const X509_STORE_CTX *ctx);
X509_POLICY_TREE *X509_STORE_CTX_get0_policy_tree(const X509_STORE_CTX *ctx);
int X509_STORE_CTX_get_explicit_policy(const X509_STORE_CTX *ctx);
void X509_STORE_CTX_set_current_reasons(X509_STORE_CTX *ctx, unsigned int current_reasons);
/* The DANE state of the TLS core; null when DANE is not in use. */
void X509_STORE_CTX_set0_dane(X509_STORE_CTX *ctx, SSL_DANE *dane);

/* Chain building and the self-signed test. */
int X509_self_signed(X509 *cert, int verify_signature);
/* Builds a path for target without a verification context of the caller's. with_self_signed
   decides whether a self-signed certificate at the end is included in the stack, which the caller
   then owns. */
TESSREL_STACK *X509_build_chain(X509 *target, TESSREL_STACK *certs, X509_STORE *store,
                                int with_self_signed, TSRL_LIB_CTX *libctx, const char *propq);

/* Time comparisons of the checks. */
int X509_cmp_time(const ASN1_TIME *s, time_t *t);
int X509_cmp_current_time(const ASN1_TIME *s);
/* Checks a whole validity period in one call, with the time and the time flags taken from vpm. */
int X509_cmp_timeframe(const X509_VERIFY_PARAM *vpm, const ASN1_TIME *start, const ASN1_TIME *end);
ASN1_TIME *X509_time_adj(ASN1_TIME *s, long adj, time_t *t);
/* Splitting the offset into days and seconds avoids overflow. A 32-bit long holds 2147483647
   seconds, about 24855 days or 68 years, so X509_time_adj cannot express a longer span there.
   Ninety days is offset_day 90 here, but adj 7776000 there. */
ASN1_TIME *X509_time_adj_ex(ASN1_TIME *s, int offset_day, long offset_sec, time_t *t);
/* Has no base time argument because it counts from the current time; a negative adj gives a moment
   in the past. */
ASN1_TIME *X509_gmtime_adj(ASN1_TIME *s, long adj);
/* For keys whose algorithm parameters were left out and are inherited from an issuer: the chain is
   searched for a key that has them. */
int X509_get_pubkey_parameters(EVP_PKEY *pkey, TESSREL_STACK *chain);

/* Revocation lists in the store: adding one, the store objects that hold one, and the file
 * loader (PEM: every list of the file; DER: one list). */
int X509_STORE_add_crl(X509_STORE *xs, X509_CRL *x);
/* Meaningful only for an object of type X509_LU_CRL; the pointer is borrowed from the object. */
X509_CRL *X509_OBJECT_get0_X509_CRL(const X509_OBJECT *a);
int X509_OBJECT_set1_X509_CRL(X509_OBJECT *a, X509_CRL *obj);
int X509_load_crl_file(X509_LOOKUP *ctx, const char *file, int type);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509_VFY_H */
