// Connections made from others: duplicates, a shared session and id context, a move to
// another context, and a change of protocol method.
#include <cstring>

#include "internal/bridge.h"
#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace {

// The session id context of a connection, refused when longer than its field.
bool set_sid_ctx(SSL_CONNECTION* s, const unsigned char* sid_ctx, size_t len) {
  if (len > sizeof(s->sid_ctx))
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  // The length has passed the check, so it fits the field: a 32-byte field takes 32 bytes and
  // refuses 33.
  s->sid_ctx_length = len;
  // An empty id context may come with a null pointer, so no copy is made; the zero length alone
  // marks it empty.
  if (len != 0) memcpy(s->sid_ctx, sid_ctx, len);
  return true;
}

// Gives the connection a role for its next handshake: the method's server or client entry.
void set_role(SSL_CONNECTION* s, bool server) {
  s->server = server ? 1 : 0;
  // Close state of an earlier handshake is dropped and the state machine starts over. A caller
  // that wants to keep the shutdown flags must set them after this call.
  s->shutdown = 0;
  tsrl_statem_clear(s);
  const SSL_METHOD* m = s->ssl.method;
  s->handshake_func = server ? m->ssl_accept : m->ssl_connect;
}

// Copies the names themselves, so both connections can free their lists independently. A null
// source leaves the target list as it was.
bool dup_name_stack(TESSREL_STACK** to, const TESSREL_STACK* from) {
  if (from == nullptr) return true;
  TESSREL_STACK* copy = TESSREL_sk_deep_copy(
      from, [](const void* p) -> void* { return X509_NAME_dup(static_cast<const X509_NAME*>(p)); },
      [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  if (copy == nullptr) return false;
  // The old list is released once the copy exists, so a failed copy leaves the target usable.
  TESSREL_sk_pop_free(*to, [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  *to = copy;
  return true;
}

// Copies the stack but not its entries, which suits cipher lists because their entries are not
// owned.
bool dup_stack(TESSREL_STACK** to, const TESSREL_STACK* from) {
  if (from == nullptr) return true;
  TESSREL_STACK* copy = TESSREL_sk_dup(from);
  if (copy == nullptr) return false;
  TESSREL_sk_free(*to);
  *to = copy;
  return true;
}

// The duplicate takes the source's TLSA records, each checked and filed again.
bool dup_dane(SSL_CONNECTION* ret, const SSL_CONNECTION* s) {
  const SSL_DANE* from = &s->dane;
  // With DANE off on the source there is nothing to carry over, and that counts as success.
  if (!tsrl_dane_enabled(from)) return true;
  SSL_DANE* to = &ret->dane;
  // Any match belongs to a handshake of its own, so the duplicate starts without one.
  X509_free(to->mcert);
  to->mcert = nullptr;
  to->mtlsa = nullptr;
  to->mdpth = -1;
  to->pdpth = -1;
  to->flags = from->flags;
  // The DANE settings come from the duplicate's own context, to which it holds a reference.
  to->dctx = &ret->ssl.ctx->dane;
  const int num = TESSREL_sk_num(from->trecs);
  // Room for all records is reserved up front.
  if (to->trecs == nullptr) to->trecs = TESSREL_sk_new_reserve(nullptr, num);
  if (to->trecs == nullptr || !TESSREL_sk_reserve(to->trecs, num))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < num; ++i) {
    const auto* t = static_cast<const danetls_record*>(TESSREL_sk_value(from->trecs, i));
    // Zero and negative results both stop the copy, so a duplicate does not end up with fewer
    // records than its source.
    if (dane_tlsa_add(ret->ssl.ctx, to, t->usage, t->selector, t->mtype, t->data, t->dlen) <= 0)
      return false;
  }
  return true;
}

// The steps of a duplicate after the new connection exists.
bool dup_setup(SSL_CONNECTION* ret, const SSL_CONNECTION* s) {
  SSL* ret_ssl = tsrl_ssl_of(ret);
  const SSL* src = &s->ssl;
  if (s->session != nullptr) {
    // With a session present, this call brings over session, method, certificate set and id
    // context together, and the certificate set is shared. Without one, the branch below copies
    // method, certificates and id context separately, and the certificate set is a duplicate.
    if (!SSL_copy_session_id(ret_ssl, src)) return false;
  } else {
    if (!SSL_set_ssl_method(ret_ssl, src->method)) return false;
    if (s->cert != nullptr) {
      cert_st* copy = ssl_cert_dup(s->cert);
      if (copy == nullptr) return false;
      // The set that SSL_new gave the duplicate is released only after its replacement exists.
      ssl_cert_free(ret->cert);
      ret->cert = copy;
    }
    if (!set_sid_ctx(ret, s->sid_ctx, s->sid_ctx_length)) return false;
  }
  if (!dup_dane(ret, s)) return false;

  ret->version = s->version;
  ret->options = s->options;
  ret->min_proto_version = s->min_proto_version;
  ret->max_proto_version = s->max_proto_version;
  ret->mode = s->mode;
  ret->max_cert_list = s->max_cert_list;
  ret->rlayer.read_ahead = s->rlayer.read_ahead;
  ret->msg_callback = s->msg_callback;
  ret->msg_callback_arg = s->msg_callback_arg;
  ret->verify_mode = s->verify_mode;
  if (s->verify_callback != nullptr) ret->verify_callback = s->verify_callback;
  X509_VERIFY_PARAM_set_depth(ret->param, X509_VERIFY_PARAM_get_depth(s->param));
  ret->generate_session_id = s->generate_session_id;
  ret->info_callback = s->info_callback;

  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_SSL, &ret_ssl->ex_data, &src->ex_data)) return false;

  ret->server = s->server;
  // A role is set only if the source has one. Otherwise the handshake entry stays unset and the
  // application still has to choose.
  if (s->handshake_func != nullptr) set_role(ret, s->server != 0);
  // Must follow set_role, which resets the shutdown flags to 0.
  ret->shutdown = s->shutdown;
  ret->hit = s->hit;
  ret->default_passwd_callback = s->default_passwd_callback;
  ret->default_passwd_callback_userdata = s->default_passwd_callback_userdata;
  X509_VERIFY_PARAM_inherit(ret->param, s->param);

  // Stops at the first failed copy. SSL_dup then frees the half-built duplicate, including the
  // lists already copied.
  return dup_stack(&ret->cipher_list, s->cipher_list) &&
         dup_stack(&ret->cipher_list_by_id, s->cipher_list_by_id) &&
         dup_name_stack(&ret->ca_names, s->ca_names) &&
         dup_name_stack(&ret->client_ca_names, s->client_ca_names);
}

}  // namespace

