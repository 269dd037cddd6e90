// Certificate transparency in the handshake: switching the checks on for contexts and
// connections, gathering the peer's SCTs from the TLS extension, a stapled OCSP response and the
// certificate, and the check of the server's first flight against the CT policy.
#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ocsp.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509v3.h"

namespace {

constexpr unsigned kExtTypeSct = 18;
constexpr long kStatusTypeOcsp = 1;
constexpr int kAlertHandshakeFailure = 40;
constexpr int kAlertInternalError = 80;
constexpr int kDaneUsageTa = 2;
constexpr int kDaneUsageEe = 3;

int ct_permissive(const CT_POLICY_EVAL_CTX*, const TESSREL_STACK*, void*) { return 1; }

int ct_strict(const CT_POLICY_EVAL_CTX*, const TESSREL_STACK* scts, void*) {
  const int count = scts != nullptr ? TESSREL_sk_num(scts) : 0;
  for (int i = 0; i < count; ++i) {
    const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(scts, i));
    if (SCT_get_validation_status(sct) == SCT_VALIDATION_STATUS_VALID) return 1;
  }
  return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_VALID_SCTS);
}

ssl_ct_validation_cb validator_of(int validation_mode) {
  switch (validation_mode) {
    case SSL_CT_VALIDATION_PERMISSIVE:
      return ct_permissive;
    case SSL_CT_VALIDATION_STRICT:
      return ct_strict;
    default:
      return nullptr;
  }
}

// Moves the SCTs of src (from its end) into *dst with their source; the count, -1 on failure.
int ct_move_scts(TESSREL_STACK** dst, TESSREL_STACK* src, sct_source_t origin) {
  if (*dst == nullptr) {
    *dst = TESSREL_sk_new_null();
    if (*dst == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  }
  int moved = 0;
  while (src != nullptr && TESSREL_sk_num(src) > 0) {
    auto* sct = static_cast<SCT*>(TESSREL_sk_pop(src));
    if (SCT_set_source(sct, origin) != 1 || TESSREL_sk_push(*dst, sct) <= 0) {
      SCT_free(sct);
      return -1;
    }
    ++moved;
  }
  return moved;
}

// A decoder whose failure means "no SCTs here" rather than an error: its errors are dropped.
template <typename Decode>
auto decoded_or_none(Decode&& decode) {
  ERR_set_mark();
  auto* value = decode();
  if (value == nullptr)
    (void)ERR_pop_to_mark();
  else
    (void)ERR_clear_last_mark();
  return value;
}

// The SCTs of each single response of the stapled OCSP response. A response that does not
// decode holds none; false only when an SCT could not be kept.
bool gather_stapled_scts(SSL_CONNECTION* sc) {
  const unsigned char* p = sc->ext.ocsp_resp;
  OCSP_RESPONSE* rsp = decoded_or_none(
      [&] { return d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(sc->ext.ocsp_resp_len)); });
  if (rsp == nullptr) return true;
  auto free_rsp = tsrl::scope_exit([&] { OCSP_RESPONSE_free(rsp); });
  OCSP_BASICRESP* basic = decoded_or_none([&] { return OCSP_response_get1_basic(rsp); });
  if (basic == nullptr) return true;
  auto free_basic = tsrl::scope_exit([&] { OCSP_BASICRESP_free(basic); });
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    if (single == nullptr) continue;
    auto* scts = decoded_or_none([&] {
      return static_cast<TESSREL_STACK*>(
          OCSP_SINGLERESP_get1_ext_d2i(single, NID_ct_cert_scts, nullptr, nullptr));
    });
    const int r = ct_move_scts(&sc->scts, scts, SCT_SOURCE_OCSP_STAPLED_RESPONSE);
    SCT_LIST_free(scts);
    if (r < 0) return false;
  }
  return true;
}

}  // namespace

int ssl_validate_ct(SSL_CONNECTION* s) {
  X509* cert = s->session != nullptr ? s->session->peer : nullptr;
  // Nothing to check without a callback, or on top of a failed verification.
  if (s->ct_validation_callback == nullptr || cert == nullptr || s->verify_result != X509_V_OK)
    return 1;
  // The issuer is needed to check precertificate SCTs.
  if (s->verified_chain == nullptr || TESSREL_sk_num(s->verified_chain) < 2) return 1;
  // DANE-TA and DANE-EE matches vouch for the chain themselves.
  if (tsrl_dane_enabled(&s->dane) && s->dane.mtlsa != nullptr &&
      (s->dane.mtlsa->usage == kDaneUsageTa || s->dane.mtlsa->usage == kDaneUsageEe))
    return 1;

  int ret = 0;
  CT_POLICY_EVAL_CTX* ctx = CT_POLICY_EVAL_CTX_new_ex(s->ssl.ctx->libctx, s->ssl.ctx->propq);
  if (ctx == nullptr) {
    ssl_handshake_fatal(s, kAlertInternalError, ERR_R_CT_LIB);
  } else {
    auto* issuer = static_cast<X509*>(TESSREL_sk_value(s->verified_chain, 1));
    (void)CT_POLICY_EVAL_CTX_set1_cert(ctx, cert);
    (void)CT_POLICY_EVAL_CTX_set1_issuer(ctx, issuer);
    CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(ctx, s->ssl.ctx->ctlog_store);
    CT_POLICY_EVAL_CTX_set_time(
        ctx, static_cast<uint64_t>(s->session->time / tsrl_ssl_seconds(1)) * 1000u);
    // An SCT that is not valid is a status for the policy, not an error: what the checks queued
    // stays only when the handshake fails for it (a non-blocking caller would otherwise read
    // the next wait for the peer as a failure).
    ERR_set_mark();
    const TESSREL_STACK* scts = SSL_get0_peer_scts(tsrl_ssl_of(s));
    if (SCT_LIST_validate(scts, ctx) < 0) {
      ssl_handshake_fatal(s, kAlertHandshakeFailure, SSL_R_SCT_VERIFICATION_FAILED);
    } else {
      ret = s->ct_validation_callback(ctx, scts, s->ct_validation_callback_arg);
      if (ret < 0) ret = 0;
      if (ret == 0) ssl_handshake_fatal(s, kAlertHandshakeFailure, SSL_R_CALLBACK_FAILED);
    }
    if (ret > 0)
      (void)ERR_pop_to_mark();
    else
      (void)ERR_clear_last_mark();
    CT_POLICY_EVAL_CTX_free(ctx);
  }
  // A session kept from this handshake shows why it failed.
  if (ret == 0) s->verify_result = X509_V_ERR_NO_VALID_SCTS;
  return ret > 0 ? 1 : 0;
}

