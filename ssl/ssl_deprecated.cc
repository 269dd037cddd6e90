// The deprecated interfaces of the TLS core: the client-certificate engine of a context, DH
// parameters turned into keys, a temporary EC key turned into a group list, and the temporary-DH
// callback setters.
#include "ssl/ssl_deprecated.h"

#include "internal/err_raise.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "tessrel/object_ids.h"

EVP_PKEY* ssl_dh_to_pkey(DH* dh) {
  if (dh == nullptr) return nullptr;
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey != nullptr && EVP_PKEY_set1_DH(pkey, dh) <= 0) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

int ssl_set_tmp_ecdh_groups(uint16_t** pext, size_t* pextlen, const EC_KEY* eckey) {
  const EC_GROUP* group = EC_KEY_get0_group(eckey);
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_MISSING_PARAMETERS);
  const int nid = EC_GROUP_get_curve_name(group);
  if (nid == NID_undef) return 0;
  return tls1_set_groups(pext, pextlen, &nid, 1);
}

extern "C" {

int SSL_CTX_set_client_cert_engine(SSL_CTX* ctx, ENGINE* e) {
  if (!ENGINE_init(e)) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ENGINE_LIB);
  if (ENGINE_get_ssl_client_cert_function(e) == nullptr) {
    ENGINE_finish(e);
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_CLIENT_CERT_METHOD);
  }
  // The context keeps the functional reference; a replaced engine's goes.
  if (ctx->client_cert_engine != nullptr) tls_engine_finish(ctx->client_cert_engine);
  ctx->client_cert_engine = e;
  return 1;
}

void SSL_CTX_set_tmp_dh_callback(SSL_CTX* ctx, DH* (*dh)(SSL* ssl, int is_export, int keylength)) {
  (void)SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_TMP_DH_CB, reinterpret_cast<void (*)()>(dh));
}

void SSL_set_tmp_dh_callback(SSL* ssl, DH* (*dh)(SSL* ssl, int is_export, int keylength)) {
  (void)SSL_callback_ctrl(ssl, SSL_CTRL_SET_TMP_DH_CB, reinterpret_cast<void (*)()>(dh));
}

}  // extern "C"
