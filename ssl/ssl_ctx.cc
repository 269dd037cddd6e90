// TLS contexts: construction with their defaults in a library context, reference counting and
// destruction.
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_conf.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/ct.h"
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

void free_names(TESSREL_STACK* names) {
  // Frees the names together with the stack that holds them; TESSREL_sk_free would drop only the
  // stack.
  TESSREL_sk_pop_free(names, [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
}

// The steps of construction after the block and its lock exist; false when one fails, with
// its error recorded.
bool ctx_setup(SSL_CTX* ret, const SSL_METHOD* meth) {
  // Verification contexts find their connection under this index.
  if (SSL_get_verify_ex_index() < 0) return false;
  ret->mode = SSL_MODE_AUTO_RETRY;
  ret->session_cache_size = kDefaultSessionCacheSize;
  ret->max_proto_version = 0;
  ret->session_cache_mode = SSL_SESS_CACHE_SERVER;
  ret->method = meth;
  ret->min_proto_version = 0;
  // The method decides the session lifetime, so meth must be non-null here; SSL_CTX_new_ex has
  // checked that.
  ret->session_timeout = tsrl::bridge::call(meth->get_timeout);
  ret->max_cert_list = kDefaultMaxCertList;
  ret->verify_mode = 0;

  // From here on a failing step just returns: the caller's guard runs SSL_CTX_free on the
  // half-built context and releases what the earlier steps stored.
  ret->sessions = TESSREL_LH_new(ssl_session_hash, ssl_session_cmp);
  if (ret->sessions == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);

  ret->cert_store = X509_STORE_new();
  if (ret->cert_store == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_X509_LIB);

  ret->ctlog_store = CTLOG_STORE_new_ex(ret->libctx, ret->propq);
  if (ret->ctlog_store == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CT_LIB);

  if (!ssl_load_ciphers(ret)) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  if (!ssl_ctx_load_groups(ret) || !ssl_ctx_load_sigalgs(ret) || !ssl_ctx_setup_sigalgs(ret))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  if (!SSL_CTX_set_ciphersuites(ret, TSRL_default_ciphersuites()))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  // The slots are the built-in ones plus one per entry of the signature-algorithm list, so this
  // has to follow the sigalg steps: in the zeroed block sigalg_list_len would still be 0.
  ret->cert = ssl_cert_new(kSslPkeyBuiltinSlots + ret->sigalg_list_len);
  if (ret->cert == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  // Takes the TLS 1.3 suites and the cert block made just above, so both have to exist. An empty
  // list counts as a failure too, since a context without a suite could not negotiate.
  if (ssl_create_cipher_list(ret, ret->tls13_ciphersuites, &ret->cipher_list,
                             &ret->cipher_list_by_id, TSRL_default_cipher_list(),
                             ret->cert) == nullptr ||
      TESSREL_sk_num(ret->cipher_list) <= 0)
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_LIBRARY_HAS_NO_CIPHERS);

  ret->param = X509_VERIFY_PARAM_new();
  if (ret->param == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_X509_LIB);

  // A handshake digest that cannot be had is no failure (the fetch drops its errors).
  ret->md5 = ssl_evp_md_fetch(ret->libctx, NID_md5, ret->propq);
  ret->sha1 = ssl_evp_md_fetch(ret->libctx, NID_sha1, ret->propq);
  // Nor is a key-schedule KDF: a connection that needs one fetches it and fails there.
  ERR_set_mark();
  ret->tls1_prf_kdf = EVP_KDF_fetch(ret->libctx, "TLS1-PRF", ret->propq);
  ret->tls13_kdf = EVP_KDF_fetch(ret->libctx, "TLS13-KDF", ret->propq);
  // Drops the errors of both fetches above, so a missing KDF leaves nothing in the queue for the
  // caller to misread.
  ERR_pop_to_mark();

  ret->ca_names = TESSREL_sk_new_null();
  if (ret->ca_names == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  ret->client_ca_names = TESSREL_sk_new_null();
  if (ret->client_ca_names == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_SSL_CTX, ret, &ret->ex_data))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);

  // Made before the random keys below, two of which are written into it. Those are the secret
  // ticket keys, hence the secure heap; the ticket key name, which is sent in the clear with a
  // ticket, stays in the context itself.
  ret->secure = static_cast<ssl_ctx_ext_secure*>(
      CRYPTO_secure_zalloc(sizeof(ssl_ctx_ext_secure), __FILE__, __LINE__));
  if (ret->secure == nullptr) return false;

  // Record compression is a TLS matter: the library's list, which it keeps.
  if (!tsrl_ssl_method_is_dtls(meth)) ret->comp_methods = SSL_COMP_get_compression_methods();

  if (!SSL_CTX_SRP_CTX_init(ret)) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);

  // Both start at 16384, which keeps the split size no larger than the record size, the rule the
  // connection's controls keep later.
  ret->split_send_fragment = kDefaultMaxSendFragment;
  ret->max_send_fragment = kDefaultMaxSendFragment;

  // Without ticket keys the context works, but issues no tickets.
  if (RAND_bytes_ex(ret->libctx, ret->tick_key_name, sizeof(ret->tick_key_name), 0) <= 0 ||
      RAND_priv_bytes_ex(ret->libctx, ret->secure->tick_hmac_key,
                         sizeof(ret->secure->tick_hmac_key), 0) <= 0 ||
      RAND_priv_bytes_ex(ret->libctx, ret->secure->tick_aes_key, sizeof(ret->secure->tick_aes_key),
                         0) <= 0)
    ret->options |= SSL_OP_NO_TICKET;

  // Unlike the ticket keys, this key has no option that switches its use off here, so missing
  // random bytes fail the whole construction.
  if (RAND_priv_bytes_ex(ret->libctx, ret->cookie_hmac_key, sizeof(ret->cookie_hmac_key), 0) <= 0)
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_RAND_LIB);

  ret->status_type = kStatusTypeNone;
  ret->max_early_data = 0;
  // OR-ed in rather than assigned, because SSL_OP_NO_TICKET may have been set above when the
  // ticket keys failed.
  ret->options |= SSL_OP_NO_COMPRESSION | SSL_OP_ENABLE_MIDDLEBOX_COMPAT;
  ret->recv_max_early_data = kDefaultRecvMaxEarlyData;
  ret->num_tickets = kDefaultNumTickets;
  // Runs last, on a context that already has its defaults, so the steps above cannot overwrite
  // what the system configuration sets.
  if (!ssl_ctx_system_config(ret))
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_ERROR_IN_SYSTEM_DEFAULT_CONFIG);
  return true;
}

}  // namespace

