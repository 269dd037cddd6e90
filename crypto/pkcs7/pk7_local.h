// Helpers the PKCS#7 code shares with the formats built on content infos.
#pragma once

#include "internal/asn1.h"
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

}  // namespace tsrl::pk7
