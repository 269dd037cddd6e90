/* The Netscape structures: the signed public key and challenge of a key-generation form and the
 * certificate sequence of an old certificate download. */
#ifndef TESSREL_NETSCAPE_H
#define TESSREL_NETSCAPE_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PublicKeyAndChallenge ::= SEQUENCE { spki SubjectPublicKeyInfo, challenge IA5String } */
typedef struct Netscape_spkac_st NETSCAPE_SPKAC;
/* SignedPublicKeyAndChallenge ::= SEQUENCE { publicKeyAndChallenge, signatureAlgorithm,
 * signature BIT STRING } */
typedef struct Netscape_spki_st NETSCAPE_SPKI;
/* SEQUENCE { type OBJECT IDENTIFIER (nsCertSequence), certs [0] EXPLICIT SEQUENCE OF Certificate
 * OPTIONAL } */
typedef struct Netscape_certificate_sequence NETSCAPE_CERT_SEQUENCE;

DECLARE_ASN1_FUNCTIONS(NETSCAPE_SPKAC)
DECLARE_ASN1_FUNCTIONS(NETSCAPE_SPKI)
DECLARE_ASN1_FUNCTIONS(NETSCAPE_CERT_SEQUENCE)

/* The text form: key algorithm and key, challenge, signature algorithm and signature; 1. */
int NETSCAPE_SPKI_print(BIO *out, NETSCAPE_SPKI *spki);
/* Signs the public key and challenge, filling the algorithm and signature: the signature length
 * or 0. Verifies them: 1 good, 0 bad, -1 error. */
int NETSCAPE_SPKI_sign(NETSCAPE_SPKI *x, EVP_PKEY *pkey, const EVP_MD *md);
int NETSCAPE_SPKI_verify(NETSCAPE_SPKI *a, EVP_PKEY *r);
/* The key of the public key and challenge: set (1 or 0), or read with a new reference. */
int NETSCAPE_SPKI_set_pubkey(NETSCAPE_SPKI *x, EVP_PKEY *pkey);
EVP_PKEY *NETSCAPE_SPKI_get_pubkey(const NETSCAPE_SPKI *x);
/* The base64 form without line breaks: len 0 or less takes the string length; the encoder's
 * text is the caller's to free. */
NETSCAPE_SPKI *NETSCAPE_SPKI_b64_decode(const char *str, int len);
char *NETSCAPE_SPKI_b64_encode(NETSCAPE_SPKI *x);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_NETSCAPE_H */
