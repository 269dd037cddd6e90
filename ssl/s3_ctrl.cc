// The TLS method controls of connections and contexts: host name, certificate status,
// renegotiation counters, ticket keys, extra chain certificates, SRP settings and the
// callback controls.
#include <algorithm>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/dh.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

#include "ssl/ctrl_commands.inc"

// Carries out the numeric control commands of the TLS methods on a connection or a context,
// covering both data commands and callback setters. The four entry points at the end each test the
// object and look the command up in one of these lists, then either switch on it themselves or
// pass it to conn_method_ctrl or ctx_method_ctrl. Commands those two lack go to cert_set_ctrl and
// then list_ctrl, which report through a handled flag whether the command was theirs. Results
// share one long: 0 stands for both an unsupported command and a failure, and some queries return
// a count, length or id instead of 1.
constexpr int kS3Commands[] = {TSRL_SSL_CTRL_S3};
// The lists gate the switches: a command the list check turns down returns 0 before its case is
// reached, so a new case also needs its command in the matching list.
constexpr int kS3CtxCommands[] = {TSRL_SSL_CTRL_S3CTX};
constexpr int kS3CallbackCommands[] = {TSRL_SSL_CTRL_CB};
constexpr int kS3CtxCallbackCommands[] = {TSRL_SSL_CTRL_CBCTX};

// The third form of command 117: the slot the handshake picked.
constexpr long kSslCertSetServer = 3;
// The host-name type of the server_name extension, and the longest name it carries.
constexpr long kNameTypeHostName = 0;
constexpr size_t kMaxHostNameLength = 255;
// The ticket-keys block: key name, HMAC secret, cipher secret.
constexpr size_t kTicketKeysLength = kTickKeyNameLength + 2 * kTickKeyLength;
constexpr size_t kMaxSrpUsernameLength = 255;

// Frees the elements as well as the stack. The lambda gives X509_EXTENSION_free the void pointer
// signature the stack code calls through.
void free_extensions(TESSREL_STACK* st) {
  TESSREL_sk_pop_free(st, [](void* p) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(p)); });
}

// A new server name replaces the old one only once it has been checked, so a refused name
// keeps the name already set.
long set_host_name(SSL_CONNECTION* sc, long type, const char* name) {
  // The type is tested before the name, so a wrong type fails even when the name is null, and the
  // stored name stays.
  if (type != kNameTypeHostName)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL3_EXT_INVALID_SERVERNAME_TYPE);
  char* copy = nullptr;
  // A null name is a valid request: copy stays null and the stored name is cleared below.
  if (name != nullptr) {
    // Scanning stops one byte past the limit, which is enough to tell a longer name apart without
    // reading all of it. A 255-byte name measures 255 and passes; a 300-byte name measures 256 and
    // is refused.
    const size_t len = strnlen(name, kMaxHostNameLength + 1);
    if (len == 0 || len > kMaxHostNameLength)
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL3_EXT_INVALID_SERVERNAME);
    copy = TSRL_strdup(name);
    if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  }
  // Nothing can fail from here on, so the old name is released only when its replacement is ready.
  TSRL_free(sc->ext.hostname);
  sc->ext.hostname = copy;
  return 1;
}

// Unlike set_host_name, this drops the old login before checking the new one: after a refused or
// uncopied name the context has no login, yet the SRP mask bit stays set. A null name just clears
// the login and succeeds.
long srp_username(SSL_CTX* ctx, const char* name) {
  ctx->srp_ctx.srp_Mask |= kSrpMaskKsrp;
  TSRL_free(ctx->srp_ctx.login);
  ctx->srp_ctx.login = nullptr;
  if (name == nullptr) return 1;
  const size_t len = strnlen(name, kMaxSrpUsernameLength + 1);
  if (len == 0 || len > kMaxSrpUsernameLength)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_SRP_USERNAME);
  ctx->srp_ctx.login = TSRL_strdup(name);
  if (ctx->srp_ctx.login == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  return 1;
}

