// The library context and property query a PKCS#7 object carries, shared by the PKCS#7 code, the
// PKCS#12 code that wraps it and the X.509 file readers.
#pragma once

#include "tessrel/pkcs12.h"
#include "tessrel/pkcs7.h"

extern "C" {
TESSREL_STACK* tsrl_pkcs7_get0_certificates(const PKCS7* p7);
const PKCS7_CTX* tsrl_pkcs7_get0_ctx(const PKCS7* p7);
TSRL_LIB_CTX* tsrl_pkcs7_ctx_get0_libctx(const PKCS7_CTX* ctx);
const char* tsrl_pkcs7_ctx_get0_propq(const PKCS7_CTX* ctx);
void tsrl_pkcs7_set0_libctx(PKCS7* p7, TSRL_LIB_CTX* libctx);
int tsrl_pkcs7_set1_propq(PKCS7* p7, const char* propq);
void tsrl_pkcs7_resolve_libctx(PKCS7* p7);
int tsrl_pkcs7_ctx_propagate(const PKCS7* from, PKCS7* to);
const PKCS7_CTX* tsrl_pkcs12_get0_pkcs7ctx(const PKCS12* p12);
}
