// The QUIC handshake layer. Its record layers pass handshake bytes through unframed and
// unprotected: a write hands the message to the crypto stream, a read takes whatever crypto
// bytes are contiguous, a new layer yields its secret. The handshake step configures the TLS
// connection for QUIC on first use and then drives it.
#include "ssl/quic/quic_tls.h"

#include "internal/bridge.h"
#include "internal/mem.h"
#include "ssl/quic/quic_types.h"
#include "ssl/record/recordmethod.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "tessrel/ssl_ctrl.h"

// Runs a TLS 1.3 handshake in steps over the caller's callbacks. The tick sets the connection up
// on its first call, then repeats the TLS call until it stops waiting. The record layers the
// connection creates point back at the same QUIC_TLS and reach the channel through its args. A
// layer that fails sets inerror there; the tick checks it after the TLS call and raise_error saves
// code, text and error entries. A full or empty crypto stream shows up as retry flags on a BIO,
// which the tick reads as waiting.
struct QUIC_TLS {
  QUIC_TLS_ARGS args;
  // Borrowed: add_transport_params_cb hands this pointer to TLS without a copy, and
  // tsrl_quic_tls_free leaves it alone.
  const unsigned char* local_transport_params;
  size_t local_transport_params_len;
  // Owned. Made in tsrl_quic_tls_new, filled by raise_error, freed with the layer;
  // tsrl_quic_tls_get_error only lends it out.
  ERR_STATE* error_state;
  uint64_t error_code;
  // Points at a string literal from one of the RAISE_ERROR sites, so it is not freed.
  const char* error_msg;
  // The opener's count of refused allocations when the current step began.
  uint32_t step_refusals;
  unsigned int configured : 1;
  // Set by raise_error or directly by a failing record layer, and not cleared again. In the second
  // case error_code and error_msg are filled once the tick sees the flag after its TLS call.
  unsigned int inerror : 1;
  unsigned int complete : 1;
};

