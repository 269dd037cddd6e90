/* The number theory of the Secure Remote Password protocol (RFC 5054): the built-in groups, the
 * values u, x, A, B and the premaster secrets, verifier creation and verifier databases. */
#ifndef TESSREL_SRP_H
#define TESSREL_SRP_H

#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares both sides of the SRP arithmetic and the records a server keeps for its users. A
   verifier is created from a name, a password and a salt and stored in a user record, which a
   verifier database finds again by name. During a login the client derives A and the server
   derives B from the stored verifier; both then compute u and reach the same secret by different
   formulas. The _ex forms add a library context and a property query. */
typedef struct SRP_gN_st {
  char *id;
  const BIGNUM *g;
  const BIGNUM *N;
} SRP_gN;

typedef struct SRP_user_pwd_st {
  char *id;
  BIGNUM *s;
  BIGNUM *v;
  const BIGNUM *g;
  const BIGNUM *N;
  char *info;
} SRP_USER_RECORD;

typedef struct SRP_gN_cache_st {
  char *b64_bn;
  BIGNUM *bn;
} SRP_GN_CACHE_ENTRY;

/* users: stack of SRP_USER_RECORD; gN_cache: stack of SRP_GN_CACHE_ENTRY. */
typedef struct SRP_VBASE_st {
  TESSREL_STACK *users_pwd;
  TESSREL_STACK *gN_cache;
  char *seed_key;
  const BIGNUM *default_g;
  const BIGNUM *default_N;
} SRP_VERIFIER_DB;

/* SRP_VERIFIER_DB_init results. */
#define SRP_NO_ERROR 0
#define SRP_ERR_VBASE_INCOMPLETE_FILE 1
#define SRP_ERR_VBASE_BN_LIB 2
#define SRP_ERR_OPEN_FILE 3
#define SRP_ERR_MEMORY 4

/* Verifier file fields and row types. */
#define DB_srptype 0
#define DB_srpverifier 1
#define DB_srpsalt 2
#define DB_srpid 3
#define DB_srpgN 4
#define DB_srpinfo 5
/* The number of fields in a row, one more than the highest index, DB_srpinfo = 5. A new field has
   to raise it too. */
#define DB_NUMBER 6
#define DB_SRP_INDEX 'I'
#define DB_SRP_VALID 'V'
#define DB_SRP_REVOKED 'R'

/* Hashes A and B, both padded on the left to the length of N. Without the padding, a leading zero
   byte could make the two sides disagree. */
BIGNUM *SRP_Calc_u_ex(const BIGNUM *A, const BIGNUM *B, const BIGNUM *N, TSRL_LIB_CTX *libctx,
                      const char *propq);
BIGNUM *SRP_Calc_u(const BIGNUM *A, const BIGNUM *B, const BIGNUM *N);
/* The inner hash covers user, a colon and pass; the outer one covers the salt and that result.
   Renaming a user therefore invalidates the stored verifier. */
BIGNUM *SRP_Calc_x_ex(const BIGNUM *s, const char *user, const char *pass, TSRL_LIB_CTX *libctx,
                      const char *propq);
BIGNUM *SRP_Calc_x(const BIGNUM *s, const char *user, const char *pass);
/* A = g^a mod N. With toy numbers N = 23, g = 5 and a = 6 this is 15625 mod 23 = 8. */
BIGNUM *SRP_Calc_A(const BIGNUM *a, const BIGNUM *N, const BIGNUM *g);
BIGNUM *SRP_Calc_B_ex(const BIGNUM *b, const BIGNUM *N, const BIGNUM *g, const BIGNUM *v,
                      TSRL_LIB_CTX *libctx, const char *propq);
BIGNUM *SRP_Calc_B(const BIGNUM *b, const BIGNUM *N, const BIGNUM *g, const BIGNUM *v);
/* Computes (A * v^u)^b mod N, the value the client reaches as (B - k * g^x)^(a + u * x). */
BIGNUM *SRP_Calc_server_key(const BIGNUM *A, const BIGNUM *v, const BIGNUM *u, const BIGNUM *b,
                            const BIGNUM *N);
BIGNUM *SRP_Calc_client_key_ex(const BIGNUM *N, const BIGNUM *B, const BIGNUM *g, const BIGNUM *x,
                               const BIGNUM *a, const BIGNUM *u, TSRL_LIB_CTX *libctx,
                               const char *propq);
BIGNUM *SRP_Calc_client_key(const BIGNUM *N, const BIGNUM *B, const BIGNUM *g, const BIGNUM *x,
                            const BIGNUM *a, const BIGNUM *u);
/* A multiple of N makes the server's secret zero whatever the password is, so this check has to
   come before the secret is used. */
int SRP_Verify_A_mod_N(const BIGNUM *A, const BIGNUM *N);
int SRP_Verify_B_mod_N(const BIGNUM *B, const BIGNUM *N);
char *SRP_check_known_gN_param(const BIGNUM *g, const BIGNUM *N);
SRP_gN *SRP_get_default_gN(const char *id);

int SRP_create_verifier_BN_ex(const char *user, const char *pass, BIGNUM **salt, BIGNUM **verifier,
                              const BIGNUM *N, const BIGNUM *g, TSRL_LIB_CTX *libctx,
                              const char *propq);
int SRP_create_verifier_BN(const char *user, const char *pass, BIGNUM **salt, BIGNUM **verifier,
                           const BIGNUM *N, const BIGNUM *g);
char *SRP_create_verifier_ex(const char *user, const char *pass, char **salt, char **verifier,
                             const char *N, const char *g, TSRL_LIB_CTX *libctx, const char *propq);
char *SRP_create_verifier(const char *user, const char *pass, char **salt, char **verifier,
                          const char *N, const char *g);

SRP_USER_RECORD *SRP_USER_RECORD_new(void);
void SRP_USER_RECORD_free(SRP_USER_RECORD *user_pwd);
void SRP_USER_RECORD_set_gN(SRP_USER_RECORD *user_pwd, const BIGNUM *g, const BIGNUM *N);
int SRP_USER_RECORD_set1_ids(SRP_USER_RECORD *user_pwd, const char *id, const char *info);
int SRP_USER_RECORD_set0_sv(SRP_USER_RECORD *user_pwd, BIGNUM *s, BIGNUM *v);

SRP_VERIFIER_DB *SRP_VERIFIER_DB_new(char *seed_key);
void SRP_VERIFIER_DB_free(SRP_VERIFIER_DB *vdb);
int SRP_VERIFIER_DB_init(SRP_VERIFIER_DB *vb, char *verifier_file);
int SRP_VERIFIER_DB_add0_user(SRP_VERIFIER_DB *vb, SRP_USER_RECORD *user_pwd);
SRP_USER_RECORD *SRP_VERIFIER_DB_get_by_user(SRP_VERIFIER_DB *vb, const char *username);
SRP_USER_RECORD *SRP_VERIFIER_DB_get1_by_user(SRP_VERIFIER_DB *vb, const char *username);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_SRP_H */