// Stores a fixed password and installs the callback that serves it. The callback goes in and the
// old password is wiped before the copy is made, so a null or failed copy returns 0 with no
// password stored.
long srp_password(SSL_CTX* ctx, const char* info) {
  ctx->srp_ctx.SRP_give_srp_client_pwd_callback = ssl_srp_password_from_info;
  ssl_srp_free_info(&ctx->srp_ctx);
  ctx->srp_ctx.info = info != nullptr ? TSRL_strdup(info) : nullptr;
  if (ctx->srp_ctx.info == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  return 1;
}

// One function serves both directions so that the exported and imported layouts cannot drift
// apart: key name first, then the HMAC secret, then the cipher secret, with no padding between
// them.
long ticket_keys(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  // A null block is a size query for either command; the caller can use the answer to allocate the
  // block and must pass the same number back as larg.
  if (parg == nullptr) return static_cast<long>(kTicketKeysLength);
  // The length must match exactly, since the copies below use fixed sizes and never look at larg
  // again.
  if (larg != static_cast<long>(kTicketKeysLength))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_TICKET_KEYS_LENGTH);
  auto* block = static_cast<unsigned char*>(parg);
  // The two secrets live in the context's separate secure structure, while the key name sits in
  // the context itself.
  unsigned char* hmac = ctx->secure->tick_hmac_key;
  unsigned char* aes = ctx->secure->tick_aes_key;
  if (cmd == SSL_CTRL_SET_TICKET_KEYS) {
    std::memcpy(ctx->tick_key_name, block, kTickKeyNameLength);
    std::memcpy(hmac, block + kTickKeyNameLength, kTickKeyLength);
    std::memcpy(aes, block + kTickKeyNameLength + kTickKeyLength, kTickKeyLength);
  } else {
    std::memcpy(block, ctx->tick_key_name, kTickKeyNameLength);
    std::memcpy(block + kTickKeyNameLength, hmac, kTickKeyLength);
    std::memcpy(block + kTickKeyNameLength + kTickKeyLength, aes, kTickKeyLength);
  }
  return 1;
}

// Command 3: the DH parameters become a key the set holds; a refused key is freed here.
template <typename Setter>
long set_tmp_dh(DH* dh, Setter set0) {
  if (dh == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  EVP_PKEY* pkey = ssl_dh_to_pkey(dh);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_DH_LIB);
  // Ownership of the key moves only when the setter succeeds. The setter is a parameter so that
  // connections and contexts share this path, each with its own set0 function.
  if (!set0(pkey)) {
    EVP_PKEY_free(pkey);
    return 0;
  }
  return 1;
}

// Command 104: the certificate types a server asks for.
long set_client_cert_types(CERT* c, const unsigned char* types, long count) {
  // The old list goes first, so a count refused below leaves no list rather than the previous one.
  // A null list or a zero count is the way to clear it and succeeds.
  TSRL_free(c->ctype);
  c->ctype = nullptr;
  c->ctype_len = 0;
  if (types == nullptr || count == 0) return 1;
  // TLS sends this list with a one-byte length, so 255 entries is the most it can carry. A count
  // of 300 returns 0 with the list already emptied.
  if (count < 0 || count > 255) return 0;
  c->ctype = static_cast<unsigned char*>(TSRL_memdup(types, static_cast<size_t>(count)));
  if (c->ctype == nullptr) return 0;
  // The length is set only after the copy exists, so a nonzero length is never paired with a null
  // list.
  c->ctype_len = static_cast<uint32_t>(count);
  return 1;
}

// A group id as commands report it: the NID of the context's group, or 0x1000000 | id when the
// table has no such group.
long group_nid(uint16_t id) { return static_cast<long>(tls1_group_id_to_nid(id, 1)); }

