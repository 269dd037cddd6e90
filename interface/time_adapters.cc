// The time slots' adapters (see internal/time_adapters.h).
#include "internal/time_adapters.h"

#include <limits>

namespace {

using tsrl::iface::time32::Time32;

time_t widen(Time32 t) { return t; }

Time32 narrow(time_t t) {
  constexpr time_t kLow = std::numeric_limits<Time32>::min();
  constexpr time_t kHigh = std::numeric_limits<Time32>::max();
  return static_cast<Time32>(t < kLow ? kLow : t > kHigh ? kHigh : t);
}

// A time passed by address: the library reads a copy of its own; no address stays none.
class Copy {
 public:
  explicit Copy(const Time32* t) : value_(t != nullptr ? widen(*t) : 0), set_(t != nullptr) {}
  time_t* get() { return set_ ? &value_ : nullptr; }

 private:
  time_t value_;
  bool set_;
};

}  // namespace

namespace tsrl::iface::time32 {

ASN1_UTCTIME* ASN1_UTCTIME_set(ASN1_UTCTIME* s, Time32 t) {
  return ::ASN1_UTCTIME_set(s, widen(t));
}
int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME* s, Time32 t) {
  return ::ASN1_UTCTIME_cmp_time_t(s, widen(t));
}
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME* s, Time32 t) {
  return ::ASN1_GENERALIZEDTIME_set(s, widen(t));
}
ASN1_TIME* ASN1_TIME_set(ASN1_TIME* s, Time32 t) { return ::ASN1_TIME_set(s, widen(t)); }
int X509_cmp_time(const ASN1_TIME* ctm, Time32* cmp_time) {
  return ::X509_cmp_time(ctm, Copy(cmp_time).get());
}
ASN1_TIME* X509_time_adj(ASN1_TIME* s, long adj, Time32* in_tm) {
  return ::X509_time_adj(s, adj, Copy(in_tm).get());
}
void X509_STORE_CTX_set_time(X509_STORE_CTX* ctx, unsigned long flags, Time32 t) {
  ::X509_STORE_CTX_set_time(ctx, flags, widen(t));
}
void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM* param, Time32 t) {
  ::X509_VERIFY_PARAM_set_time(param, widen(t));
}
ASN1_UTCTIME* ASN1_UTCTIME_adj(ASN1_UTCTIME* s, Time32 t, int offset_day, long offset_sec) {
  return ::ASN1_UTCTIME_adj(s, widen(t), offset_day, offset_sec);
}
ASN1_TIME* ASN1_TIME_adj(ASN1_TIME* s, Time32 t, int offset_day, long offset_sec) {
  return ::ASN1_TIME_adj(s, widen(t), offset_day, offset_sec);
}
ASN1_TIME* X509_time_adj_ex(ASN1_TIME* s, int offset_day, long offset_sec, Time32* in_tm) {
  return ::X509_time_adj_ex(s, offset_day, offset_sec, Copy(in_tm).get());
}
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME* s, Time32 t, int offset_day,
                                               long offset_sec) {
  return ::ASN1_GENERALIZEDTIME_adj(s, widen(t), offset_day, offset_sec);
}
struct tm* TESSREL_gmtime(const Time32* timer, struct tm* result) {
  return ::TESSREL_gmtime(Copy(timer).get(), result);
}
Time32 X509_VERIFY_PARAM_get_time(const X509_VERIFY_PARAM* param) {
  return narrow(::X509_VERIFY_PARAM_get_time(param));
}
int ASN1_TIME_cmp_time_t(const ASN1_TIME* s, Time32 t) {
  return ::ASN1_TIME_cmp_time_t(s, widen(t));
}
int BIO_socket_wait(int fd, int for_read, Time32 max_time) {
  return ::BIO_socket_wait(fd, for_read, widen(max_time));
}
int BIO_wait(BIO* bio, Time32 max_time, unsigned int nap_milliseconds) {
  return ::BIO_wait(bio, widen(max_time), nap_milliseconds);
}

// A time parameter of the platform is a 4-byte signed integer.
int TSRL_PARAM_BLD_push_time_t(TSRL_PARAM_BLD* bld, const char* key, Time32 num) {
  return ::TSRL_PARAM_BLD_push_int32(bld, key, num);
}
int TSRL_PARAM_get_time_t(const TSRL_PARAM* p, Time32* val) {
  return ::TSRL_PARAM_get_int32(p, val);
}
int TSRL_PARAM_set_time_t(TSRL_PARAM* p, Time32 val) { return ::TSRL_PARAM_set_int32(p, val); }

Time32 SSL_SESSION_get_time_ex(const SSL_SESSION* s) {
  return narrow(::SSL_SESSION_get_time_ex(s));
}
Time32 SSL_SESSION_set_time_ex(SSL_SESSION* s, Time32 t) {
  return narrow(::SSL_SESSION_set_time_ex(s, widen(t)));
}
void SSL_CTX_flush_sessions_ex(SSL_CTX* ctx, Time32 t) {
  ::SSL_CTX_flush_sessions_ex(ctx, widen(t));
}

}  // namespace tsrl::iface::time32