extern "C" {

// Builds in two stages: the block, its count and its lock by hand, then the rest under a guard
// that frees the context on failure. The new context has one reference, which belongs to the
// caller.
SSL_CTX* SSL_CTX_new_ex(TSRL_LIB_CTX* libctx, const char* propq, const SSL_METHOD* meth) {
  if (meth == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, SSL_R_NULL_SSL_METHOD_PASSED);
  if (!TESSREL_init_ssl(TESSREL_INIT_LOAD_SSL_STRINGS, nullptr)) return nullptr;

  auto* ret = static_cast<SSL_CTX*>(TSRL_zalloc(sizeof(SSL_CTX)));
  if (ret == nullptr) return nullptr;
  ret->references = 1;
  ret->lock = CRYPTO_THREAD_lock_new();
  // Without a lock the block is freed by hand: it owns nothing else yet, and the guard that calls
  // SSL_CTX_free is set only afterwards.
  if (ret->lock == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    TSRL_free(ret);
    return nullptr;
  }
  auto fail = tsrl::scope_exit([&] { SSL_CTX_free(ret); });
  ret->libctx = libctx;
  if (propq != nullptr) {
    // A copy, so the caller may release its own string; SSL_CTX_free frees this one. libctx is
    // only borrowed and is not freed there.
    ret->propq = TSRL_strdup(propq);
    if (ret->propq == nullptr) return nullptr;
  }
  if (!ctx_setup(ret, meth)) return nullptr;
  // Without the release the guard would free the context on return and hand the caller a dangling
  // pointer.
  fail.release();
  return ret;
}

SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { return SSL_CTX_new_ex(nullptr, nullptr, meth); }

// refcount_add gives the new count, so a live context ends at 2 or more; 1 would mean that the
// count had already reached 0.
int SSL_CTX_up_ref(SSL_CTX* ctx) { return tsrl::refcount_add(&ctx->references, 1) > 1 ? 1 : 0; }

void SSL_CTX_free(SSL_CTX* a) {
  if (a == nullptr) return;
  // Only the call that takes the count to 0 goes on. That may be the guard in SSL_CTX_new_ex, with
  // the later fields still null, so the release of a newly added field has to cope with null.
  if (tsrl::refcount_add(&a->references, -1) > 0) return;

  X509_VERIFY_PARAM_free(a->param);
  TSRL_free(a->dane.mdevp);
  TSRL_free(a->dane.mdord);
  a->dane.mdevp = nullptr;
  a->dane.mdord = nullptr;
  a->dane.mdmax = 0;
  // The remove-session callback sees every cached session before the table goes.
  if (a->sessions != nullptr) SSL_CTX_flush_sessions_ex(a, 0);
  // Comes after the flush, because a remove-session callback may still look up application data on
  // the context, and before the table is freed, so that a->sessions is still valid while the
  // ex_data callbacks run.
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_SSL_CTX, a, &a->ex_data);
  TESSREL_LH_free(a->sessions);
  X509_STORE_free(a->cert_store);
  CTLOG_STORE_free(a->ctlog_store);
  // Only the stacks of these three lists go; the ciphers in them are not freed here.
  TESSREL_sk_free(a->cipher_list);
  TESSREL_sk_free(a->cipher_list_by_id);
  TESSREL_sk_free(a->tls13_ciphersuites);
  ssl_cert_free(a->cert);
  free_names(a->ca_names);
  free_names(a->client_ca_names);
  TESSREL_sk_pop_free(a->extra_certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
  // The compression list belongs to the library.
  a->comp_methods = nullptr;
  TESSREL_sk_free(a->srtp_profiles);
  TSRL_free(a->ecpointformats);
  TSRL_free(a->supportedgroups);
  TSRL_free(a->supported_groups_default);
  ssl_ctx_free_groups(a);
  ssl_ctx_free_sigalgs(a);
  TSRL_free(a->alpn);
  if (a->client_cert_engine != nullptr) tls_engine_finish(a->client_cert_engine);
  (void)SSL_CTX_SRP_CTX_free(a);
  // Wiped before release, as it holds the ticket keys. It is null when setup stopped before making
  // it.
  if (a->secure != nullptr)
    CRYPTO_secure_clear_free(a->secure, sizeof(*a->secure), __FILE__, __LINE__);
  ssl_evp_md_free(a->md5);
  ssl_evp_md_free(a->sha1);
  EVP_KDF_free(a->tls1_prf_kdf);
  EVP_KDF_free(a->tls13_kdf);
  for (const EVP_CIPHER* c : a->ssl_cipher_methods) ssl_evp_cipher_free(c);
  for (const EVP_MD* md : a->ssl_digest_methods) ssl_evp_md_free(md);
  TSRL_free(a->client_cert_type);
  TSRL_free(a->server_cert_type);
  CRYPTO_THREAD_lock_free(a->lock);
  TSRL_free(a->propq);
  // The block itself is wiped as well, since the cookie key is stored inside it.
  TSRL_clear_free(a, sizeof(*a));
}

// The context keeps the table, so the pointer is good only while the context lives.
TESSREL_LHASH* SSL_CTX_sessions(SSL_CTX* ctx) { return ctx->sessions; }

const SSL_METHOD* SSL_CTX_get_ssl_method(const SSL_CTX* ctx) { return ctx->method; }

}  // extern "C"