// The chain, group and signature-scheme commands connections and contexts share; exactly one
// of sc and ctx is given, with the certificate set and supported-groups list it owns.
long list_ctrl(SSL_CONNECTION* sc, SSL_CTX* ctx, CERT* c, uint16_t** groups, size_t* ngroups,
               int cmd, long larg, void* parg, bool* handled) {
  *handled = true;
  // List strings are parsed against a context even for a connection, which uses the one it belongs
  // to.
  SSL_CTX* lists = sc != nullptr ? sc->ssl.ctx : ctx;
  switch (cmd) {
    // A nonzero larg picks the set1 form and zero the set0 form. By the usual convention set1
    // leaves the caller's reference with the caller and set0 takes it over, so the caller's duty
    // to free depends on larg.
    case SSL_CTRL_CHAIN:
      return larg != 0 ? ssl_cert_set1_chain(sc, ctx, static_cast<TESSREL_STACK*>(parg))
                       : ssl_cert_set0_chain(sc, ctx, static_cast<TESSREL_STACK*>(parg));
    case SSL_CTRL_CHAIN_CERT:
      return larg != 0 ? ssl_cert_add1_chain_cert(sc, ctx, static_cast<X509*>(parg))
                       : ssl_cert_add0_chain_cert(sc, ctx, static_cast<X509*>(parg));
    case SSL_CTRL_BUILD_CERT_CHAIN:
      return ssl_build_cert_chain(sc, ctx, static_cast<int>(larg));
    case SSL_CTRL_SET_GROUPS:
      // The count is checked while still signed; cast to size_t, a negative one would turn into a
      // huge length.
      if (larg < 0) return 0;
      return tls1_set_groups(groups, ngroups, static_cast<const int*>(parg),
                             static_cast<size_t>(larg));
    case SSL_CTRL_SET_GROUPS_LIST:
      return tls1_set_groups_list(lists, groups, ngroups, static_cast<const char*>(parg));
    // The server and client forms differ only in the last argument, which is derived from the
    // command.
    case SSL_CTRL_SET_SIGALGS:
    case SSL_CTRL_SET_CLIENT_SIGALGS:
      if (larg < 0) return 0;
      return tls1_set_sigalg_nids(c, static_cast<const int*>(parg), static_cast<size_t>(larg),
                                  cmd == SSL_CTRL_SET_CLIENT_SIGALGS);
    case SSL_CTRL_SET_SIGALGS_LIST:
    case SSL_CTRL_SET_CLIENT_SIGALGS_LIST:
      return tls1_set_sigalgs_list(lists, c, static_cast<const char*>(parg),
                                   cmd == SSL_CTRL_SET_CLIENT_SIGALGS_LIST);
    default:
      *handled = false;
      // The value 0 alone would look like a failed command; the cleared flag is what tells the
      // caller that this command belongs elsewhere.
      return 0;
  }
}

// The certificate-set commands connections and contexts share.
long cert_set_ctrl(CERT* c, int cmd, long larg, void* parg, bool* handled) {
  *handled = true;
  switch (cmd) {
    // The verify and chain stores share one call, and the boolean made from the command picks the
    // store. For setting, larg is a flag passed on with the store.
    case SSL_CTRL_SET_VERIFY_CERT_STORE:
    case SSL_CTRL_SET_CHAIN_CERT_STORE:
      return ssl_cert_set_store(c, static_cast<X509_STORE*>(parg),
                                cmd == SSL_CTRL_SET_CHAIN_CERT_STORE, tsrl_ctrl_flag(larg));
    case SSL_CTRL_GET_VERIFY_CERT_STORE:
    case SSL_CTRL_GET_CHAIN_CERT_STORE:
      return ssl_cert_get_store(c, static_cast<X509_STORE**>(parg),
                                cmd == SSL_CTRL_GET_CHAIN_CERT_STORE);
    // Hands out the current slot's own chain pointer with no copy and no added reference, so the
    // caller must not free it.
    case SSL_CTRL_GET_CHAIN_CERTS:
      *static_cast<TESSREL_STACK**>(parg) = c->key->chain;
      return 1;
    case SSL_CTRL_SELECT_CURRENT_CERT:
      return ssl_cert_select_slot(c, static_cast<const X509*>(parg));
    case SSL_CTRL_SET_DH_AUTO:
      c->dh_tmp_auto = tsrl_ctrl_flag(larg);
      return 1;
    default:
      *handled = false;
      return 0;
  }
}

