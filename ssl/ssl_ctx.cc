// TLS contexts: construction with their defaults in a library context, reference counting and
// destruction.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"
#include "tessrel/x509.h"

namespace {

// Session-cache, record and certificate-list defaults of a new context.
constexpr uint32_t kDefaultSessionCacheSize = 20480;
constexpr size_t kDefaultMaxCertList = 100 * 1024;
constexpr size_t kDefaultMaxSendFragment = 16384;
constexpr uint32_t kDefaultRecvMaxEarlyData = 16384;
constexpr size_t kDefaultNumTickets = 2;
constexpr int kStatusTypeNone = -1;

// A legacy handshake digest: an engine's when one is registered for it, else fetched; a digest
// that cannot be had is no failure, and its fetch errors are dropped.
EVP_MD* fetch_handshake_digest(SSL_CTX* ctx, int nid) {
  if (ENGINE* e = ENGINE_get_digest_engine(nid)) {
    ENGINE_finish(e);
    return const_cast<EVP_MD*>(EVP_get_digestbyname(OBJ_nid2sn(nid)));
  }
  ERR_set_mark();
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, OBJ_nid2sn(nid), ctx->propq);
  ERR_pop_to_mark();
  return md;
}

// Only a digest that came from a provider holds a reference; a static record is not freed.
void free_handshake_digest(EVP_MD* md) {
  if (md != nullptr && EVP_MD_get0_provider(md) != nullptr) EVP_MD_free(md);
}

void free_names(TESSREL_STACK* names) {
  TESSREL_sk_pop_free(names, [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
}

// The steps of construction after the block and its lock exist; false when one fails, with
// its error recorded.
bool ctx_setup(SSL_CTX* ret, const SSL_METHOD* meth) {
  ret->mode = SSL_MODE_AUTO_RETRY;
  ret->session_cache_size = kDefaultSessionCacheSize;
  ret->max_proto_version = 0;
  ret->session_cache_mode = SSL_SESS_CACHE_SERVER;
  ret->method = meth;
  ret->min_proto_version = 0;
  ret->session_timeout = meth->get_timeout();
  ret->max_cert_list = kDefaultMaxCertList;
  ret->verify_mode = 0;

  ret->sessions = TESSREL_LH_new(ssl_session_hash, ssl_session_cmp);
  if (ret->sessions == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);

  ret->cert_store = X509_STORE_new();
  if (ret->cert_store == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_X509_LIB);

  ret->param = X509_VERIFY_PARAM_new();
  if (ret->param == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_X509_LIB);

  ret->md5 = fetch_handshake_digest(ret, NID_md5);
  ret->sha1 = fetch_handshake_digest(ret, NID_sha1);

  ret->ca_names = TESSREL_sk_new_null();
  if (ret->ca_names == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  ret->client_ca_names = TESSREL_sk_new_null();
  if (ret->client_ca_names == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_SSL_CTX, ret, &ret->ex_data))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);

  ret->secure = static_cast<ssl_ctx_ext_secure*>(
      CRYPTO_secure_zalloc(sizeof(ssl_ctx_ext_secure), __FILE__, __LINE__));
  if (ret->secure == nullptr) return false;

  ret->split_send_fragment = kDefaultMaxSendFragment;
  ret->max_send_fragment = kDefaultMaxSendFragment;

  // Without ticket keys the context works, but issues no tickets.
  if (RAND_bytes_ex(ret->libctx, ret->tick_key_name, sizeof(ret->tick_key_name), 0) <= 0 ||
      RAND_priv_bytes_ex(ret->libctx, ret->secure->tick_hmac_key,
                         sizeof(ret->secure->tick_hmac_key), 0) <= 0 ||
      RAND_priv_bytes_ex(ret->libctx, ret->secure->tick_aes_key, sizeof(ret->secure->tick_aes_key),
                         0) <= 0)
    ret->options |= SSL_OP_NO_TICKET;

  if (RAND_priv_bytes_ex(ret->libctx, ret->cookie_hmac_key, sizeof(ret->cookie_hmac_key), 0) <= 0)
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_RAND_LIB);

  ret->status_type = kStatusTypeNone;
  ret->max_early_data = 0;
  ret->options |= SSL_OP_NO_COMPRESSION | SSL_OP_ENABLE_MIDDLEBOX_COMPAT;
  ret->recv_max_early_data = kDefaultRecvMaxEarlyData;
  ret->num_tickets = kDefaultNumTickets;
  return true;
}

}  // namespace

