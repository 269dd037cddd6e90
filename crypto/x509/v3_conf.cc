// The extension-building context's configuration: a CONF database read through the method that
// knows it, so that extension types and the ASN.1 generator can fetch sections by name.
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

char* nconf_get_string(void* db, const char* section, const char* name) {
  return NCONF_get_string(static_cast<const CONF*>(db), section, name);
}

TESSREL_STACK* nconf_get_section(void* db, const char* section) {
  return NCONF_get_section(static_cast<const CONF*>(db), section);
}

// The database owns what it hands out: no free slots.
constexpr X509V3_CONF_METHOD kNconfMethod = {nconf_get_string, nconf_get_section, nullptr, nullptr};

}  // namespace

extern "C" {

void X509V3_set_nconf(X509V3_CTX* ctx, CONF* conf) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  ctx->db_meth = &kNconfMethod;
  ctx->db = conf;
}

TESSREL_STACK* X509V3_get_section(X509V3_CTX* ctx, const char* section) {
  if (ctx == nullptr || ctx->db == nullptr || ctx->db_meth == nullptr ||
      ctx->db_meth->get_section == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_OPERATION_NOT_DEFINED);
  return tsrl::bridge::call(ctx->db_meth->get_section, ctx->db, section);
}

void X509V3_section_free(X509V3_CTX* ctx, TESSREL_STACK* section) {
  if (section == nullptr || ctx == nullptr || ctx->db_meth == nullptr) return;
  if (ctx->db_meth->free_section != nullptr)
    tsrl::bridge::call(ctx->db_meth->free_section, ctx->db, section);
}

}  // extern "C"