// Command 117 with 3: the slot the handshake picked becomes the current one.
long select_server_slot(SSL_CONNECTION* sc) {
  // Only a server that has already chosen a cipher can answer; before that, and on a client, the
  // result is 0.
  if (!sc->server || sc->s3.new_cipher == nullptr) return 0;
  // Anonymous and SRP authentication use no certificate, so there is no slot to select. The
  // separate value 2 lets a caller tell this from failure, and it must be tested before the
  // missing slot below is treated as one.
  if (sc->s3.new_cipher->algorithm_auth & (SSL_aNULL | SSL_aSRP)) return 2;
  if (sc->s3.cert == nullptr) return 0;
  // The current slot is a pointer, so this redirects later certificate commands to the handshake's
  // slot without copying it.
  sc->cert->key = sc->s3.cert;
  return 1;
}

// Handles the commands tied to connection state first, then leaves the rest to the shared helpers
// in the default case. Commands that return data write through parg, which must then point to a
// variable of the type the case casts to.
long conn_method_ctrl(SSL_CONNECTION* sc, int cmd, long larg, void* parg) {
  switch (cmd) {
    // A callback arrives through ssl3_callback_ctrl as a function pointer; reaching this data
    // control with the command is a caller's mistake and is reported as an error.
    case SSL_CTRL_SET_TMP_DH_CB:
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    case SSL_CTRL_GET_NUM_RENEGOTIATIONS:
      return static_cast<long>(sc->s3.num_renegotiations);
    case SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS: {
      // The count is read before the reset, so the caller gets the number it has just cleared.
      const long n = static_cast<long>(sc->s3.num_renegotiations);
      sc->s3.num_renegotiations = 0;
      return n;
    }
    case SSL_CTRL_GET_TOTAL_RENEGOTIATIONS:
      return static_cast<long>(sc->s3.total_renegotiations);
    case SSL_CTRL_GET_FLAGS:
      return static_cast<long>(sc->s3.flags);
    case SSL_CTRL_SET_MSG_CALLBACK_ARG:
      sc->msg_callback_arg = parg;
      return 1;
    case SSL_CTRL_SET_HOST_NAME:
      return set_host_name(sc, larg, static_cast<const char*>(parg));
    case SSL_CTRL_SET_EXTENSION_DEBUG_ARG:
      sc->ext.debug_arg = parg;
      return 1;
    case SSL_CTRL_SET_STATUS_TYPE:
      // The range is checked before the narrowing cast, so a long that does not fit an int is
      // refused rather than truncated.
      if (!tsrl_ctrl_arg_is_int(larg))
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
      sc->ext.status_type = static_cast<int>(larg);
      return 1;
    case SSL_CTRL_GET_STATUS_EXTENSIONS:
      *static_cast<TESSREL_STACK**>(parg) = sc->ext.ocsp_exts;
      return 1;
    case SSL_CTRL_SET_STATUS_EXTENSIONS: {
      // The connection frees the stack it holds: a replaced one goes too.
      auto* st = static_cast<TESSREL_STACK*>(parg);
      // Setting the stack that is already held must not free it, or the next line would store a
      // dangling pointer.
      if (sc->ext.ocsp_exts != st) free_extensions(sc->ext.ocsp_exts);
      sc->ext.ocsp_exts = st;
      return 1;
    }
    case SSL_CTRL_GET_STATUS_RESPONDER_IDS:
      *static_cast<TESSREL_STACK**>(parg) = sc->ext.ocsp_ids;
      return 1;
    case SSL_CTRL_SET_STATUS_RESPONDER_IDS: {
      // As with the extensions: the connection owns the ids it holds.
      auto* st = static_cast<TESSREL_STACK*>(parg);
      if (sc->ext.ocsp_ids != st)
        TESSREL_sk_pop_free(sc->ext.ocsp_ids,
                            [](void* p) { OCSP_RESPID_free(static_cast<OCSP_RESPID*>(p)); });
      sc->ext.ocsp_ids = st;
      return 1;
    }
    case SSL_CTRL_GET_OCSP_RESPONSE:
      *static_cast<unsigned char**>(parg) = sc->ext.ocsp_resp;
      // The pointer has been written even when the result is -1, which covers both an empty
      // response and a length too large for the return type.
      if (sc->ext.ocsp_resp_len == 0 || sc->ext.ocsp_resp_len > LONG_MAX) return -1;
      return static_cast<long>(sc->ext.ocsp_resp_len);
    // The connection takes over the caller's buffer without copying and later releases it with
    // TSRL_free, so it must come from the matching allocator. A larg of zero or less records
    // length 0, after which the get command returns -1.
    case SSL_CTRL_SET_OCSP_RESPONSE:
      TSRL_free(sc->ext.ocsp_resp);
      sc->ext.ocsp_resp = static_cast<unsigned char*>(parg);
      sc->ext.ocsp_resp_len = larg > 0 ? static_cast<size_t>(larg) : 0;
      return 1;
    case SSL_CTRL_GET_CLIENT_CERT_TYPES:
      // These are the types a server asked for, so only a client has an answer. With a null parg
      // the call just reports the length.
      if (sc->server || sc->s3.ctype == nullptr) return 0;
      if (parg != nullptr) *static_cast<const unsigned char**>(parg) = sc->s3.ctype;
      return static_cast<long>(sc->s3.ctype_len);
    case SSL_CTRL_GET_EC_POINT_FORMATS:
      if (sc->ext.peer_ecpointformats == nullptr) return 0;
      *static_cast<const unsigned char**>(parg) = sc->ext.peer_ecpointformats;
      return static_cast<long>(sc->ext.peer_ecpointformats_len);
    case SSL_CTRL_GET_STATUS_TYPE:
      return sc->ext.status_type;
    // Gives the peer's raw 16-bit group ids by pointing into the connection's own array, whereas
    // SSL_CTRL_GET_GROUPS copies them out as NIDs.
    case SSL_CTRL_GET_PEER_GROUP_IDS:
      if (parg != nullptr) *static_cast<const uint16_t**>(parg) = sc->ext.peer_supportedgroups;
      return static_cast<long>(sc->ext.peer_supportedgroups_len);
    case SSL_CTRL_SET_TMP_DH:
      return set_tmp_dh(static_cast<DH*>(parg),
                        [sc](EVP_PKEY* pk) { return SSL_set0_tmp_dh_pkey(tsrl_ssl_of(sc), pk); });
    case SSL_CTRL_SET_TMP_ECDH:
      if (parg == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
      return ssl_set_tmp_ecdh_groups(&sc->ext.supportedgroups, &sc->ext.supportedgroups_len,
                                     static_cast<const EC_KEY*>(parg));
    case SSL_CTRL_GET_GROUPS: {
      if (sc->session == nullptr) return 0;
      // A null parg returns just the count, so a caller can ask first and then pass an array. If
      // the peer listed 3 groups, the array needs room for 3 ints, as its size is not passed in.
      const size_t n = sc->ext.peer_supportedgroups_len;
      if (auto* out = static_cast<int*>(parg))
        for (size_t i = 0; i < n; ++i)
          out[i] = tls1_group_id_to_nid(sc->ext.peer_supportedgroups[i], 1);
      return static_cast<long>(n);
    }
    case SSL_CTRL_SET_CLIENT_CERT_TYPES:
      if (!sc->server) return 0;
      return set_client_cert_types(sc->cert, static_cast<const unsigned char*>(parg), larg);
    case SSL_CTRL_SET_CURRENT_CERT:
      // The value 3 is taken out before the general path because it reads the handshake's state;
      // other values move within the certificate set through ssl_cert_step_slot.
      if (larg == kSslCertSetServer) return select_server_slot(sc);
      if (!tsrl_ctrl_arg_is_int(larg)) return 0;
      return ssl_cert_step_slot(sc->cert, static_cast<int>(larg));
    case SSL_CTRL_GET_SHARED_GROUP: {
      // An index beyond an int's is beyond every shared group.
      if (!tsrl_ctrl_arg_is_int(larg)) return group_nid(0);
      const uint16_t id = tls1_pick_shared_group(sc, static_cast<int>(larg));
      // For larg -1 the 16-bit result is returned as a plain number; any other index yields a
      // group, which is translated to a NID.
      return larg == -1 ? static_cast<long>(id) : group_nid(id);
    }
    case SSL_CTRL_GET_PEER_SIGNATURE_NID:
    case SSL_CTRL_GET_SIGNATURE_NID: {
      const sigalg_lookup_st* lu =
          cmd == SSL_CTRL_GET_PEER_SIGNATURE_NID ? sc->s3.peer_sigalg : sc->s3.sigalg;
      // Before a signature scheme has been settled there is nothing to report, and parg is left
      // untouched.
      if (lu == nullptr || parg == nullptr) return 0;
      *static_cast<int*>(parg) = lu->hash;
      return 1;
    }
    case SSL_CTRL_GET_PEER_TMP_KEY:
    case SSL_CTRL_GET_TMP_KEY: {
      EVP_PKEY* key = cmd == SSL_CTRL_GET_PEER_TMP_KEY ? sc->s3.peer_tmp_key : sc->s3.tmp_key;
      if (sc->session == nullptr || key == nullptr || parg == nullptr) return 0;
      // The caller receives its own reference and must release it with EVP_PKEY_free. The pointer
      // is written only after the reference is taken, so a failure hands nothing out.
      if (EVP_PKEY_up_ref(key) != 1) return 0;
      *static_cast<EVP_PKEY**>(parg) = key;
      return 1;
    }
    case SSL_CTRL_GET_NEGOTIATED_GROUP: {
      // In TLS 1.3 a key exchange done in this handshake takes precedence over the group
      // remembered in the session; without one, the session's value is used.
      if (tsrl_ssl_connection_is_tls13(sc) && sc->s3.did_kex) return group_nid(sc->s3.group_id);
      if (sc->session == nullptr) return 0;
      // Only the low 16 bits are the group id: a stored 0x1001D would give 0x001D.
      return group_nid(static_cast<uint16_t>(sc->session->kex_group & 0xFFFF));
    }
    default: {
      // The first helper's result counts only if it set the flag; otherwise the second overwrites
      // both. A command neither knows ends as 0.
      bool handled = false;
      long r = cert_set_ctrl(sc->cert, cmd, larg, parg, &handled);
      if (!handled)
        r = list_ctrl(sc, nullptr, sc->cert, &sc->ext.supportedgroups, &sc->ext.supportedgroups_len,
                      cmd, larg, parg, &handled);
      return handled ? r : 0;
    }
  }
}

// The context's counterpart of conn_method_ctrl, with the same fallback to the shared helpers.
// Values set here are written to the context alone; no existing connection is touched.
long ctx_method_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  switch (cmd) {
    case SSL_CTRL_SET_TMP_DH_CB:
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    case SSL_CTRL_EXTRA_CHAIN_CERT:
      // The stack is created on the first certificate. The pushed pointer is stored without adding
      // a reference and is later released by the clear command, so ownership passes to the context
      // on success and stays with the caller on failure.
      if (ctx->extra_certs == nullptr) ctx->extra_certs = TESSREL_sk_new_null();
      if (ctx->extra_certs == nullptr || TESSREL_sk_push(ctx->extra_certs, parg) <= 0)
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
      return 1;
    case SSL_CTRL_SET_SERVERNAME_ARG:
      ctx->servername_arg = parg;
      return 1;
    case SSL_CTRL_GET_TICKET_KEYS:
    case SSL_CTRL_SET_TICKET_KEYS:
      return ticket_keys(ctx, cmd, larg, parg);
    case SSL_CTRL_SET_STATUS_CALLBACK_ARG:
      ctx->status_arg = parg;
      return 1;
    case SSL_CTRL_SET_STATUS_TYPE:
      if (!tsrl_ctrl_arg_is_int(larg))
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
      ctx->status_type = static_cast<int>(larg);
      return 1;
    case SSL_CTRL_SET_SRP_ARG:
      // Giving the SRP argument also turns on the SRP mask bit, as the user name and the SRP
      // callback setters do; no command here turns it off again.
      ctx->srp_ctx.srp_Mask |= kSrpMaskKsrp;
      ctx->srp_ctx.SRP_cb_arg = parg;
      return 1;
    case SSL_CTRL_SET_SRP_USERNAME:
      return srp_username(ctx, static_cast<const char*>(parg));
    case SSL_CTRL_SET_SRP_STRENGTH:
      if (!tsrl_ctrl_arg_is_int(larg))
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
      ctx->srp_ctx.strength = static_cast<int>(larg);
      return 1;
    case SSL_CTRL_SET_SRP_PASSWORD:
      return srp_password(ctx, static_cast<const char*>(parg));
    case SSL_CTRL_CLEAR_EXTRA_CHAIN_CERTS:
      TESSREL_sk_pop_free(ctx->extra_certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
      // Resetting to null lets a later add start a new stack and keeps the clear command
      // repeatable.
      ctx->extra_certs = nullptr;
      return 1;
    case SSL_CTRL_GET_STATUS_TYPE:
      return ctx->status_type;
    case SSL_CTRL_GET_STATUS_CALLBACK:
      *static_cast<ssl_status_cb*>(parg) = ctx->status_cb;
      return 1;
    case SSL_CTRL_GET_STATUS_CALLBACK_ARG:
      *static_cast<void**>(parg) = ctx->status_arg;
      return 1;
    case SSL_CTRL_SET_TMP_DH:
      return set_tmp_dh(static_cast<DH*>(parg),
                        [ctx](EVP_PKEY* pk) { return SSL_CTX_set0_tmp_dh_pkey(ctx, pk); });
    case SSL_CTRL_SET_TMP_ECDH:
      if (parg == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
      return ssl_set_tmp_ecdh_groups(&ctx->supportedgroups, &ctx->supportedgroups_len,
                                     static_cast<const EC_KEY*>(parg));
    // With a nonzero larg the caller sees exactly what was added, null included. Either way the
    // pointer is borrowed: no reference is taken.
    case SSL_CTRL_GET_EXTRA_CHAIN_CERTS:
      // Without extra certificates (and larg 0) the current slot's chain stands in.
      *static_cast<TESSREL_STACK**>(parg) =
          ctx->extra_certs == nullptr && larg == 0 ? ctx->cert->key->chain : ctx->extra_certs;
      return 1;
    case SSL_CTRL_SET_CLIENT_CERT_TYPES:
      return set_client_cert_types(ctx->cert, static_cast<const unsigned char*>(parg), larg);
    case SSL_CTRL_SET_CURRENT_CERT:
      // Contexts have no handshake, so the value 3 gets no special treatment here and goes to the
      // slot stepping like any other.
      if (!tsrl_ctrl_arg_is_int(larg)) return 0;
      return ssl_cert_step_slot(ctx->cert, static_cast<int>(larg));
    default: {
      bool handled = false;
      long r = cert_set_ctrl(ctx->cert, cmd, larg, parg, &handled);
      if (!handled)
        r = list_ctrl(nullptr, ctx, ctx->cert, &ctx->supportedgroups, &ctx->supportedgroups_len,
                      cmd, larg, parg, &handled);
      return handled ? r : 0;
    }
  }
}

// Callbacks travel as a generic function pointer. C++ allows converting one to another function
// type and back, but calling it is defined only through its real type, so T must be the type the
// application's function was declared with.
template <typename T>
T callback_as(void (*fp)()) {
  return reinterpret_cast<T>(fp);
}

}  // namespace

// The password is overwritten before its memory is released. The length is taken from the string
// itself, so info must be null-terminated; clearing the pointer makes a repeated call do nothing.
void ssl_srp_free_info(SRP_CTX* srp) {
  if (srp->info != nullptr) TSRL_clear_free(srp->info, std::strlen(srp->info));
  srp->info = nullptr;
}

// The callback that srp_password installs. It reads the connection's SRP settings, not the
// context's, and returns a fresh copy that the receiver must free; null means no password or a
// failed copy.
char* ssl_srp_password_from_info(SSL* s, void*) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->srp_ctx.info == nullptr) return nullptr;
  return TSRL_strdup(sc->srp_ctx.info);
}