void ssl_ct_reset(SSL_CONNECTION* s) {
  TSRL_free(s->ext.scts);
  s->ext.scts = nullptr;
  s->ext.scts_len = 0;
  SCT_LIST_free(s->scts);
  s->scts = nullptr;
  s->scts_parsed = 0;
}

extern "C" {

int SSL_set_ct_validation_callback(SSL* s, ssl_ct_validation_cb callback, void* arg) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  if (callback != nullptr) {
    // The SCT extension would go to the application's handler instead.
    if (SSL_CTX_has_client_custom_ext(s->ctx, kExtTypeSct))
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_CUSTOM_EXT_HANDLER_ALREADY_INSTALLED);
    // SCTs may come in a stapled response.
    if (SSL_ctrl(s, SSL_CTRL_SET_STATUS_TYPE, kStatusTypeOcsp, nullptr) == 0) return 0;
  }
  sc->ct_validation_callback = callback;
  sc->ct_validation_callback_arg = arg;
  return 1;
}

int SSL_CTX_set_ct_validation_callback(SSL_CTX* ctx, ssl_ct_validation_cb callback, void* arg) {
  if (callback != nullptr && SSL_CTX_has_client_custom_ext(ctx, kExtTypeSct))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_CUSTOM_EXT_HANDLER_ALREADY_INSTALLED);
  ctx->ct_validation_callback = callback;
  ctx->ct_validation_callback_arg = arg;
  return 1;
}

int SSL_ct_is_enabled(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr && sc->ct_validation_callback != nullptr ? 1 : 0;
}

int SSL_CTX_ct_is_enabled(const SSL_CTX* ctx) {
  return ctx != nullptr && ctx->ct_validation_callback != nullptr ? 1 : 0;
}

int SSL_enable_ct(SSL* s, int validation_mode) {
  const ssl_ct_validation_cb cb = validator_of(validation_mode);
  if (cb == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_CT_VALIDATION_TYPE);
  return SSL_set_ct_validation_callback(s, cb, nullptr);
}

int SSL_CTX_enable_ct(SSL_CTX* ctx, int validation_mode) {
  const ssl_ct_validation_cb cb = validator_of(validation_mode);
  if (cb == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_CT_VALIDATION_TYPE);
  return SSL_CTX_set_ct_validation_callback(ctx, cb, nullptr);
}

int SSL_CTX_set_default_ctlog_list_file(SSL_CTX* ctx) {
  return CTLOG_STORE_load_default_file(ctx->ctlog_store);
}

int SSL_CTX_set_ctlog_list_file(SSL_CTX* ctx, const char* path) {
  return CTLOG_STORE_load_file(ctx->ctlog_store, path);
}

void SSL_CTX_set0_ctlog_store(SSL_CTX* ctx, CTLOG_STORE* logs) {
  CTLOG_STORE_free(ctx->ctlog_store);
  ctx->ctlog_store = logs;
}

const CTLOG_STORE* SSL_CTX_get0_ctlog_store(const SSL_CTX* ctx) { return ctx->ctlog_store; }

const TESSREL_STACK* SSL_get0_peer_scts(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->scts_parsed) return sc->scts;
  if (sc->ext.scts != nullptr) {
    const unsigned char* p = sc->ext.scts;
    TESSREL_STACK* scts =
        decoded_or_none([&] { return o2i_SCT_LIST(nullptr, &p, sc->ext.scts_len); });
    const int r = ct_move_scts(&sc->scts, scts, SCT_SOURCE_TLS_EXTENSION);
    SCT_LIST_free(scts);
    if (r < 0) return nullptr;
  }
  if (sc->ext.ocsp_resp_len > 0 && !gather_stapled_scts(sc)) return nullptr;
  X509* peer = sc->session != nullptr ? sc->session->peer : nullptr;
  if (peer != nullptr) {
    auto* scts = decoded_or_none([&] {
      return static_cast<TESSREL_STACK*>(
          X509_get_ext_d2i(peer, NID_ct_precert_scts, nullptr, nullptr));
    });
    const int r = ct_move_scts(&sc->scts, scts, SCT_SOURCE_X509V3_EXTENSION);
    SCT_LIST_free(scts);
    if (r < 0) return nullptr;
  }
  sc->scts_parsed = 1;
  return sc->scts;
}

}  // extern "C"
