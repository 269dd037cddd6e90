// The extra chain of the current certificate slot: setting it, adding to it, and building it
// from the chain store with the security checks every chain certificate must pass.
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Maintains the chain that is sent along with the current slot's certificate, for a connection's
// set when s is given and for the context's otherwise. The set0 and add0 functions take over the
// caller's reference on success only, and the set1 and add1 functions wrap them with references of
// their own. ssl_build_cert_chain instead derives the chain by verifying the slot's certificate
// against a store. Whichever way a certificate arrives, it must pass chain_cert_allowed before it
// enters the slot.
void free_x509(void* p) { X509_free(static_cast<X509*>(p)); }

// A connection takes precedence over ctx, which is read only when s is null and must then be
// valid.
CERT_PKEY* current_slot(SSL_CONNECTION* s, SSL_CTX* ctx) {
  CERT* c = s != nullptr ? s->cert : ctx->cert;
  return c != nullptr ? c->key : nullptr;
}

// The CA check every certificate of this side's chain passes; its reason is recorded on failure.
bool chain_cert_allowed(SSL_CONNECTION* s, SSL_CTX* ctx, X509* x) {
  // The two zeros mean this side's own certificate, not a peer's, and a CA rather than an end
  // entity. Results other than 1 are reason codes, so r can be raised as it is.
  const int r = ssl_security_check_cert(s, ctx, x, 0, 0);
  if (r != 1) return TSRL_FAIL(false, ERR_LIB_SSL, r);
  return true;
}

}  // namespace

int ssl_cert_set0_chain(SSL_CONNECTION* s, SSL_CTX* ctx, TESSREL_STACK* chain) {
  CERT_PKEY* cpk = current_slot(s, ctx);
  if (cpk == nullptr) return 0;
  // The whole chain is checked before the slot is touched: on failure the old chain stays and the
  // caller still owns the new one.
  for (int i = 0; i < TESSREL_sk_num(chain); i++) {
    if (!chain_cert_allowed(s, ctx, static_cast<X509*>(TESSREL_sk_value(chain, i)))) return 0;
  }
  TESSREL_sk_pop_free(cpk->chain, free_x509);
  cpk->chain = chain;
  return 1;
}

int ssl_cert_set1_chain(SSL_CONNECTION* s, SSL_CTX* ctx, TESSREL_STACK* chain) {
  if (chain == nullptr) return ssl_cert_set0_chain(s, ctx, nullptr);
  TESSREL_STACK* dchain = X509_chain_up_ref(chain);
  if (dchain == nullptr) return 0;
  if (!ssl_cert_set0_chain(s, ctx, dchain)) {
    // The refused copy was not taken over, so it is released here; the caller's stack is
    // unaffected either way.
    TESSREL_sk_pop_free(dchain, free_x509);
    return 0;
  }
  return 1;
}

int ssl_cert_add0_chain_cert(SSL_CONNECTION* s, SSL_CTX* ctx, X509* x) {
  CERT_PKEY* cpk = current_slot(s, ctx);
  if (cpk == nullptr) return 0;
  if (!chain_cert_allowed(s, ctx, x)) return 0;
  if (cpk->chain == nullptr) {
    cpk->chain = TESSREL_sk_new_null();
    if (cpk->chain == nullptr) return 0;
  }
  // The push returns the new element count, or 0 on failure, which is reduced to 1 or 0. On 0 the
  // caller still owns x.
  return TESSREL_sk_push(cpk->chain, x) > 0 ? 1 : 0;
}

int ssl_cert_add1_chain_cert(SSL_CONNECTION* s, SSL_CTX* ctx, X509* x) {
  // Takes the reference that the slot will own; it is given back below if the certificate is
  // refused.
  if (!X509_up_ref(x)) return 0;
  if (!ssl_cert_add0_chain_cert(s, ctx, x)) {
    X509_free(x);
    return 0;
  }
  return 1;
}