extern "C" {

// Returns a new connection when the source has not started its handshake, and otherwise the same
// pointer with one more reference. In both cases the caller owes one SSL_free.
SSL* SSL_dup(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr) return nullptr;
  // A connection whose handshake has begun is shared, not copied.
  if (!tsrl_ssl_in_init(sc) || !tsrl_ssl_in_before(sc)) {
    if (!SSL_up_ref(s)) return nullptr;
    return s;
  }
  SSL* ret = SSL_new(s->ctx);
  if (ret == nullptr) return nullptr;
  SSL_CONNECTION* retsc = tsrl_ssl_connection_tls_only(ret);
  // Frees the duplicate on any early return; release below disarms it once the set-up has
  // succeeded.
  auto fail = tsrl::scope_exit([&] { SSL_free(ret); });
  if (retsc == nullptr || !dup_setup(retsc, sc)) return nullptr;
  fail.release();
  return ret;
}

int SSL_copy_session_id(SSL* t, const SSL* f) {
  SSL_CONNECTION* to = tsrl_ssl_connection_tls_only(t);
  const SSL_CONNECTION* from = tsrl_ssl_connection_tls_only(f);
  if (to == nullptr || from == nullptr) return 0;
  if (!SSL_set_session(t, from->session)) return 0;
  if (t->method != f->method) {
    // The old method tears down its own state before the switch, and the new method then builds
    // its state through its init hook.
    if (t->method->ssl_deinit != nullptr) tsrl::bridge::call(t->method->ssl_deinit, t);
    t->method = f->method;
    if (t->method->ssl_init != nullptr && !tsrl::bridge::call(t->method->ssl_init, t)) return 0;
  }
  // Both connections share one certificate set.
  if (from->cert != nullptr) tsrl::refcount_add(&from->cert->references, 1);
  // The count was raised first, so if both connections already share this set, dropping the old
  // reference cannot free it: 2 becomes 3, then 2 again.
  ssl_cert_free(to->cert);
  to->cert = from->cert;
  return set_sid_ctx(to, from->sid_ctx, from->sid_ctx_length) ? 1 : 0;
}