extern "C" {

SSL_CTX* SSL_CTX_new_ex(TSRL_LIB_CTX* libctx, const char* propq, const SSL_METHOD* meth) {
  if (meth == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, SSL_R_NULL_SSL_METHOD_PASSED);
  if (!TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr)) return nullptr;

  auto* ret = static_cast<SSL_CTX*>(TSRL_zalloc(sizeof(SSL_CTX)));
  if (ret == nullptr) return nullptr;
  ret->references = 1;
  ret->lock = CRYPTO_THREAD_lock_new();
  if (ret->lock == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    TSRL_free(ret);
    return nullptr;
  }
  auto fail = tsrl::scope_exit([&] { SSL_CTX_free(ret); });
  ret->libctx = libctx;
  if (propq != nullptr) {
    ret->propq = TSRL_strdup(propq);
    if (ret->propq == nullptr) return nullptr;
  }
  if (!ctx_setup(ret, meth)) return nullptr;
  fail.release();
  return ret;
}

SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { return SSL_CTX_new_ex(nullptr, nullptr, meth); }

int SSL_CTX_up_ref(SSL_CTX* ctx) { return tsrl::refcount_add(&ctx->references, 1) > 1 ? 1 : 0; }

void SSL_CTX_free(SSL_CTX* a) {
  if (a == nullptr) return;
  if (tsrl::refcount_add(&a->references, -1) > 0) return;

  X509_VERIFY_PARAM_free(a->param);
  TSRL_free(a->dane.mdevp);
  TSRL_free(a->dane.mdord);
  a->dane.mdevp = nullptr;
  a->dane.mdord = nullptr;
  a->dane.mdmax = 0;
  // The remove-session callback sees every cached session before the table goes.
  if (a->sessions != nullptr) SSL_CTX_flush_sessions_ex(a, 0);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_SSL_CTX, a, &a->ex_data);
  TESSREL_LH_free(a->sessions);
  X509_STORE_free(a->cert_store);
  TESSREL_sk_free(a->cipher_list);
  TESSREL_sk_free(a->cipher_list_by_id);
  TESSREL_sk_free(a->tls13_ciphersuites);
  free_names(a->ca_names);
  free_names(a->client_ca_names);
  TESSREL_sk_pop_free(a->extra_certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
  // The compression list belongs to the library.
  a->comp_methods = nullptr;
  TESSREL_sk_free(a->srtp_profiles);
  TSRL_free(a->ecpointformats);
  TSRL_free(a->supportedgroups);
  TSRL_free(a->supported_groups_default);
  TSRL_free(a->alpn);
  if (a->secure != nullptr)
    CRYPTO_secure_clear_free(a->secure, sizeof(*a->secure), __FILE__, __LINE__);
  free_handshake_digest(a->md5);
  free_handshake_digest(a->sha1);
  TSRL_free(a->client_cert_type);
  TSRL_free(a->server_cert_type);
  CRYPTO_THREAD_lock_free(a->lock);
  TSRL_free(a->propq);
  TSRL_clear_free(a, sizeof(*a));
}

TESSREL_LHASH* SSL_CTX_sessions(SSL_CTX* ctx) { return ctx->sessions; }

const SSL_METHOD* SSL_CTX_get_ssl_method(const SSL_CTX* ctx) { return ctx->method; }

}  // extern "C"