long ssl3_ctrl(SSL* s, int cmd, long larg, void* parg) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // An SSL object that yields no connection is refused here, so conn_method_ctrl can use sc
  // without testing it.
  if (sc == nullptr || !tsrl_ssl_ctrl_in_level(kS3Commands, cmd)) return 0;
  return conn_method_ctrl(sc, cmd, larg, parg);
}

long ssl3_ctx_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  if (ctx == nullptr || !tsrl_ssl_ctrl_in_level(kS3CtxCommands, cmd)) return 0;
  return ctx_method_ctrl(ctx, cmd, larg, parg);
}

// Stores callbacks that arrive as function pointers; the arguments for the message and extension
// debug callbacks are set separately through ssl3_ctrl, in either order. A null fp is stored as
// null.
long ssl3_callback_ctrl(SSL* s, int cmd, void (*fp)()) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || !tsrl_ssl_ctrl_in_level(kS3CallbackCommands, cmd)) return 0;
  switch (cmd) {
    case SSL_CTRL_SET_MSG_CALLBACK:
      sc->msg_callback = callback_as<ssl_msg_cb>(fp);
      return 1;
    case SSL_CTRL_SET_EXTENSION_DEBUG_CALLBACK:
      sc->ext.debug_cb = callback_as<decltype(sc->ext.debug_cb)>(fp);
      return 1;
    case SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK:
      sc->not_resumable_session_cb = callback_as<ssl_not_resumable_cb>(fp);
      return 1;
    case SSL_CTRL_SET_TMP_DH_CB:
      // Kept in the certificate set rather than in the connection itself, alongside the automatic
      // DH setting.
      sc->cert->dh_tmp_cb = callback_as<ssl_tmp_dh_cb>(fp);
      return 1;
    default:
      return 0;
  }
}

