// Helpers the PKCS#7 code shares with the formats built on content infos.
#pragma once

#include "internal/asn1.h"
#include "internal/pkcs7.h"
#include "tessrel/pkcs7.h"

namespace tsrl::pk7 {

// Hands an object's context to the parts that fetch algorithms for it.
void pkcs7_resolve_libctx(PKCS7* p7);
// Copies the library context and a new copy of the property query from one object to another;
// 0 when the copy cannot be made.
int pkcs7_ctx_propagate(const PKCS7* from, PKCS7* to);
// A new content info of type data (with an empty octet string) or encrypted-data (version 0,
// content type data) under the given context; null for any other type.
PKCS7* pkcs7_make(int nid, TSRL_LIB_CTX* libctx, const char* propq);
// The type of the content the signers of a signed or signed-and-enveloped object sign; null
// when there is no content yet.
const ASN1_OBJECT* pkcs7_signed_content_type(const PKCS7* p7);
// Gives the signer a content-type attribute naming that type when it has none (RFC 2315
// section 9.2); true too when there is no content to name yet.
bool pkcs7_name_content_type(const PKCS7* p7, PKCS7_SIGNER_INFO* si);

}  // namespace tsrl::pk7

namespace tsrl::pk7 {

// Appends a digest filter for the algorithm to the chain (or makes it the chain); 1 or 0.
int pkcs7_bio_add_digest(BIO** pbio, const X509_ALGOR* alg, const PKCS7_CTX* ctx);
// Encrypts the content key for the recipient into its enc_key; 1 or 0.
int pkcs7_encode_rinfo(PKCS7_RECIP_INFO* ri, const unsigned char* key, int keylen);
// Decrypts the recipient's enc_key with the private key over the keylen bytes of key where it
// gives a key of that length, without telling whether it did. 1, or -1 for an error.
int pkcs7_decrypt_rinfo(unsigned char* key, size_t keylen, PKCS7_RECIP_INFO* ri, EVP_PKEY* pkey);

}  // namespace tsrl::pk7
