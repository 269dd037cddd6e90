/* The records of a file holding several PEM objects: one certificate, CRL and private key per
 * record, a key that was not decrypted kept as its encrypted bytes and header. */
#ifndef TESSREL_X509_INFO_H
#define TESSREL_X509_INFO_H

#include "tessrel/pem.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct private_key_st {
  int version;
  X509_ALGOR *enc_algor;
  ASN1_OCTET_STRING *enc_pkey;
  EVP_PKEY *dec_pkey;
  int key_length;
  char *key_data;
  int key_free; /* non-zero when key_data is owned */
  EVP_CIPHER_INFO cipher;
} X509_PKEY;

typedef struct X509_info_st {
  X509 *x509;
  X509_CRL *crl;
  X509_PKEY *x_pkey;
  EVP_CIPHER_INFO enc_cipher;
  int enc_len;
  char *enc_data;
} X509_INFO;

X509_PKEY *X509_PKEY_new(void);
void X509_PKEY_free(X509_PKEY *x);
X509_INFO *X509_INFO_new(void);
void X509_INFO_free(X509_INFO *info);

/* Reads every block of bp into records pushed on sk (a new stack when sk is null): a block whose
 * slot in the current record is taken starts the next record. Blocks of other labels are passed
 * over. On failure the records this call added are freed and null is returned. */
TESSREL_STACK *PEM_X509_INFO_read_bio_ex(BIO *bp, TESSREL_STACK *sk, pem_password_cb *cb, void *u,
                                         TSRL_LIB_CTX *libctx, const char *propq);
TESSREL_STACK *PEM_X509_INFO_read_bio(BIO *bp, TESSREL_STACK *sk, pem_password_cb *cb, void *u);
/* Writes the record's key (encrypted with enc when given; a key kept encrypted is written as it
 * was read) and its certificate; 1 or 0. */
int PEM_X509_INFO_write_bio(BIO *bp, const X509_INFO *xi, const EVP_CIPHER *enc,
                            const unsigned char *kstr, int klen, pem_password_cb *cb, void *u);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509_INFO_H */
