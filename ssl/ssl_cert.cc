// The certificate store of contexts and connections: creation, copies and release.
#include "ssl/ssl_cert.h"

#include "internal/mem.h"

namespace {

// The built-in certificate slots and the security level a new store starts at.
constexpr size_t kBuiltinSlots = 9;
constexpr int kDefaultSecurityLevel = 2;

}  // namespace

cert_st* ssl_cert_new(size_t n) {
  if (n < kBuiltinSlots) return nullptr;
  auto* c = static_cast<cert_st*>(TSRL_zalloc(sizeof(cert_st)));
  if (c == nullptr) return nullptr;
  c->sec_level = kDefaultSecurityLevel;
  return c;
}

cert_st* ssl_cert_dup(const cert_st* c) {
  auto* ret = static_cast<cert_st*>(TSRL_malloc(sizeof(cert_st)));
  if (ret != nullptr) *ret = *c;
  return ret;
}

void ssl_cert_free(cert_st* c) { TSRL_free(c); }