// The context's counterpart of ssl3_callback_ctrl, adding the host name, certificate status,
// ticket key and SRP callbacks.
long ssl3_ctx_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)()) {
  if (ctx == nullptr || !tsrl_ssl_ctrl_in_level(kS3CtxCallbackCommands, cmd)) return 0;
  switch (cmd) {
    case SSL_CTRL_SET_SERVERNAME_CALLBACK:
      ctx->servername_cb = callback_as<ssl_servername_cb>(fp);
      return 1;
    case SSL_CTRL_SET_STATUS_CALLBACK:
      ctx->status_cb = callback_as<ssl_status_cb>(fp);
      return 1;
    case SSL_CTRL_SET_TICKET_KEY_CALLBACK:
      ctx->ticket_key_cb = callback_as<ssl_ticket_key_cb>(fp);
      return 1;
    case SSL_CTRL_SET_SRP_USERNAME_CALLBACK:
      // The mask bit is set whatever fp is, so storing a null callback does not undo it.
      ctx->srp_ctx.srp_Mask |= kSrpMaskKsrp;
      ctx->srp_ctx.TLS_ext_srp_username_callback =
          callback_as<decltype(ctx->srp_ctx.TLS_ext_srp_username_callback)>(fp);
      return 1;
    case SSL_CTRL_SET_SRP_VERIFY_PARAM_CALLBACK:
      ctx->srp_ctx.srp_Mask |= kSrpMaskKsrp;
      ctx->srp_ctx.SRP_verify_param_callback =
          callback_as<decltype(ctx->srp_ctx.SRP_verify_param_callback)>(fp);
      return 1;
    case SSL_CTRL_SET_SRP_CLIENT_PASSWORD_CALLBACK:
      ctx->srp_ctx.srp_Mask |= kSrpMaskKsrp;
      // This is the same field srp_password fills, so the later of the two calls decides where the
      // password comes from; a password stored earlier stays in info but is no longer served.
      ctx->srp_ctx.SRP_give_srp_client_pwd_callback =
          callback_as<decltype(ctx->srp_ctx.SRP_give_srp_client_pwd_callback)>(fp);
      return 1;
    case SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK:
      ctx->not_resumable_session_cb = callback_as<ssl_not_resumable_cb>(fp);
      return 1;
    case SSL_CTRL_SET_TMP_DH_CB:
      ctx->cert->dh_tmp_cb = callback_as<ssl_tmp_dh_cb>(fp);
      return 1;
    default:
      // The message callback (15) is the context switch's own.
      return 0;
  }
}
