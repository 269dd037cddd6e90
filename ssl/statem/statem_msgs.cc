// Messages both sides send and receive: Finished, ChangeCipherSpec and KeyUpdate, with the
// TLS 1.3 transcript helpers (the synthetic message_hash after a HelloRetryRequest and the digest
// saved for post-handshake authentication) and the small shared checks of the handshake.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/runtime.h"
#include "ssl/dtls_local.h"
#include "ssl/record/recordmethod.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "ssl/x509_alerts.inc"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/x509_vfy.h"

namespace {

constexpr int kMtMessageHash = 254;
constexpr size_t kMaxFinished = 64;
constexpr uint64_t kOpNoCompression = SSL_OP_NO_COMPRESSION;
constexpr int kAlertCertificateUnknown = 46;

struct X509Alert {
  int x509err;
  int alert;
};
constexpr X509Alert kX509AlertTable[] = {TSRL_X509_ALERT_ROWS};

}  // namespace

int tls_construct_finished(SSL_CONNECTION* s, WPACKET* pkt) {
  // A Finished ends a real handshake unless it answers a post-handshake certificate request.
  if (!s->server && s->ext.pha_state != kPhaRequested) s->statem.cleanup_handshake = 1;

  // A TLS 1.3 client that has been sending early data or fake ChangeCipherSpecs, and sent no
  // Certificate, switches to its handshake keys only now.
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (!tls13_client_take_handshake_write_keys(s)) return CONSTRUCT_ERROR;  // fatal error raised

  const char* sender = s->server ? enc->server_finished_label : enc->client_finished_label;
  const size_t slen = s->server ? enc->server_finished_label_len : enc->client_finished_label_len;
  const size_t finish_md_len = enc->final_finish_mac(s, sender, slen, s->s3.finish_md);
  if (finish_md_len == 0) return CONSTRUCT_ERROR;
  s->s3.finish_md_len = finish_md_len;

  if (!WPACKET_memcpy(pkt, s->s3.finish_md, finish_md_len)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  // The master secret of TLS 1.2 and before goes to the key log here.
  if (!tsrl_ssl_connection_is_tls13(s) &&
      !ssl_log_secret(s, "CLIENT_RANDOM", s->session->master_key, s->session->master_key_length))
    return CONSTRUCT_ERROR;

  if (finish_md_len > kMaxFinished) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  if (s->server) {
    memcpy(s->s3.previous_server_finished, s->s3.finish_md, finish_md_len);
    s->s3.previous_server_finished_len = finish_md_len;
  } else {
    memcpy(s->s3.previous_client_finished, s->s3.finish_md, finish_md_len);
    s->s3.previous_client_finished_len = finish_md_len;
  }
  return CONSTRUCT_SUCCESS;
}

TsrlMsgProcess tls_process_finished(SSL_CONNECTION* s, PACKET* pkt) {
  const bool first = s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  const TSRL_RECORD_METHOD* rm = s->rlayer.rrlmethod;
  if (s->server) {
    if (rm != nullptr && rm->set_plain_alerts != nullptr) rm->set_plain_alerts(s->rlayer.rrl, 0);
    if (s->ext.pha_state != kPhaRequested) s->statem.cleanup_handshake = 1;
    if (tls13 && !tls13_save_handshake_digest_for_pha(s)) return MSGPROC_ERROR;
  }
  // A key change must not leave records of the old keys behind.
  if (tls13 && rlayer_processed_read_pending(&s->rlayer)) {
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_NOT_ON_RECORD_BOUNDARY);
    return MSGPROC_ERROR;
  }
  if (!tls13) {
    if (!s->s3.change_cipher_spec) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_GOT_A_FIN_BEFORE_A_CCS);
      return MSGPROC_ERROR;
    }
    s->s3.change_cipher_spec = 0;
  }
  const size_t md_len = s->s3.peer_finish_md_len;
  if (md_len != PACKET_remaining(pkt)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_DIGEST_LENGTH);
    return MSGPROC_ERROR;
  }
  if (CRYPTO_memcmp(PACKET_data(pkt), s->s3.peer_finish_md, md_len) != 0) {
    SSLfatal(s, TSRL_AD_DECRYPT_ERROR, SSL_R_DIGEST_CHECK_FAILED);
    return MSGPROC_ERROR;
  }
  if (md_len > kMaxFinished) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return MSGPROC_ERROR;
  }
  if (s->server) {
    memcpy(s->s3.previous_client_finished, s->s3.peer_finish_md, md_len);
    s->s3.previous_client_finished_len = md_len;
  } else {
    memcpy(s->s3.previous_server_finished, s->s3.peer_finish_md, md_len);
    s->s3.previous_server_finished_len = md_len;
  }

  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (tls13 && !s->server) {
    size_t dummy = 0;
    if (!enc->generate_master_secret(s, s->master_secret, s->handshake_secret, 0, &dummy) ||
        !enc->change_cipher_state(s, kSslCcsApplication | kSslCcsClientRead) ||
        !tls_process_initial_server_flight(s))
      return MSGPROC_ERROR;
  } else if (tls13 && s->ext.pha_state != kPhaRequested &&
             !enc->change_cipher_state(s, kSslCcsApplication | kSslCcsServerRead)) {
    return MSGPROC_ERROR;
  }
  if (first && s->s3.finish_md_len != 0 && s->s3.peer_finish_md_len != 0 && rm != nullptr &&
      rm->set_first_handshake != nullptr)
    rm->set_first_handshake(s->rlayer.rrl, 0);
  return MSGPROC_FINISHED_READING;
}