// Returns 1 for a verified chain, 2 when verification failed but the caller chose to ignore that,
// and 0 on failure. The slot's chain is replaced only at the very end, so a return of 0 leaves it
// as it was.
int ssl_build_cert_chain(SSL_CONNECTION* s, SSL_CTX* ctx, int flags) {
  CERT* c = s != nullptr ? s->cert : ctx->cert;
  SSL_CTX* real_ctx = s != nullptr ? s->ssl.ctx : ctx;
  CERT_PKEY* cpk = c->key;
  if (cpk->x509 == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_CERTIFICATE_SET);

  X509_STORE* chain_store = nullptr;
  // Captures by reference because chain_store is assigned later. Only check mode creates a store;
  // in the other mode it is borrowed from the set or context and must not be freed.
  auto free_store = tsrl::scope_exit([&] {
    if ((flags & kSslBuildChainFlagCheck) != 0) X509_STORE_free(chain_store);
  });
  TESSREL_STACK* untrusted = nullptr;
  if ((flags & kSslBuildChainFlagCheck) != 0) {
    // Only the chain the slot already has, and the leaf, are trusted.
    chain_store = X509_STORE_new();
    if (chain_store == nullptr) return 0;
    for (int i = 0; i < TESSREL_sk_num(cpk->chain); i++) {
      if (!X509_STORE_add_cert(chain_store, static_cast<X509*>(TESSREL_sk_value(cpk->chain, i))))
        return 0;
    }
    if (!X509_STORE_add_cert(chain_store, cpk->x509)) return 0;
  } else {
    chain_store = c->chain_store != nullptr ? c->chain_store : real_ctx->cert_store;
    if ((flags & kSslBuildChainFlagUntrusted) != 0) untrusted = cpk->chain;
  }

  X509_STORE_CTX* xs_ctx = X509_STORE_CTX_new_ex(real_ctx->libctx, real_ctx->propq);
  if (xs_ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  // Declared after free_store and so run before it: the verification context goes first, then the
  // store it uses.
  auto free_xs = tsrl::scope_exit([&] { X509_STORE_CTX_free(xs_ctx); });
  if (!X509_STORE_CTX_init(xs_ctx, chain_store, cpk->x509, untrusted))
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_X509_LIB);
  // Only the Suite B bits are passed on as verify flags. Flags of 0x10001 give 0x10000, and the
  // strict bit stays behind.
  X509_STORE_CTX_set_flags(xs_ctx, c->cert_flags & kCertFlagSuiteBMask);

  int rv = 1;
  if (X509_verify_cert(xs_ctx) <= 0) {
    if ((flags & kSslBuildChainFlagIgnoreError) == 0) {
      const int err = X509_STORE_CTX_get_error(xs_ctx);
      return TSRL_FAIL_DATA(0, ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED, "Verify error:%s",
                            X509_verify_cert_error_string(err));
    }
    if ((flags & kSslBuildChainFlagClearError) != 0) ERR_clear_error();
    rv = 2;
  }

  TESSREL_STACK* chain = X509_STORE_CTX_get1_chain(xs_ctx);
  if (chain == nullptr) return 0;
  auto free_chain = tsrl::scope_exit([&] { TESSREL_sk_pop_free(chain, free_x509); });
  // The built chain starts with the leaf, which the slot already holds in x509, so it is taken off
  // and its reference dropped.
  X509_free(static_cast<X509*>(TESSREL_sk_shift(chain)));
  if ((flags & kSslBuildChainFlagNoRoot) != 0 && TESSREL_sk_num(chain) > 0) {
    X509* last = static_cast<X509*>(TESSREL_sk_value(chain, TESSREL_sk_num(chain) - 1));
    // Only a self-signed last element is removed. From intermediate and root the intermediate
    // remains; a partial chain that ends in an intermediate is kept whole.
    if ((X509_get_extension_flags(last) & EXFLAG_SS) != 0)
      X509_free(static_cast<X509*>(TESSREL_sk_pop(chain)));
  }
  for (int i = 0; i < TESSREL_sk_num(chain); i++) {
    if (!chain_cert_allowed(s, s != nullptr ? nullptr : ctx,
                            static_cast<X509*>(TESSREL_sk_value(chain, i))))
      return 0;
  }
  // From here the slot owns the chain, so the guard must let go first or it would free what the
  // slot points to.
  free_chain.release();
  TESSREL_sk_pop_free(cpk->chain, free_x509);
  cpk->chain = chain;
  return rv;
}