namespace {

constexpr int kTls13 = TLS1_3_VERSION;
constexpr int kMtCertificateRequest = 13;
// QUIC carries a TLS alert as the start of the crypto error range plus the alert number; with the
// base of 0x100 from RFC 9000, alert 120 becomes 0x178.
constexpr uint64_t kNoApplicationProtocol = kQuicErrCryptoErrBegin + 120;
constexpr uint32_t kSuiteAes128Gcm = 1;
constexpr uint32_t kSuiteAes256Gcm = 2;
constexpr uint32_t kSuiteChaCha20Poly1305 = 3;

// One direction at one protection level. Handed out as a TSRL_RECORD_LAYER, which this
// method alone looks inside.
struct QuicRl {
  QUIC_TLS* qtls;
  int level;
  // A reference of the layer's own. No handshake byte passes through it; it carries the retry
  // flags that tell the TLS connection which direction has to wait.
  BIO* dummybio;
  // Bytes of the current handshake message that the crypto stream has already taken. Nonzero while
  // a message is partly sent, and back to 0 when it is through.
  size_t written;
  // Kept for quic_retry_write_records. It copies the template, not the message: its buf still
  // points at the caller's bytes, which must stay in place until the retry is done.
  TSRL_RECORD_TEMPLATE templ;
  int alert;
  size_t recread;
  // The part of recread not yet released. A new read is refused until both counters are back at 0.
  size_t recunreleased;
  rlayer_msg_callback_fn msg_callback;
  void* cbarg;
};

QuicRl* of(TSRL_RECORD_LAYER* rl) { return reinterpret_cast<QuicRl*>(rl); }

// A fatal failure of a layer: the alert for the connection, the entry at the failing slot,
// and the whole handshake layer dead.
void mark_fatal(QuicRl* rl) {
  rl->alert = TSRL_AD_INTERNAL_ERROR;
  rl->qtls->inerror = 1;
}
// Only records the failure; the caller must still return its own failure value. It writes to rl,
// so in quic_new_record_layer it has to run before fail() frees the layer.
#define QRL_FATAL(rl, reason) (ERR_raise(ERR_LIB_SSL, (reason)), mark_fatal(rl))

void clear_retry(BIO* b) {
  if (b != nullptr) BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
}

// The old flags go first, so that a BIO last marked for writing does not report both directions
// once a read has to wait.
void set_retry(BIO* b, int which) {
  if (b == nullptr) return;
  clear_retry(b);
  BIO_set_flags(b, which | BIO_FLAGS_SHOULD_RETRY);
}

// The record header a TLS 1.3 record would have had, and its inner content type.
void trace_record(QuicRl* rl, int write_p, uint8_t type, unsigned version, size_t len) {
  if (rl->msg_callback == nullptr) return;
  // With keys in use the outer type is 23, as on a protected TLS 1.3 record. A len of 0x0123 fills
  // the last two bytes with 01 23.
  const unsigned char hdr[5] = {
      static_cast<unsigned char>(rl->level != RLAYER_LEVEL_NONE ? 23 : type),
      static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version),
      static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  tsrl::bridge::call(rl->msg_callback, write_p, kTls13, RLAYER_MSG_RECORD_HEADER,
                     static_cast<const void*>(hdr), sizeof hdr, rl->cbarg);
  if (rl->level != RLAYER_LEVEL_NONE) {
    const unsigned char inner = type;
    tsrl::bridge::call(rl->msg_callback, write_p, kTls13, RLAYER_MSG_INNER_CONTENT_TYPE,
                       static_cast<const void*>(&inner), size_t{1}, rl->cbarg);
  }
}

int quic_set1_bio(TSRL_RECORD_LAYER* rl, BIO* bio) {
  QuicRl* const q = of(rl);
  // The new reference is taken before the old one is dropped, so setting the BIO that is already
  // held cannot free it. A null bio just drops the old one.
  if (bio != nullptr && BIO_up_ref(bio) != 1) return 0;
  BIO_free(q->dummybio);
  q->dummybio = bio;
  return 1;
}

int quic_free(TSRL_RECORD_LAYER* rl) {
  if (rl == nullptr) return 1;
  BIO_free(of(rl)->dummybio);
  TSRL_free(of(rl));
  return 1;
}

// Maps the cipher by name to the number the secret callback gets. Any other cipher, such as
// AES-128-CCM, gives false, leaves *suite_id unwritten and makes the new layer fail.
bool suite_of(const EVP_CIPHER* ciph, uint32_t* suite_id) {
  if (ciph == nullptr) return false;
  if (EVP_CIPHER_is_a(ciph, "AES-128-GCM"))
    *suite_id = kSuiteAes128Gcm;
  else if (EVP_CIPHER_is_a(ciph, "AES-256-GCM"))
    *suite_id = kSuiteAes256Gcm;
  else if (EVP_CIPHER_is_a(ciph, "CHACHA20-POLY1305"))
    *suite_id = kSuiteChaCha20Poly1305;
  else
    return false;
  return true;
}

// The secret of a new layer goes to the channel; a layer of level none has none. Failures
// return 0, which the connection takes as fatal.
int quic_new_record_layer(TSRL_LIB_CTX*, const char*, int, int, int direction, int level, uint16_t,
                          unsigned char* secret, size_t secretlen, unsigned char*, size_t,
                          unsigned char*, size_t, unsigned char*, size_t, const EVP_CIPHER* ciph,
                          size_t, int, const EVP_MD*, COMP_METHOD*, const EVP_MD* kdfdigest, BIO*,
                          BIO* transport, BIO*, BIO_ADDR*, BIO_ADDR*, const TSRL_PARAM*,
                          const TSRL_PARAM*, const TSRL_DISPATCH* fns, void* cbarg, void* rlarg,
                          TSRL_RECORD_LAYER** retrl) {
  auto* qtls = static_cast<QUIC_TLS*>(rlarg);
  auto* rl = static_cast<QuicRl*>(TSRL_zalloc(sizeof(QuicRl)));
  // There is no layer yet to hold an alert, so QRL_FATAL cannot be used and the flag is set on the
  // QUIC_TLS itself.
  if (rl == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    qtls->inerror = 1;
    return 0;
  }
  rl->qtls = qtls;
  rl->level = level;
  rl->alert = TSRL_AD_NO_ALERT;
  rl->cbarg = cbarg;
  // Shared exit for failures after the allocation: drops the BIO reference with the memory and
  // nulls the caller's pointer, which may already hold the layer.
  const auto fail = [&]() {
    quic_free(reinterpret_cast<TSRL_RECORD_LAYER*>(rl));
    *retrl = nullptr;
    return 0;
  };
  if (!quic_set1_bio(reinterpret_cast<TSRL_RECORD_LAYER*>(rl), transport)) {
    QRL_FATAL(rl, ERR_R_INTERNAL_ERROR);
    return fail();
  }
  *retrl = reinterpret_cast<TSRL_RECORD_LAYER*>(rl);
  // The table ends at function_id 0. Only the message callback is picked out; without one
  // trace_record does nothing.
  for (const TSRL_DISPATCH* f = fns; f != nullptr && f->function_id != 0; ++f)
    if (f->function_id == RLAYER_FN_MSG_CALLBACK)
      rl->msg_callback = reinterpret_cast<rlayer_msg_callback_fn>(f->function);

  // No secret belongs to this level, so the cipher and the digest are not looked at.
  if (level == RLAYER_LEVEL_NONE) return RLAYER_RET_SUCCESS;

  uint32_t enc_level = 0;
  switch (level) {
    case RLAYER_LEVEL_EARLY:
      enc_level = kQuicEncLevel0Rtt;
      break;
    case RLAYER_LEVEL_HANDSHAKE:
      enc_level = kQuicEncLevelHandshake;
      break;
    case RLAYER_LEVEL_APPLICATION:
      enc_level = kQuicEncLevel1Rtt;
      break;
    default:
      QRL_FATAL(rl, ERR_R_INTERNAL_ERROR);
      return fail();
  }
  uint32_t suite_id = 0;
  if (!suite_of(ciph, &suite_id)) {
    QRL_FATAL(rl, SSL_R_UNKNOWN_CIPHER_TYPE);
    return fail();
  }
  EVP_MD* const md = const_cast<EVP_MD*>(kdfdigest);
  // The yield callback takes over one reference on success, so one is added to the borrowed digest
  // first. If the callback refuses, it is dropped again below.
  if (md == nullptr || EVP_MD_up_ref(md) != 1) {
    QRL_FATAL(rl, ERR_R_INTERNAL_ERROR);
    return fail();
  }
  // The callback counts send as 1 and receive as 0, independent of the values of the RLAYER_DIR
  // constants.
  const int qdir = direction == RLAYER_DIR_WRITE ? 1 : 0;
  if (tsrl::bridge::call(qtls->args.yield_secret_cb, enc_level, qdir, suite_id, md,
                         static_cast<const unsigned char*>(secret), secretlen,
                         qtls->args.yield_secret_cb_arg) != 1) {
    QRL_FATAL(rl, ERR_R_INTERNAL_ERROR);
    EVP_MD_free(md);
    return fail();
  }
  return RLAYER_RET_SUCCESS;
}

// Received bytes stay in the crypto stream until quic_read_record asks for them, so the layer has
// nothing of its own to report.
int quic_unprocessed_read_pending(TSRL_RECORD_LAYER*) { return 0; }
int quic_processed_read_pending(TSRL_RECORD_LAYER*) { return 0; }

// Application data never passes through the handshake layer.
size_t quic_app_data_pending(TSRL_RECORD_LAYER* rl) {
  QRL_FATAL(of(rl), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

// One message per write: quic_write_records treats any other count as fatal.
size_t quic_get_max_records(TSRL_RECORD_LAYER*, uint8_t, size_t, size_t, size_t*) { return 1; }

int quic_write_records(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates, size_t numtempl) {
  QuicRl* const q = of(rl);
  if (numtempl != 1) {
    QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  // A flag left from an earlier full stream would make a write that now succeeds look blocked.
  clear_retry(q->dummybio);
  const TSRL_RECORD_TEMPLATE& t = templates[0];
  trace_record(q, 1, t.type, t.version, t.buflen);
  const QUIC_TLS_ARGS& a = q->qtls->args;
  switch (t.type) {
    case kSslRtAlert:
      if (t.buflen != 2) {
        QRL_FATAL(q, SSL_R_BAD_VALUE);
        return RLAYER_RET_FATAL;
      }
      // The level byte does not matter: every alert ends a QUIC connection. An alert that
      // follows a refused allocation of this step is our own failure, whatever check the
      // missing memory made fail, and is reported as internal_error (RFC 8446 section 6.2)
      // rather than as one that blames the peer.
      if (tsrl::bridge::call(a.alert_cb, a.alert_cb_arg,
                             tsrl_mem_refusals() != q->qtls->step_refusals
                                 ? static_cast<unsigned char>(TSRL_AD_INTERNAL_ERROR)
                                 : t.buf[1]) != 1) {
        QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
        return RLAYER_RET_FATAL;
      }
      return RLAYER_RET_SUCCESS;
    case kSslRtHandshake: {
      // Resumes where the last call stopped. For a message of 1000 bytes of which 600 were taken,
      // written is 600 and the next call offers the 400 bytes from buf + 600; once those are
      // taken, written returns to 0.
      const size_t left = t.buflen - q->written;
      size_t consumed = 0;
      // A count above what was offered would move written past the end of the message, so it is
      // fatal just like a refused call.
      if (tsrl::bridge::call(a.crypto_send_cb, t.buf + q->written, left, &consumed,
                             a.crypto_send_cb_arg) != 1 ||
          consumed > left) {
        QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
        return RLAYER_RET_FATAL;
      }
      if (consumed == left) {
        q->written = 0;
        return RLAYER_RET_SUCCESS;
      }
      // The crypto stream is full: the connection calls again with the same message.
      q->written += consumed;
      q->templ = t;
      set_retry(q->dummybio, BIO_FLAGS_WRITE);
      return RLAYER_RET_RETRY;
    }
    default:
      QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
      return RLAYER_RET_FATAL;
  }
}

// The template passed is the layer's own templ, so another partial write stores it onto itself;
// the progress lives in written, not in the template.
int quic_retry_write_records(TSRL_RECORD_LAYER* rl) {
  return quic_write_records(rl, &of(rl)->templ, 1);
}

int quic_read_record(TSRL_RECORD_LAYER* rl, void** rechandle, int* rversion, uint8_t* type,
                     const unsigned char** data, size_t* datalen, uint16_t*, unsigned char*) {
  QuicRl* const q = of(rl);
  // One record at a time: the handle and the two counters can describe only a single record, which
  // must be released in full before the next read.
  if (q->recread != 0 || q->recunreleased != 0) return RLAYER_RET_FATAL;
  clear_retry(q->dummybio);
  const QUIC_TLS_ARGS& a = q->qtls->args;
  const unsigned char* buf = nullptr;
  size_t len = 0;
  if (tsrl::bridge::call(a.crypto_recv_rcd_cb, &buf, &len, a.crypto_recv_rcd_cb_arg) != 1) {
    QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  // Nothing contiguous has arrived. The read flag lets the tick tell this wait from a failure.
  if (len == 0) {
    set_retry(q->dummybio, BIO_FLAGS_READ);
    return RLAYER_RET_RETRY;
  }
  *rechandle = q;
  *rversion = kTls13;
  *type = kSslRtHandshake;
  *data = buf;
  *datalen = len;
  q->recread = q->recunreleased = len;
  trace_record(q, 0, kSslRtHandshake, 0x0303, len);
  return RLAYER_RET_SUCCESS;
}

// A record may be released in pieces, but the crypto stream hears of it once. After a read of 500
// bytes, releases of 200 and 300 lead to one callback with 500, and recread then drops to 0 to
// allow the next read.
int quic_release_record(TSRL_RECORD_LAYER* rl, void* rechandle, size_t length) {
  QuicRl* const q = of(rl);
  // The handle is the layer itself, as set by quic_read_record. A foreign handle, a release with
  // no record out, or more than is outstanding is fatal.
  if (q->recread == 0 || q->recunreleased > q->recread || rechandle != q ||
      length > q->recunreleased) {
    QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  q->recunreleased -= length;
  if (q->recunreleased > 0) return RLAYER_RET_SUCCESS;
  const QUIC_TLS_ARGS& a = q->qtls->args;
  if (tsrl::bridge::call(a.crypto_release_rcd_cb, q->recread, a.crypto_release_rcd_cb_arg) != 1) {
    QRL_FATAL(q, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  q->recread = 0;
  return RLAYER_RET_SUCCESS;
}

int quic_get_alert_code(TSRL_RECORD_LAYER* rl) { return of(rl)->alert; }

int quic_set_protocol_version(TSRL_RECORD_LAYER* rl, int version) {
  if (version != kTls13) {
    QRL_FATAL(of(rl), ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

void quic_set_plain_alerts(TSRL_RECORD_LAYER*, int) {}
void quic_set_first_handshake(TSRL_RECORD_LAYER*, int) {}
void quic_set_max_pipelines(TSRL_RECORD_LAYER*, size_t) {}

void quic_get_state(TSRL_RECORD_LAYER* rl, const char** shortstr, const char** longstr) {
  const bool dead = of(rl)->qtls->inerror;
  if (shortstr != nullptr) *shortstr = dead ? "unknown" : "RH";
  if (longstr != nullptr) *longstr = dead ? "unknown" : "read header";
}

int quic_set_options(TSRL_RECORD_LAYER*, const TSRL_PARAM*) { return 1; }
const COMP_METHOD* quic_get_compression(TSRL_RECORD_LAYER*) { return nullptr; }
void quic_set_max_frag_len(TSRL_RECORD_LAYER*, size_t) {}

size_t quic_get_max_record_overhead(TSRL_RECORD_LAYER* rl) {
  QRL_FATAL(of(rl), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

int quic_increment_sequence_ctr(TSRL_RECORD_LAYER* rl) {
  QRL_FATAL(of(rl), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}

int quic_alloc_buffers(TSRL_RECORD_LAYER*) { return 1; }
int quic_free_buffers(TSRL_RECORD_LAYER*) { return 1; }

// Filled by position, so the entries must stay in the field order of TSRL_RECORD_METHOD, including
// the null slot.
constexpr TSRL_RECORD_METHOD quic_tls_record_method = {
    quic_new_record_layer,
    quic_free,
    quic_unprocessed_read_pending,
    quic_processed_read_pending,
    quic_app_data_pending,
    quic_get_max_records,
    quic_write_records,
    quic_retry_write_records,
    quic_read_record,
    quic_release_record,
    quic_get_alert_code,
    quic_set1_bio,
    quic_set_protocol_version,
    quic_set_plain_alerts,
    quic_set_first_handshake,
    quic_set_max_pipelines,
    nullptr,
    quic_get_state,
    quic_set_options,
    quic_get_compression,
    quic_set_max_frag_len,
    quic_get_max_record_overhead,
    quic_increment_sequence_ctr,
    quic_alloc_buffers,
    quic_free_buffers,
};

// The transport-parameters extension's callbacks; the argument is the layer.
int add_transport_params_cb(SSL*, unsigned, unsigned, const unsigned char** out, size_t* outlen,
                            X509*, size_t, int*, void* add_arg) {
  const auto* qtls = static_cast<const QUIC_TLS*>(add_arg);
  *out = qtls->local_transport_params;
  *outlen = qtls->local_transport_params_len;
  return 1;
}

// The bytes handed out by the add callback are borrowed, so there is nothing to free.
void free_transport_params_cb(SSL*, unsigned, unsigned, const unsigned char*, void*) {}

int parse_transport_params_cb(SSL*, unsigned, unsigned, const unsigned char* in, size_t inlen,
                              X509*, size_t, int*, void* parse_arg) {
  const auto* qtls = static_cast<const QUIC_TLS*>(parse_arg);
  // The channel's verdict becomes the result of the extension: a 0 for bad parameters is passed on
  // to TLS unchanged.
  return tsrl::bridge::call(qtls->args.got_transport_params_cb, in, inlen,
                            qtls->args.got_transport_params_cb_arg);
}

// Records the first failure of the layer with the entries since the mark, and kills it.
int raise_error(QUIC_TLS* qtls, uint64_t code, const char* msg, const char* file, int line,
                const char* func) {
  // Needs the mark set at the start of the tick. The new entry is queued first, so that the save
  // takes it along with the causes beneath it; the pop then gives the caller back the queue it had
  // before the step.
  ERR_new();
  ERR_set_debug(file, line, func);
  ERR_set_error(ERR_LIB_SSL, SSL_R_QUIC_HANDSHAKE_LAYER_ERROR,
                "handshake layer error, error code %llu (0x%llx) (\"%s\")",
                static_cast<unsigned long long>(code), static_cast<unsigned long long>(code), msg);
  TSRL_ERR_STATE_save_to_mark(qtls->error_state);
  qtls->error_code = code;
  qtls->error_msg = msg;
  qtls->inerror = 1;
  ERR_pop_to_mark();
  return 0;
}
// Takes the location at the use site. The value is 0, so a failing path can return the macro
// directly.
#define RAISE_ERROR(qtls, code, msg) \
  raise_error((qtls), (code), (msg), __FILE__, __LINE__, __func__)
#define RAISE_INTERNAL_ERROR(qtls) RAISE_ERROR((qtls), kQuicErrInternalError, "internal error")

SSL_CONNECTION* tls_connection_of(QUIC_TLS* qtls) { return tsrl_ssl_connection(qtls->args.s); }

// The first step: TLS 1.3 only, ALPN, this record method, the extension, a null BIO.
int configure(QUIC_TLS* qtls) {
  SSL_CONNECTION* const sc = tls_connection_of(qtls);
  if (sc == nullptr) return RAISE_INTERNAL_ERROR(qtls);
  SSL* const s = tsrl_ssl_of(sc);
  // QUIC requires ALPN, so a setup that could not negotiate it fails before any byte is sent: a
  // server needs a selection callback, a client a protocol list.
  if (qtls->args.is_server) {
    if (s->ctx->alpn_select_cb == nullptr) return RAISE_INTERNAL_ERROR(qtls);
  } else if (sc->ext.alpn == nullptr || sc->ext.alpn_len == 0) {
    return RAISE_ERROR(qtls, kNoApplicationProtocol, "ALPN must be configured when using QUIC");
  }
  if (SSL_ctrl(s, SSL_CTRL_SET_MIN_PROTO_VERSION, kTls13, nullptr) != 1)
    return RAISE_INTERNAL_ERROR(qtls);
  // Compatibility mode sends change_cipher_spec records, and quic_write_records is fatal for any
  // type but alert and handshake.
  SSL_clear_options(s, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
  tsrl_ssl_set_custom_record_layer(sc, &quic_tls_record_method, qtls);
  if (custom_ext_register(s->ctx, &sc->cert->custext,
                          qtls->args.is_server ? CUSTOM_EXT_ROLE_SERVER : CUSTOM_EXT_ROLE_CLIENT,
                          kQuicTlsExtTransportParams, kQuicTlsExtTransportParamsContext,
                          add_transport_params_cb, free_transport_params_cb, qtls,
                          parse_transport_params_cb, qtls) != 1)
    return RAISE_INTERNAL_ERROR(qtls);
  BIO* const nullbio = BIO_new(BIO_s_null());
  if (nullbio == nullptr) return RAISE_INTERNAL_ERROR(qtls);
  // With the same BIO for reading and writing, SSL_set_bio takes over a single reference, so
  // nullbio is not freed here.
  SSL_set_bio(s, nullbio, nullbio);
  if (SSL_get_rbio(s) != nullbio || SSL_get_wbio(s) != nullbio) return RAISE_INTERNAL_ERROR(qtls);
  if (qtls->args.is_server)
    SSL_set_accept_state(s);
  else
    SSL_set_connect_state(s);
  qtls->configured = 1;
  return 1;
}

// Error codes of a step that only has to be repeated.
bool is_waiting(int err) {
  return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
         err == SSL_ERROR_WANT_X509_LOOKUP || err == SSL_ERROR_WANT_CLIENT_HELLO_CB ||
         err == SSL_ERROR_WANT_RETRY_VERIFY;
}

}  // namespace

QUIC_TLS* tsrl_quic_tls_new(const QUIC_TLS_ARGS* args) {
  if (args->crypto_send_cb == nullptr || args->crypto_recv_rcd_cb == nullptr ||
      args->crypto_release_rcd_cb == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  auto* qtls = static_cast<QUIC_TLS*>(TSRL_zalloc(sizeof(QUIC_TLS)));
  if (qtls == nullptr) return nullptr;
  qtls->error_state = TSRL_ERR_STATE_new();
  if (qtls->error_state == nullptr) {
    TSRL_free(qtls);
    return nullptr;
  }
  // Copied by value, so the struct may go after the call; the connection and the callback
  // arguments it points at must stay.
  qtls->args = *args;
  return qtls;
}

void tsrl_quic_tls_free(QUIC_TLS* qtls) {
  if (qtls == nullptr) return;
  TSRL_ERR_STATE_free(qtls->error_state);
  TSRL_free(qtls);
}

int tsrl_quic_tls_set_transport_params(QUIC_TLS* qtls, const unsigned char* transport_params,
                                       size_t transport_params_len) {
  qtls->local_transport_params = transport_params;
  qtls->local_transport_params_len = transport_params_len;
  return 1;
}

// Returns 1 both when the handshake moved on and when it only waits; completion is told through
// handshake_complete_cb alone.
int tsrl_quic_tls_tick(QUIC_TLS* qtls) {
  if (qtls->inerror) return 0;
  qtls->step_refusals = tsrl_mem_refusals();
  // Each path below ends in a pop to this mark, here or in raise_error, so a step that merely
  // waits leaves no entries behind.
  ERR_set_mark();
  if (!qtls->configured && !configure(qtls)) return 0;
  SSL* const s = tsrl_ssl_of(tls_connection_of(qtls));
  // After the handshake, a read of nothing takes post-handshake messages (NewSessionTicket).
  const int ret = qtls->complete ? SSL_read(s, nullptr, 0) : SSL_do_handshake(s);
  // A record layer that failed has killed the layer, whatever the TLS call made of it.
  if (qtls->inerror) return RAISE_INTERNAL_ERROR(qtls);
  if (ret <= 0) {
    // Only entries above the mark count. An older error in the caller's queue would otherwise turn
    // a plain wait into a failure.
    const int err = tsrl_ssl_get_error(s, ret, ERR_count_to_mark() > 0 ? 1 : 0);
    if (!is_waiting(err)) return RAISE_INTERNAL_ERROR(qtls);
    ERR_pop_to_mark();
    return 1;
  }
  if (qtls->complete) {
    ERR_pop_to_mark();
    return 1;
  }
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(s, &alpn, &alpn_len);
  // TLS alone accepts a handshake without ALPN, so the missing protocol has to be caught here.
  if (alpn == nullptr || alpn_len == 0)
    return RAISE_ERROR(qtls, kNoApplicationProtocol, "no application protocol negotiated");
  // Set before the callback, so that later ticks take the SSL_read path and the callback runs only
  // once. Its result is the result of this tick.
  qtls->complete = 1;
  ERR_pop_to_mark();
  return tsrl::bridge::call(qtls->args.handshake_complete_cb, qtls->args.handshake_complete_cb_arg);
}

// The outputs are written only when the layer has failed; otherwise they keep what the caller put
// there.
int tsrl_quic_tls_get_error(QUIC_TLS* qtls, uint64_t* error_code, const char** error_msg,
                            ERR_STATE** error_state) {
  if (qtls->inerror) {
    *error_code = qtls->error_code;
    *error_msg = qtls->error_msg;
    *error_state = qtls->error_state;
  }
  return qtls->inerror;
}

int tsrl_quic_tls_is_cert_request(QUIC_TLS* qtls) {
  const SSL_CONNECTION* const sc = tls_connection_of(qtls);
  return sc != nullptr && sc->s3.message_type == kMtCertificateRequest;
}

int tsrl_quic_tls_has_bad_max_early_data(QUIC_TLS* qtls) {
  const SSL_CONNECTION* const sc = tls_connection_of(qtls);
  if (sc == nullptr || sc->session == nullptr) return 0;
  // 0 and 0xFFFFFFFF give 0, while a limit such as 16384 gives 1. Without a session there is
  // nothing to object to.
  const uint32_t max_early_data = sc->session->max_early_data;
  return max_early_data != 0 && max_early_data != 0xFFFFFFFF;
}
