// TLS and DTLS connections: the common header, creation from a context with the defaults it
// hands down, the reset before each handshake, reference counting and destruction.
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/async.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"

namespace {

// A copy of a context's byte list, or none when it has none; false when memory is short.
template <typename T>
bool copy_list(T** to, size_t* to_len, const T* from, size_t from_len) {
  // A null source leaves the target pointer and length as they were, which is null and 0 in a
  // freshly zeroed connection.
  if (from == nullptr) return true;
  *to = static_cast<T*>(TSRL_memdup(from, from_len * sizeof(T)));
  // The length is stored after the copy succeeds, so a failure cannot leave a length without its
  // list. It counts elements, not bytes: three two-byte entries copy 6 bytes and give a length of
  // 3.
  if (*to == nullptr) return false;
  *to_len = from_len;
  return true;
}

void free_names(TESSREL_STACK* names) {
  TESSREL_sk_pop_free(names, [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
}

// A record owns its data and its key, and both go before the record itself.
void free_tlsa_record(void* p) {
  auto* t = static_cast<danetls_record*>(p);
  TSRL_free(t->data);
  EVP_PKEY_free(t->spki);
  TSRL_free(t);
}

// Lets go of the TLSA records, the offered certificates and the match.
void dane_final(SSL_DANE* dane) {
  TESSREL_sk_pop_free(dane->trecs, free_tlsa_record);
  dane->trecs = nullptr;
  TESSREL_sk_pop_free(dane->certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
  dane->certs = nullptr;
  X509_free(dane->mcert);
  dane->mcert = nullptr;
  // The matched record is a borrowed pointer, so it is cleared and not freed. The matched
  // certificate above is a reference of its own and is released.
  dane->mtlsa = nullptr;
  // A depth of -1 means that nothing has matched; 0 would be a real chain position.
  dane->mdpth = -1;
  dane->pdpth = -1;
}

// The steps of creation after the header exists; false when one fails (the error, if any,
// recorded).
bool connection_setup(SSL_CONNECTION* s, SSL_CTX* ctx, const SSL_METHOD* method) {
  // Every return of false leads the caller to SSL_free, so a field that has not been filled yet
  // must still hold the zero it was allocated with.
  SSL* ssl = tsrl_ssl_of(s);
  rlayer_init(&s->rlayer, s);
  s->options = ctx->options;
  s->dane.flags = ctx->dane.flags;
  // The context's version bounds are taken over when the connection's method has the same version
  // as the context's. With another method version they stay zero.
  if (method->version == ctx->method->version) {
    s->min_proto_version = ctx->min_proto_version;
    s->max_proto_version = ctx->max_proto_version;
  }
  s->mode = ctx->mode;
  s->max_cert_list = ctx->max_cert_list;
  s->max_early_data = ctx->max_early_data;
  s->recv_max_early_data = ctx->recv_max_early_data;
  s->num_tickets = ctx->num_tickets;
  s->pha_enabled = ctx->pha_enabled;

  if (ctx->tls13_ciphersuites != nullptr) {
    // The connection gets its own stack, since tsrl_ssl_connection_free frees it without regard to
    // the context.
    s->tls13_ciphersuites = TESSREL_sk_dup(ctx->tls13_ciphersuites);
    if (s->tls13_ciphersuites == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  }

  if (ctx->cert != nullptr) {
    // Working on a duplicate keeps certificate changes made on this connection away from the
    // context and its other connections.
    s->cert = ssl_cert_dup(ctx->cert);
    if (s->cert == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  }

  s->rlayer.read_ahead = ctx->read_ahead;
  s->msg_callback_arg = ctx->msg_callback_arg;
  s->verify_mode = ctx->verify_mode;
  s->rlayer.block_padding = ctx->block_padding;
  s->rlayer.hs_padding = ctx->hs_padding;
  s->rlayer.record_padding_cb = ctx->record_padding_cb;
  s->rlayer.record_padding_arg = ctx->record_padding_arg;
  s->not_resumable_session_cb = ctx->not_resumable_session_cb;
  s->msg_callback = ctx->msg_callback;
  // A context cannot be given a longer id context through its setter; say so should one have it.
  if (ctx->sid_ctx_length > sizeof(s->sid_ctx))
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  s->sid_ctx_length = ctx->sid_ctx_length;
  // The whole fixed-size field is copied; sid_ctx_length tells how many of its bytes count. The
  // length check above keeps that number within the field.
  memcpy(s->sid_ctx, ctx->sid_ctx, sizeof(s->sid_ctx));
  s->verify_callback = ctx->default_verify_callback;
  s->generate_session_id = ctx->generate_session_id;

  // The connection has its own verification parameters, filled from the context's, so they can be
  // changed per connection. They must exist before the method's reset hook runs, because
  // tsrl_ssl_connection_reset clears the peer name in them.
  s->param = X509_VERIFY_PARAM_new();
  if (s->param == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  X509_VERIFY_PARAM_inherit(s->param, ctx->param);

  // The handshake connection of a QUIC connection closes through QUIC, not with alerts, and
  // QUIC has neither fragment-length requests nor early data of TLS records.
  const bool quic_ctx = tsrl_quic_method_is_quic(ctx->method);
  s->quiet_shutdown = quic_ctx ? 0 : ctx->quiet_shutdown;
  if (!quic_ctx) s->ext.max_fragment_len_mode = ctx->max_fragment_len_mode;

  s->max_send_fragment = ctx->max_send_fragment;
  s->split_send_fragment = ctx->split_send_fragment;
  s->max_pipelines = ctx->max_pipelines;
  s->rlayer.default_read_buf_len = ctx->default_read_buf_len;
  s->ext.debug_cb = nullptr;
  s->ext.debug_arg = nullptr;
  s->ext.ticket_expected = 0;
  s->ext.status_type = ctx->status_type;
  s->ext.status_expected = 0;
  s->ext.ocsp_ids = nullptr;
  s->ext.ocsp_exts = nullptr;
  s->ext.ocsp_resp = nullptr;
  s->ext.ocsp_resp_len = 0;

  // This is a second reference to the context, besides the one tsrl_ssl_init took for ssl->ctx.
  // SSL_set_SSL_CTX can replace ssl->ctx later while session_ctx stays, so the two are released
  // separately.
  if (!SSL_CTX_up_ref(ctx)) return false;
  // Stored once the reference is held: if taking it fails, session_ctx stays null and the teardown
  // does not drop a reference that was not taken.
  s->session_ctx = ctx;

  if (!copy_list(&s->ext.ecpointformats, &s->ext.ecpointformats_len, ctx->ecpointformats,
                 ctx->ecpointformats_len) ||
      !copy_list(&s->ext.supportedgroups, &s->ext.supportedgroups_len, ctx->supportedgroups,
                 ctx->supportedgroups_len))
    return false;
  s->ext.npn = nullptr;
  if (!copy_list(&s->ext.alpn, &s->ext.alpn_len, ctx->alpn, ctx->alpn_len)) return false;

  s->default_passwd_callback = ctx->default_passwd_callback;
  s->default_passwd_callback_userdata = ctx->default_passwd_callback_userdata;
  s->verified_chain = nullptr;
  s->verify_result = 0;  // verification OK
  s->key_update = -1;    // none scheduled
  if (!quic_ctx) {
    s->allow_early_data_cb = ctx->allow_early_data_cb;
    s->allow_early_data_cb_data = ctx->allow_early_data_cb_data;
  }

  // The init hook is optional, and a method without one skips this step. The reset hook below is
  // called unconditionally, so a method must provide it.
  if (method->ssl_init != nullptr && !tsrl::bridge::call(method->ssl_init, ssl))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);
  // A method that can accept starts out as a server, which includes methods able to play both
  // roles. Only a method whose accept entry is ssl_undefined_function starts as a client.
  s->server = method->ssl_accept == ssl_undefined_function ? 0 : 1;
  if (!tsrl::bridge::call(method->ssl_reset, ssl))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);

  s->psk_client_callback = ctx->psk_client_callback;
  s->psk_server_callback = ctx->psk_server_callback;
  s->psk_find_session_cb = ctx->psk_find_session_cb;
  s->psk_use_session_cb = ctx->psk_use_session_cb;
  s->async_cb = ctx->async_cb;
  s->async_cb_arg = ctx->async_cb_arg;
  s->job = nullptr;
  if (!copy_list(&s->client_cert_type, &s->client_cert_type_len, ctx->client_cert_type,
                 ctx->client_cert_type_len) ||
      !copy_list(&s->server_cert_type, &s->server_cert_type_len, ctx->server_cert_type,
                 ctx->server_cert_type_len))
    return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_SSL_LIB);

  // A context with CT on makes its connections ask for stapled responses.
  if (!SSL_set_ct_validation_callback(ssl, ctx->ct_validation_callback,
                                      ctx->ct_validation_callback_arg))
    return false;
  // One slot for each built-in key type plus one for each entry in the context's signature
  // algorithm list: with two listed, the array has kSslPkeyBuiltinSlots + 2 entries. It is
  // allocated zeroed, so no slot starts out with a flag set.
  s->ssl_pkey_num = kSslPkeyBuiltinSlots + ctx->sigalg_list_len;
  s->s3.valid_flags = static_cast<uint32_t*>(TSRL_zalloc(s->ssl_pkey_num * sizeof(uint32_t)));
  if (s->s3.valid_flags == nullptr) return false;
  return true;
}

}  // namespace

// Fills the header shared by the connection types: lock, reference count, extra data, method and
// context. On failure it returns 0 with nothing left to release, so the caller just frees the
// memory.
int tsrl_ssl_init(SSL* ssl, SSL_CTX* ctx, const SSL_METHOD* method, uint32_t type) {
  ssl->type = type;
  ssl->lock = CRYPTO_THREAD_lock_new();
  if (ssl->lock == nullptr) return 0;
  // This first reference belongs to whoever asked for the object and is given back with SSL_free.
  ssl->references = 1;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_SSL, ssl, &ssl->ex_data)) {
    CRYPTO_THREAD_lock_free(ssl->lock);
    // Cleared so that the failed header does not keep a pointer to the freed lock.
    ssl->lock = nullptr;
    return 0;
  }
  SSL_CTX_up_ref(ctx);
  // defltmeth remembers the starting method. The current one may change for a handshake, and
  // tsrl_ssl_connection_reset uses defltmeth to go back.
  ssl->defltmeth = ssl->method = method;
  ssl->ctx = ctx;
  return 1;
}

SSL* tsrl_ssl_connection_new_int(SSL_CTX* ctx, const SSL_METHOD* method) {
  // Zeroed memory matters here: the teardown releases many fields that setup may not have reached,
  // and relies on them being null.
  auto* s = static_cast<SSL_CONNECTION*>(TSRL_zalloc(sizeof(SSL_CONNECTION)));
  if (s == nullptr) return nullptr;
  SSL* ssl = tsrl_ssl_of(s);
  if (!tsrl_ssl_init(ssl, ctx, method, kSslTypeTls)) {
    // The header holds no context reference or lock at this point, so plain freeing is right and
    // SSL_free would release things that were not acquired.
    TSRL_free(s);
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_SSL_LIB);
  }
  if (!connection_setup(s, ctx, method)) {
    // The header is complete now, so SSL_free can undo everything: it drops the single reference,
    // runs the method's free hook and releases the context and the lock.
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

SSL* tsrl_ssl_connection_new(SSL_CTX* ctx) { return tsrl_ssl_connection_new_int(ctx, ctx->method); }

// Readies a connection for another handshake. Results of the last one are dropped, while
// configuration such as options, certificates and TLSA records stays. Returns 0 if the object is
// not a connection, a renegotiation is under way, or a method hook or the record layer reset
// fails.
int tsrl_ssl_connection_reset(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // A session judged bad is let go; otherwise it stays attached, so the next handshake can try to
  // resume it.
  if (ssl_clear_bad_session(sc)) {
    SSL_SESSION_free(sc->session);
    sc->session = nullptr;
  }
  SSL_SESSION_free(sc->psksession);
  sc->psksession = nullptr;
  TSRL_free(sc->psksession_id);
  sc->psksession_id = nullptr;
  sc->psksession_id_len = 0;
  SSL_SESSION_free(sc->retry_ticket);
  sc->retry_ticket = nullptr;
  sc->hello_retry_request = 0;
  sc->sent_tickets = 0;
  sc->error = 0;
  sc->hit = 0;
  sc->shutdown = 0;
  // A connection cannot be reset in the middle of a renegotiation. The sessions and counters above
  // have been cleared by the time this is refused.
  if (sc->renegotiate) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);

  tsrl_statem_clear(sc);
  sc->version = s->method->version;
  sc->client_version = sc->version;
  sc->rwstate = 1;  // nothing awaited

  BUF_MEM_free(sc->init_buf);
  sc->init_buf = nullptr;
  sc->first_packet = 0;
  // No key update is scheduled; -1 is the same idle value that creation sets.
  sc->key_update = -1;
  for (int& alg : sc->ext.compress_certificate_from_peer) alg = 0;
  sc->ext.compress_certificate_sent = 0;

  EVP_MD_CTX_free(sc->pha_dgst);
  sc->pha_dgst = nullptr;
  // Only the match is forgotten. The TLSA records themselves are configuration and serve the next
  // handshake too.
  sc->dane.mdpth = -1;
  sc->dane.pdpth = -1;
  X509_free(sc->dane.mcert);
  sc->dane.mcert = nullptr;
  sc->dane.mtlsa = nullptr;
  // A null source clears the peer name that the last verification stored.
  X509_VERIFY_PARAM_move_peername(sc->param, nullptr);
  TSRL_free(sc->shared_sigalgs);
  sc->shared_sigalgs = nullptr;
  sc->shared_sigalgslen = 0;
  ssl_ct_reset(sc);

  // A connection that changed method for the last handshake goes back to its own.
  if (s->method == s->defltmeth) {
    // With the method unchanged, its state is cleared in place, without a teardown and new set-up.
    if (s->method->ssl_clear != nullptr && !tsrl::bridge::call(s->method->ssl_clear, s)) return 0;
  } else {
    // The teardown must run while s->method is still the one that built the state. The default
    // method is put back after that, and its init hook builds fresh state.
    if (s->method->ssl_deinit != nullptr) tsrl::bridge::call(s->method->ssl_deinit, s);
    s->method = s->defltmeth;
    if (s->method->ssl_init != nullptr && !tsrl::bridge::call(s->method->ssl_init, s)) return 0;
  }
  return rlayer_reset(&sc->rlayer);
}

// Releases what the connection part owns. The extra data, ssl->ctx, the lock and the memory itself
// are left to SSL_free. Pointers that later teardown steps may look at again are set to null once
// freed, so they are not freed twice.
void tsrl_ssl_connection_free(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return;
  X509_VERIFY_PARAM_free(s->param);
  dane_final(&s->dane);
  (void)ssl_free_wbio_buffer(s);
  (void)rlayer_clear(&s->rlayer);
  BUF_MEM_free(s->init_buf);
  ssl_enc_release(s);
  // Cipher lists are freed as bare stacks, because the entries are not owned by the connection.
  // Lists of names, certificates and extensions below free their elements as well.
  TESSREL_sk_free(s->peer_ciphers);
  TESSREL_sk_free(s->cipher_list);
  TESSREL_sk_free(s->cipher_list_by_id);
  TESSREL_sk_free(s->tls13_ciphersuites);
  if (s->session != nullptr) {
    (void)ssl_clear_bad_session(s);
    // The bad-session check above needs the session still attached, so the reference is dropped
    // after it.
    SSL_SESSION_free(s->session);
  }
  SSL_SESSION_free(s->psksession);
  TSRL_free(s->psksession_id);
  SSL_SESSION_free(s->retry_ticket);
  TSRL_free(s->ext.session_ticket);
  s->ext.session_ticket = nullptr;  // the method's teardown runs later
  TSRL_free(s->ext.scts);
  SCT_LIST_free(s->scts);
  ssl_cert_free(s->cert);
  TSRL_free(s->s3.valid_flags);
  s->s3.valid_flags = nullptr;  // the protocol state's own free runs later
  free_names(s->s3.peer_ca_names);
  s->s3.peer_ca_names = nullptr;
  TSRL_free(s->s3.ctype);
  s->s3.ctype = nullptr;
  EVP_PKEY_free(s->s3.tmp_key);
  s->s3.tmp_key = nullptr;
  EVP_PKEY_free(s->s3.peer_tmp_key);
  s->s3.peer_tmp_key = nullptr;
  TSRL_free(s->s3.peer_sigalgs);
  s->s3.peer_sigalgs = nullptr;
  TSRL_free(s->s3.peer_cert_sigalgs);
  s->s3.peer_cert_sigalgs = nullptr;
  TSRL_free(s->shared_sigalgs);
  TSRL_free(s->ext.hostname);
  // Matches the reference taken in connection_setup; the one behind ssl->ctx is dropped in
  // SSL_free.
  SSL_CTX_free(s->session_ctx);
  TSRL_free(s->ext.ecpointformats);
  TSRL_free(s->ext.peer_ecpointformats);
  TSRL_free(s->ext.supportedgroups);
  TSRL_free(s->ext.peer_supportedgroups);
  TESSREL_sk_pop_free(s->ext.ocsp_exts,
                      [](void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); });
  TESSREL_sk_pop_free(s->ext.ocsp_ids,
                      [](void* p) { OCSP_RESPID_free(static_cast<OCSP_RESPID*>(p)); });
  TSRL_free(s->ext.ocsp_resp);
  TSRL_free(s->ext.alpn);
  TSRL_free(s->ext.tls13_cookie);
  // The handshake state's teardown (ssl3_free) may run after this: leave it nothing to free.
  TSRL_free(s->s3.alpn_selected);
  s->s3.alpn_selected = nullptr;
  TSRL_free(s->s3.alpn_proposed);
  s->s3.alpn_proposed = nullptr;
  TSRL_free(s->s3.ciphers_raw);
  s->s3.ciphers_raw = nullptr;
  (void)SSL_SRP_CTX_free(ssl);
  // Key material is wiped over its full length before the memory is returned, which is why the
  // length is passed along.
  TSRL_clear_free(s->s3.pms, s->s3.pmslen);
  s->s3.pms = nullptr;
  TSRL_clear_free(s->s3.psk, s->s3.psklen);
  s->s3.psk = nullptr;
  TSRL_free(s->pha_context);
  EVP_MD_CTX_free(s->pha_dgst);
  free_names(s->ca_names);
  free_names(s->client_ca_names);
  TSRL_free(s->client_cert_type);
  TSRL_free(s->server_cert_type);
  TESSREL_sk_pop_free(s->verified_chain, [](void* p) { X509_free(static_cast<X509*>(p)); });
  // The method's own teardown comes late and may free the same protocol state, which is why the s3
  // pointers above were nulled.
  if (ssl->method != nullptr && ssl->method->ssl_deinit != nullptr)
    tsrl::bridge::call(ssl->method->ssl_deinit, ssl);
  ASYNC_WAIT_CTX_free(s->waitctx);
  TSRL_free(s->ext.npn);
  TESSREL_sk_free(s->srtp_profiles);
  // A stream set for both sides holds a reference for each.
  BIO_free_all(s->wbio);
  s->wbio = nullptr;
  BIO_free_all(s->rbio);
  s->rbio = nullptr;
}