int tls_construct_change_cipher_spec(SSL_CONNECTION* s, WPACKET* pkt) {
  // The DTLS header step wrote the byte already.
  if (tsrl_ssl_method_is_dtls(s->ssl.method)) return dtls_construct_change_cipher_spec(s, pkt);
  if (!WPACKET_put_bytes(pkt, 1u, 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  return CONSTRUCT_SUCCESS;
}

TsrlMsgProcess tls_process_change_cipher_spec(SSL_CONNECTION* s, PACKET* pkt) {
  const size_t remain = PACKET_remaining(pkt);
  // The pre-standard DTLS version carries the message sequence in its ChangeCipherSpec.
  const bool bad_ver = tsrl_ssl_method_is_dtls(s->ssl.method) && s->version == DTLS1_BAD_VER;
  if (remain != (bad_ver ? 2u : 0u)) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_CHANGE_CIPHER_SPEC);
    return MSGPROC_ERROR;
  }
  if (s->s3.new_cipher == nullptr) {
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_CCS_RECEIVED_EARLY);
    return MSGPROC_ERROR;
  }
  s->s3.change_cipher_spec = 1;
  if (!ssl3_do_change_cipher_spec(s)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return MSGPROC_ERROR;
  }
  // There the ChangeCipherSpec counts as a message of its own.
  if (bad_ver) ++s->d1->handshake_read_seq;
  return MSGPROC_CONTINUE_READING;
}

int tls_construct_key_update(SSL_CONNECTION* s, WPACKET* pkt) {
  if (!WPACKET_put_bytes(pkt, static_cast<unsigned>(s->key_update), 1)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  s->key_update = SSL_KEY_UPDATE_NONE;
  return CONSTRUCT_SUCCESS;
}

int tls13_client_take_handshake_write_keys(SSL_CONNECTION* s) {
  if (s->s3.hs_write_keys_owed == 0) return 1;
  s->s3.hs_write_keys_owed = 0;
  return s->ssl.method->ssl3_enc->change_cipher_state(s, kSslCcsHandshake | kSslCcsClientWrite);
}

bool tls13_client_early_data_may_be_read(const SSL_CONNECTION* s) {
  // A server accepts early data only on our first PSK, taken without a second hello, and under
  // the application protocol it was sent under (RFC 8446 section 4.2.10).
  if (s->early_data_state == kSslEarlyDataNone || s->hello_retry_request != kSslHrrNone ||
      !s->hit || !s->ext.early_data_ok)
    return false;
  if (s->ext.early_data == kSslEarlyDataAccepted) return true;
  // Until the EncryptedExtensions are read whole the server's answer is not known.
  const TSRL_STATEM& st = s->statem;
  return st.hand_state == HS_CR_SERVER_HELLO ||
         (st.hand_state == HS_CR_ENCRYPTED_EXTENSIONS && st.read_state == RSTATE_BODY);
}

bool tls13_key_update_due(const SSL_CONNECTION* s) {
  return s->key_update != SSL_KEY_UPDATE_NONE && !rlayer_write_pending(&s->rlayer);
}

TsrlMsgProcess tls_process_key_update(SSL_CONNECTION* s, PACKET* pkt) {
  // A key change must not leave records of the old keys behind.
  if (rlayer_processed_read_pending(&s->rlayer)) {
    SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_NOT_ON_RECORD_BOUNDARY);
    return MSGPROC_ERROR;
  }
  unsigned updatetype = 0;
  if (!PACKET_get_1(pkt, &updatetype) || PACKET_remaining(pkt) != 0) {
    SSLfatal(s, TSRL_AD_DECODE_ERROR, SSL_R_BAD_KEY_UPDATE);
    return MSGPROC_ERROR;
  }
  if (updatetype != SSL_KEY_UPDATE_NOT_REQUESTED && updatetype != SSL_KEY_UPDATE_REQUESTED) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_UPDATE);
    return MSGPROC_ERROR;
  }
  // A run of them needs no bound: each costs us one derivation and at most one answer (requests
  // read while an answer is owed share it). Our answer does not ask for another update.
  if (updatetype == SSL_KEY_UPDATE_REQUESTED) s->key_update = SSL_KEY_UPDATE_NOT_REQUESTED;
  if (!tls13_update_key(s, 0)) return MSGPROC_ERROR;  // fatal error raised
  return MSGPROC_FINISHED_READING;
}

