// Verification of the peer's certificate chain or raw public key against the verify store, and
// the application-data index under which verification contexts carry their connection.
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "internal/same_function.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

// Verifies what the peer presented, a certificate chain or a bare public key, and records the
// outcome on the connection. Both entry points go through ssl_verify_internal, which sets up a
// verification context from the connection's settings, runs the application's callback or
// X509_verify_cert, and then stores the error code, verified chain and peer name. The context
// carries its connection under an application-data index, registered once per process on first use
// and kept in this record.
struct VerifyIndex {
  CRYPTO_ONCE once;
  int32_t idx;
  int32_t ok;
};
TSRL_OPENER_STATIC(VerifyIndex, g_verify_index, VerifyIndex{CRYPTO_ONCE_STATIC_INIT, -1, 0});

void register_verify_index() {
  g_verify_index->idx = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE_CTX, 0,
                                                const_cast<char*>("SSL for verify callback"),
                                                nullptr, nullptr, nullptr);
  // The outcome is remembered because the once-guard will not run this again; later calls read ok
  // to learn whether registration worked.
  g_verify_index->ok = g_verify_index->idx >= 0 ? 1 : 0;
}

}  // namespace

int SSL_get_verify_ex_index() {
  if (!CRYPTO_THREAD_run_once(&g_verify_index->once, register_verify_index)) return -1;
  return g_verify_index->ok != 0 ? g_verify_index->idx : -1;
}

int SSL_get_ex_data_X509_STORE_CTX_idx() TSRL_SAME_FUNCTION_AS(SSL_get_verify_ex_index);

int ssl_verify_internal(SSL_CONNECTION* s, TESSREL_STACK* sk, EVP_PKEY* rpk) {
  // Exactly one of a chain and a raw key.
  const bool have_chain = TESSREL_sk_num(sk) > 0;
  // Refuses both and neither: the two sides are equal when a chain comes with a key, and also when
  // an empty chain comes without one.
  if (have_chain == (rpk != nullptr)) return 0;
  SSL_CTX* sctx = s->ssl.ctx;
  X509_STORE* verify_store =
      s->cert->verify_store != nullptr ? s->cert->verify_store : sctx->cert_store;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(sctx->libctx, sctx->propq);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  auto free_ctx = tsrl::scope_exit([ctx] { X509_STORE_CTX_free(ctx); });

  if (have_chain) {
    // Element 0 is the peer's own certificate; the full stack is passed as untrusted material for
    // building the path.
    if (!X509_STORE_CTX_init(ctx, verify_store, static_cast<X509*>(TESSREL_sk_value(sk, 0)), sk))
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  } else if (!X509_STORE_CTX_init_rpk(ctx, verify_store, rpk)) {
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_auth_level(param, s->cert->sec_level);
  X509_STORE_CTX_set_flags(ctx, s->cert->cert_flags & kCertFlagSuiteBMask);
  const int idx = SSL_get_verify_ex_index();
  // Must be in place before verification runs, since callbacks receive only the X509_STORE_CTX and
  // find their connection through this index.
  if (idx < 0 || !X509_STORE_CTX_set_ex_data(ctx, idx, &s->ssl)) return 0;
  if (tsrl_dane_enabled(&s->dane)) X509_STORE_CTX_set0_dane(ctx, &s->dane);

  // A server verifies a client, and the other way round.
  (void)X509_STORE_CTX_set_default(ctx, s->server != 0 ? "ssl_client" : "ssl_server");
  (void)X509_VERIFY_PARAM_set1(param, s->param);
  if (s->verify_callback != nullptr) X509_STORE_CTX_set_verify_cb(ctx, s->verify_callback);

  int i;
  if (sctx->app_verify_callback != nullptr) {
    // The application's callback replaces the built-in verification altogether, and its result is
    // returned unchanged, even a negative one.
    i = tsrl::bridge::call(sctx->app_verify_callback, ctx, sctx->app_verify_arg);
  } else {
    i = X509_verify_cert(ctx);
    // Internal errors are folded into plain failure, so this path never gives a negative result.
    if (i < 0) i = 0;
  }
  s->verify_result = X509_STORE_CTX_get_error(ctx);

  // The chain of an earlier verification is dropped whatever the new result, so it cannot be
  // mistaken for this one's.
  TESSREL_sk_pop_free(s->verified_chain, [](void* p) { X509_free(static_cast<X509*>(p)); });
  s->verified_chain = nullptr;
  // With a raw key sk is null and verified_chain stays null. A chain may be stored after a failed
  // verification too, so read it together with verify_result.
  if (sk != nullptr && X509_STORE_CTX_get0_chain(ctx) != nullptr) {
    s->verified_chain = X509_STORE_CTX_get1_chain(ctx);
    if (s->verified_chain == nullptr) {
      ERR_raise(ERR_LIB_SSL, ERR_R_X509_LIB);
      i = 0;
    }
  }
  // The matched peer name lives in the context's parameters, which are freed on return, so it is
  // moved to the connection's.
  X509_VERIFY_PARAM_move_peername(s->param, param);
  return i;
}

int ssl_verify_cert_chain(SSL_CONNECTION* s, TESSREL_STACK* sk) {
  return ssl_verify_internal(s, sk, nullptr);
}

int ssl_verify_raw_key(SSL_CONNECTION* s, EVP_PKEY* rpk) {
  return ssl_verify_internal(s, nullptr, rpk);
}