// Moves the connection to another context and returns the context now in use, or null on failure.
// The returned pointer carries no extra reference for the caller.
SSL_CTX* SSL_set_SSL_CTX(SSL* ssl, SSL_CTX* ctx) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr) return nullptr;
  // Already there: certificates and reference counts stay untouched.
  if (ssl->ctx == ctx) return ssl->ctx;
  // A null context means going back to the one the connection was created from, which session_ctx
  // still holds.
  if (ctx == nullptr) ctx = sc->session_ctx;
  cert_st* cert = nullptr;
  if (ctx->cert != nullptr) {
    cert = ssl_cert_dup(ctx->cert);
    if (cert == nullptr) return nullptr;
  }
  ssl_cert_free(sc->cert);
  sc->cert = cert;
  if (ctx->sid_ctx_length > sizeof(sc->sid_ctx)) return nullptr;
  // An id context the connection took from its old context follows the move; one set on the
  // connection itself stays.
  if (ssl->ctx != nullptr && sc->sid_ctx_length == ssl->ctx->sid_ctx_length &&
      memcmp(sc->sid_ctx, ssl->ctx->sid_ctx, sc->sid_ctx_length) == 0) {
    // Two empty id contexts also compare equal, so a connection that had none takes the new
    // context's.
    sc->sid_ctx_length = ctx->sid_ctx_length;
    memcpy(sc->sid_ctx, ctx->sid_ctx, sizeof(sc->sid_ctx));
  }
  // The new context is referenced before the old one is let go.
  if (!SSL_CTX_up_ref(ctx)) return nullptr;
  SSL_CTX_free(ssl->ctx);
  ssl->ctx = ctx;
  return ctx;
}

int SSL_set_ssl_method(SSL* s, const SSL_METHOD* meth) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // A QUIC connection keeps its method; a TLS connection cannot become one.
  if (tsrl_ssl_is_quic_object(s)) return s->method == meth ? 1 : 0;
  if (tsrl_quic_method_is_quic(meth)) return 0;
  const SSL_METHOD* old = s->method;
  if (old == meth) return 1;
  // Saved before the switch, because it is compared with the old method's entries afterwards to
  // find out which role was set.
  int (*hf)(SSL*) = sc->handshake_func;
  int ret = 1;
  if (old->version == meth->version) {
    // Methods of the same version differ here only in the pointer; the protocol state is kept and
    // no hooks run.
    s->method = meth;
  } else {
    // Another version needs its own state: the old method's teardown runs while it is still
    // installed, then the new one is installed and initialised.
    if (old->ssl_deinit != nullptr) tsrl::bridge::call(old->ssl_deinit, s);
    s->method = meth;
    if (meth->ssl_init != nullptr) ret = tsrl::bridge::call(meth->ssl_init, s);
  }
  // A role already set keeps its entry, now the new method's.
  if (hf != nullptr && hf == old->ssl_connect)
    sc->handshake_func = meth->ssl_connect;
  else if (hf != nullptr && hf == old->ssl_accept)
    sc->handshake_func = meth->ssl_accept;
  // Zero when the new method's init hook failed; the new method stays installed in that case.
  return ret;
}

}  // extern "C"
