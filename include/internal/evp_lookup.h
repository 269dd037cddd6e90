// Digests and ciphers named by text or by an algorithm identifier's object: fetched from a
// library context first, then taken from the static table, as the message formats need them.
#pragma once

#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::evp {

// The algorithm the name denotes: fetched with libctx and propq, else the static record of the
// name (or of the short name of the object it spells). *fetched holds the reference to release;
// it is null when the static table answered or nothing did. A failed lookup leaves the error
// queue as it found it, so the caller records its own reason.
const EVP_MD* digest_by_name(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                             EVP_MD** fetched);
const EVP_CIPHER* cipher_by_name(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                                 EVP_CIPHER** fetched);

// The same for an object, by its text (short name when it has one, else dotted).
const EVP_MD* digest_by_object(TSRL_LIB_CTX* libctx, const ASN1_OBJECT* obj, const char* propq,
                               EVP_MD** fetched);
const EVP_CIPHER* cipher_by_object(TSRL_LIB_CTX* libctx, const ASN1_OBJECT* obj, const char* propq,
                                   EVP_CIPHER** fetched);

}  // namespace tsrl::evp