extern "C" {

// Creation goes through the context's method, so the kind of object that comes back depends on the
// method. Returns null with an error recorded when the context or its method is missing.
SSL* SSL_new(SSL_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, SSL_R_NULL_SSL_CTX);
  if (ctx->method == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION);
  return tsrl::bridge::call(ctx->method->ssl_new, ctx);
}

// The count after adding must exceed 1, as a live object already holds at least one reference:
// going from 1 to 2 succeeds.
int SSL_up_ref(SSL* s) { return tsrl::refcount_add(&s->references, 1) > 1 ? 1 : 0; }

void SSL_free(SSL* s) {
  if (s == nullptr) return;
  // Only the caller that brings the count to zero goes on; for the others the object is still in
  // use.
  if (tsrl::refcount_add(&s->references, -1) > 0) return;
  // Extra data goes first, while the object is still whole, because its free callbacks are handed
  // the object.
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_SSL, s, &s->ex_data);
  if (s->method != nullptr) tsrl::bridge::call(s->method->ssl_free, s);
  // The context outlives the method's free hook, which may still need it, and the header memory
  // goes last.
  SSL_CTX_free(s->ctx);
  CRYPTO_THREAD_lock_free(s->lock);
  TSRL_free(s);
}

int SSL_clear(SSL* s) {
  if (s->method == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_METHOD_SPECIFIED);
  return tsrl::bridge::call(s->method->ssl_reset, s);
}

const SSL_METHOD* SSL_get_ssl_method(const SSL* s) { return s->method; }

}  // extern "C"
