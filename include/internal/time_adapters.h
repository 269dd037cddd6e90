// The slots whose arguments or results are times. The platform counts time as signed 32-bit
// seconds since 1970; the library keeps a 64-bit time_t inside. The adapters behind these slots
// widen each time a caller passes (so dates before 1970 keep their sign), copy a time passed by
// address, and give a time the library returns as the nearest end of the 32-bit range when it
// lies past it. The parameter calls of time values are the signed 32-bit ones of the platform.
#pragma once

#include <cstdint>
#include <ctime>

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/o_time.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::iface::time32 {

using Time32 = int32_t;

ASN1_UTCTIME* ASN1_UTCTIME_set(ASN1_UTCTIME* s, Time32 t);
int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME* s, Time32 t);
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME* s, Time32 t);
ASN1_TIME* ASN1_TIME_set(ASN1_TIME* s, Time32 t);
int X509_cmp_time(const ASN1_TIME* ctm, Time32* cmp_time);
ASN1_TIME* X509_time_adj(ASN1_TIME* s, long adj, Time32* in_tm);
void X509_STORE_CTX_set_time(X509_STORE_CTX* ctx, unsigned long flags, Time32 t);
void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM* param, Time32 t);
ASN1_UTCTIME* ASN1_UTCTIME_adj(ASN1_UTCTIME* s, Time32 t, int offset_day, long offset_sec);
ASN1_TIME* ASN1_TIME_adj(ASN1_TIME* s, Time32 t, int offset_day, long offset_sec);
ASN1_TIME* X509_time_adj_ex(ASN1_TIME* s, int offset_day, long offset_sec, Time32* in_tm);
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME* s, Time32 t, int offset_day,
                                               long offset_sec);
struct tm* TESSREL_gmtime(const Time32* timer, struct tm* result);
Time32 X509_VERIFY_PARAM_get_time(const X509_VERIFY_PARAM* param);
int ASN1_TIME_cmp_time_t(const ASN1_TIME* s, Time32 t);
int BIO_socket_wait(int fd, int for_read, Time32 max_time);
int BIO_wait(BIO* bio, Time32 max_time, unsigned int nap_milliseconds);
int TSRL_PARAM_BLD_push_time_t(TSRL_PARAM_BLD* bld, const char* key, Time32 num);
int TSRL_PARAM_get_time_t(const TSRL_PARAM* p, Time32* val);
int TSRL_PARAM_set_time_t(TSRL_PARAM* p, Time32 val);
Time32 SSL_SESSION_get_time_ex(const SSL_SESSION* s);
Time32 SSL_SESSION_set_time_ex(SSL_SESSION* s, Time32 t);
void SSL_CTX_flush_sessions_ex(SSL_CTX* ctx, Time32 t);

}  // namespace tsrl::iface::time32