int create_synthetic_message_hash(SSL_CONNECTION* s, const unsigned char* hashval, size_t hashlen,
                                  const unsigned char* hrr, size_t hrrlen) {
  unsigned char hashvaltmp[EVP_MAX_MD_SIZE];
  if (hashval == nullptr) {
    hashval = hashvaltmp;
    hashlen = 0;
    if (!ssl3_digest_cached_records(s, 0) ||
        !ssl_handshake_hash(s, hashvaltmp, sizeof(hashvaltmp), &hashlen))
      return 0;
  }
  if (!ssl3_init_finished_mac(s)) return 0;
  const unsigned char msghdr[4] = {kMtMessageHash, 0, 0, static_cast<unsigned char>(hashlen)};
  if (!ssl3_finish_mac(s, msghdr, sizeof(msghdr)) || !ssl3_finish_mac(s, hashval, hashlen))
    return 0;
  // The HelloRetryRequest, then the message being read (the ClientHello that answers it).
  if (hrr != nullptr && (!ssl3_finish_mac(s, hrr, hrrlen) ||
                         !ssl3_finish_mac(s, reinterpret_cast<unsigned char*>(s->init_buf->data),
                                          s->s3.message_size + 4)))
    return 0;
  return 1;
}

int tls13_save_handshake_digest_for_pha(SSL_CONNECTION* s) {
  if (s->pha_dgst != nullptr) return 1;
  if (!ssl3_digest_cached_records(s, 1)) return 0;
  s->pha_dgst = EVP_MD_CTX_new();
  if (s->pha_dgst == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (!EVP_MD_CTX_copy_ex(s->pha_dgst, s->s3.handshake_dgst)) {
    EVP_MD_CTX_free(s->pha_dgst);
    s->pha_dgst = nullptr;
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int tls13_restore_handshake_digest_for_pha(SSL_CONNECTION* s) {
  if (s->pha_dgst == nullptr || !EVP_MD_CTX_copy_ex(s->s3.handshake_dgst, s->pha_dgst)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

size_t construct_key_exchange_tbs(SSL_CONNECTION* s, unsigned char** ptbs, const void* param,
                                  size_t paramlen) {
  const size_t tbslen = 2 * kSsl3RandomSize + paramlen;
  auto* tbs = static_cast<unsigned char*>(TSRL_malloc(tbslen));
  if (tbs == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }
  memcpy(tbs, s->s3.client_random, kSsl3RandomSize);
  memcpy(tbs + kSsl3RandomSize, s->s3.server_random, kSsl3RandomSize);
  if (paramlen != 0) memcpy(tbs + 2 * kSsl3RandomSize, param, paramlen);
  *ptbs = tbs;
  return tbslen;
}

EVP_PKEY* tls_get_peer_pkey(const SSL_CONNECTION* s) {
  if (s->session->peer_rpk != nullptr) return s->session->peer_rpk;
  if (s->session->peer != nullptr) return X509_get0_pubkey(s->session->peer);
  return nullptr;
}

int ssl_x509err2alert(int x509err) {
  for (const X509Alert& row : kX509AlertTable)
    if (row.x509err == x509err) return row.alert;
  return kAlertCertificateUnknown;
}

int ssl_allow_compression(SSL_CONNECTION* s) {
  if ((s->options & kOpNoCompression) != 0) return 0;
  return ssl_security_check(s, kSslSecOpCompression, 0, 0, nullptr);
}

int check_in_list(SSL_CONNECTION* s, uint16_t group_id, const uint16_t* groups, size_t num_groups,
                  int checkallow) {
  if (groups == nullptr || num_groups == 0) return 0;
  for (size_t i = 0; i < num_groups; ++i) {
    if (groups[i] == group_id &&
        (!checkallow || tls_group_permitted(s, group_id, kSslSecOpCurveCheck)))
      return 1;
  }
  return 0;
}
