// The checks of a received CMP message: its protection (the MAC under the shared secret, or a
// signature by a sender certificate that is pinned or found and validated against the trust
// store), the expected sender, the transaction id and nonces, and the proof of possession of a
// request; the transaction state is learned from an accepted message.
#include <cstdint>
#include <utility>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Queues the reason and hands ret back, so a failing check is a single return statement; T follows
// the first argument, false for the helpers and 0 for the int functions.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

// Exceeding this number has no effect but a warning in tsrl_cmp_msg_check_update: 10 certificates
// pass silently, 11 are logged, and both messages are processed.
constexpr int kManyExtraCerts = 10;

// The one-line text of a name (the caller frees it), or null.
tsrl::Owned<char> name_text(const X509_NAME* name) {
  return tsrl::Owned<char>(name != nullptr ? X509_NAME_oneline(name, nullptr, 0) : nullptr);
}

// Hexadecimal bytes separated by colons, or null.
tsrl::Owned<char> hex_text(const ASN1_OCTET_STRING* s) {
  return tsrl::Owned<char>(TESSREL_buf2hexstr(ASN1_STRING_get0_data(s), ASN1_STRING_length(s)));
}

// The result may point into text, so the owner has to outlive the call that uses it.
const char* or_text(const tsrl::Owned<char>& text, const char* other) {
  return text != nullptr ? text.get() : other;
}

// The four certificate response types, for which trust_caPubs reads the body through value.ip. A
// type added here must share that layout.
bool is_certrep(int type) {
  return type == TSRL_CMP_PKIBODY_IP || type == TSRL_CMP_PKIBODY_CP ||
         type == TSRL_CMP_PKIBODY_KUP || type == TSRL_CMP_PKIBODY_CCP;
}

// The log callback is off while the candidates are searched silently, and back on every exit.
class LogOff {
 public:
  // A null log_cb does more than silence the log: cert_acceptable takes it as the sign of the
  // silent search and then lets a certificate outside its validity period go on to the path
  // validation.
  explicit LogOff(TSRL_CMP_CTX* ctx) : ctx_(ctx), saved_(ctx->log_cb) { ctx->log_cb = nullptr; }
  ~LogOff() { restore(); }
  LogOff(const LogOff&) = delete;
  LogOff& operator=(const LogOff&) = delete;
  // May run early and again from the destructor; the second call just stores the same saved
  // callback.
  void restore() { ctx_->log_cb = saved_; }

 private:
  TSRL_CMP_CTX* ctx_;
  TSRL_CMP_log_cb_t saved_;
};

bool check_name(const TSRL_CMP_CTX* ctx, bool log_success, const char* actual_desc,
                const X509_NAME* actual, const char* expect_desc, const X509_NAME* expect) {
  // No expectation means nothing to compare, so the check passes. An expected name with no actual
  // one fails.
  if (expect == nullptr) return true;
  if (actual == nullptr) {
    tsrl_cmp_log(WARN, ctx, "missing %s", actual_desc);
    return false;
  }
  if (X509_NAME_cmp(actual, expect) == 0) {
    if (log_success) {
      const tsrl::Owned<char> text = name_text(actual);
      tsrl_cmp_log(INFO, ctx, " %s matches %s: %s", actual_desc, expect_desc, or_text(text, "?"));
    }
    return true;
  }
  const tsrl::Owned<char> have = name_text(actual);
  const tsrl::Owned<char> want = name_text(expect);
  tsrl_cmp_log(INFO, ctx, " actual name in %s = %s", actual_desc, or_text(have, "?"));
  tsrl_cmp_log(INFO, ctx, " does not match %s = %s", expect_desc, or_text(want, "?"));
  return false;
}

bool check_kid(const TSRL_CMP_CTX* ctx, X509* cert, const ASN1_OCTET_STRING* skid) {
  // senderKID is optional in the header, so its absence is no obstacle. Once it is present, a
  // certificate without a Subject Key Identifier is refused, as the two cannot be compared.
  if (skid == nullptr) return true;
  const ASN1_OCTET_STRING* ckid = X509_get0_subject_key_id(cert);
  if (ckid == nullptr) {
    tsrl_cmp_log(WARN, ctx, "missing Subject Key Identifier in certificate");
    return false;
  }
  const tsrl::Owned<char> want = hex_text(skid);
  if (ASN1_OCTET_STRING_cmp(ckid, skid) == 0) {
    tsrl_cmp_log(INFO, ctx, " subjectKID matches senderKID: %s", or_text(want, "?"));
    return true;
  }
  const tsrl::Owned<char> have = hex_text(ckid);
  tsrl_cmp_log(INFO, ctx, " cert Subject Key Identifier = %s", or_text(have, "?"));
  tsrl_cmp_log(INFO, ctx, " does not match senderKID    = %s", or_text(want, "?"));
  return false;
}

// The error of a failed signature check, with a brief description of the certificate.
bool signature_failure(X509* cert, BIO* bio) {
  constexpr unsigned long kBrief =
      X509_FLAG_NO_EXTENSIONS | X509_FLAG_NO_SIGDUMP | X509_FLAG_NO_PUBKEY | X509_FLAG_NO_HEADER;
  char* text = nullptr;
  // The one-byte write appends the null terminator that the memory BIO does not add, so its buffer
  // can be printed as a string. text points into the BIO, which the caller frees after this
  // function has returned.
  if (X509_print_ex(bio, cert, 0, kBrief) > 0 && BIO_write(bio, "", 1) == 1 &&
      BIO_ctrl(bio, BIO_CTRL_INFO, 0, &text) > 0)
    return TSRL_FAIL_DATA(false, ERR_LIB_CMP, CMP_R_ERROR_VALIDATING_SIGNATURE, "\n%s", text);
  return fail(false, CMP_R_ERROR_VALIDATING_SIGNATURE);
}

bool verify_signature(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, X509* cert) {
  if (ctx == nullptr || msg == nullptr || cert == nullptr) return false;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return false;
  auto free_bio = tsrl::scope_exit([&] { BIO_free(bio); });
  // A certificate without key usage may sign.
  if (!ctx->ignore_keyusage && (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) == 0) {
    ERR_raise(ERR_LIB_CMP, CMP_R_MISSING_KEY_USAGE_DIGITALSIGNATURE);
    return signature_failure(cert, bio);
  }
  EVP_PKEY* pubkey = X509_get0_pubkey(cert);
  if (pubkey == nullptr) {
    ERR_raise(ERR_LIB_CMP, CMP_R_FAILED_EXTRACTING_PUBKEY);
    return signature_failure(cert, bio);
  }
  // Protection covers the header and the body, which are borrowed here and encoded together for
  // the check. The extraCerts are not part of it.
  const TSRL_CMP_PROTECTEDPART part{msg->header, msg->body};
  // A negative result is an error rather than a mismatch, so just a positive one counts as
  // verified.
  if (ASN1_item_verify_ex(TSRL_CMP_PROTECTEDPART_it(), msg->header->protectionAlg, msg->protection,
                          &part, nullptr, pubkey, ctx->libctx, ctx->propq) > 0)
    return true;
  return signature_failure(cert, bio);
}

bool verify_PBMAC(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  // The MAC is calculated afresh from the message and the context, and then compared with the
  // received one; the calculated bit string belongs to this function and is freed on both
  // outcomes.
  ASN1_BIT_STRING* expected = tsrl_cmp_calc_protection(ctx, msg);
  if (expected == nullptr) return false;
  const bool valid = tsrl::cmp::same_protection(expected, msg->protection);
  ASN1_BIT_STRING_free(expected);
  return valid || fail(false, CMP_R_WRONG_PBM_VALUE);
}

// Certificates that came under verified shared-secret protection become trusted roots.
bool trust_caPubs(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  const int type = TSRL_CMP_MSG_get_bodytype(msg);
  if (type < 0) return false;
  // Nothing to add is success: other body types carry no caPubs, and without a trust store there
  // is no place to put them.
  if (!is_certrep(type) || ctx->trustedStore == nullptr) return true;
  // The last argument 0 takes all caPubs, not just the self-signed ones.
  return tsrl_cmp_X509_STORE_add1_certs(ctx->trustedStore, msg->body->value.ip->caPubs, 0) != 0;
}

bool in_list(const TESSREL_STACK* certs, const X509* cert) {
  for (int i = TESSREL_sk_num(certs) - 1; i >= 0; --i)
    if (X509_cmp(static_cast<const X509*>(TESSREL_sk_value(certs, i)), cert) == 0) return true;
  return false;
}

// The trust store's verify callback decides about a certificate outside its validity period.
bool time_excused(const TSRL_CMP_CTX* ctx, X509* cert, int error) {
  X509_STORE* store = ctx->trustedStore;
  const X509_STORE_CTX_verify_cb cb = store != nullptr ? X509_STORE_get_verify_cb(store) : nullptr;
  if (cb == nullptr) return false;
  X509_STORE_CTX* csc = X509_STORE_CTX_new_ex(ctx->libctx, ctx->propq);
  if (csc == nullptr) return false;
  bool ok = false;
  if (X509_STORE_CTX_init(csc, store, cert, nullptr)) {
    // The callback is called by hand, outside a real path validation, so the error and the
    // certificate it may look at have to be set first.
    X509_STORE_CTX_set_error(csc, error);
    X509_STORE_CTX_set_current_cert(csc, cert);
    // The 0 tells the callback that the check has failed; a positive answer overrides that.
    // Without a callback, or when the setup fails, the certificate is not excused.
    ok = cb(0, csc) > 0;
  }
  X509_STORE_CTX_free(csc);
  return ok;
}

// Tells whether cert could have signed msg, which says nothing about trust: the caller must still
// validate its path. The cheap comparisons come before the signature check. checked1 and checked2
// are the sources searched earlier, whose certificates are not tried again.
bool cert_acceptable(const TSRL_CMP_CTX* ctx, const char* desc1, const char* desc2, X509* cert,
                     const TESSREL_STACK* checked1, const TESSREL_STACK* checked2,
                     const TSRL_CMP_MSG* msg) {
  const bool self_issued = X509_check_issued(cert, cert) == X509_V_OK;
  const X509_VERIFY_PARAM* vpm =
      ctx->trustedStore != nullptr ? X509_STORE_get0_param(ctx->trustedStore) : nullptr;
  tsrl_cmp_log(INFO, ctx, " considering %s%s %s with..", self_issued ? "self-issued " : "", desc1,
               desc2);
  const tsrl::Owned<char> subject = name_text(X509_get_subject_name(cert));
  tsrl_cmp_log(INFO, ctx, "  subject = %s", or_text(subject, "?"));
  if (!self_issued) {
    const tsrl::Owned<char> issuer = name_text(X509_get_issuer_name(cert));
    tsrl_cmp_log(INFO, ctx, "  issuer  = %s", or_text(issuer, "?"));
  }
  if (in_list(checked1, cert) || in_list(checked2, cert)) {
    tsrl_cmp_log(INFO, ctx, " cert has already been checked");
    return false;
  }
  // Zero means within the validity period, a positive value expired, a negative one not yet valid.
  // The store's verification parameters, when there are any, take part in the decision.
  const int time_cmp = X509_cmp_timeframe(vpm, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  if (time_cmp != 0) {
    tsrl_cmp_log(WARN, ctx, time_cmp > 0 ? "cert has expired" : "cert is not yet valid");
    // The silent search leaves the time to the path validation.
    if (ctx->log_cb != nullptr &&
        !time_excused(ctx, cert,
                      time_cmp > 0 ? X509_V_ERR_CERT_HAS_EXPIRED : X509_V_ERR_CERT_NOT_YET_VALID))
      return false;
  }
  // A sender that is not a directory name is passed on as null, which check_name accepts, so the
  // subject is then not compared.
  const GENERAL_NAME* sender = msg->header->sender;
  if (!check_name(
          ctx, true, "cert subject", X509_get_subject_name(cert), "sender field",
          sender != nullptr && sender->type == GEN_DIRNAME ? sender->d.directoryName : nullptr))
    return false;
  if (!check_kid(ctx, cert, msg->header->senderKID)) return false;
  // Comes before the signature check, so a certificate whose extensions cannot be processed is
  // dropped before its key is used.
  if (!tsrl_x509v3_cache_extensions(cert)) {
    tsrl_cmp_log(WARN, ctx, "cert appears to be invalid");
    return false;
  }
  if (!verify_signature(ctx, msg, cert)) {
    tsrl_cmp_log(WARN, ctx, "msg signature verification failed");
    return false;
  }
  tsrl_cmp_log(INFO, ctx, " cert seems acceptable");
  return true;
}

bool check_cert_path(const TSRL_CMP_CTX* ctx, X509_STORE* store, X509* cert) {
  if (TSRL_CMP_validate_cert_path(ctx, store, cert)) return true;
  tsrl_cmp_log(WARN, ctx, "msg signature validates but cert path validation failed");
  return false;
}

// The exceptional mode of a first enrolment: a self-issued certificate among the extra
// certificates of an ip serves as trust anchor for the sender and the enrolled certificate.
// Other bodies hold no enrolled certificate and bring no anchor. On success the store of those
// anchors is the caller's.
X509_STORE* check_cert_path_3gpp(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, X509* cert) {
  if (!ctx->trust_ip_extra_certs || TSRL_CMP_MSG_get_bodytype(msg) != TSRL_CMP_PKIBODY_IP)
    return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  auto free_store = tsrl::scope_exit([&] { X509_STORE_free(store); });
  // The store starts empty and takes just the self-signed extra certificates, so ctx->trustedStore
  // plays no part in this mode.
  if (!tsrl_cmp_X509_STORE_add1_certs(store, msg->extraCerts, 1)) return nullptr;
  if (!TSRL_CMP_validate_cert_path(ctx, store, cert)) {
    tsrl_cmp_log(WARN, ctx, "also exceptional 3GPP mode cert path validation failed");
    return nullptr;
  }
  // Looks at the first response. If it yields no certificate, this mode fails even though the
  // sender's certificate has just validated.
  const TSRL_CMP_CERTRESPONSE* crep =
      tsrl_cmp_certrepmessage_get0_certresponse(msg->body->value.ip, 0);
  X509* enrolled = crep != nullptr ? tsrl_cmp_certresponse_get1_cert(ctx, crep) : nullptr;
  if (enrolled == nullptr) return nullptr;
  // The enrolled certificate must lead to the same anchors as the sender's; one of the two alone
  // is not enough.
  const bool ok = TSRL_CMP_validate_cert_path(ctx, store, enrolled) != 0;
  X509_free(enrolled);
  if (!ok) return nullptr;
  // Every earlier return lets the guard free the store; from here on the caller has to free it or
  // pass it on.
  free_store.release();
  return store;
}

// The sender certificate of the transaction from now on, with the anchors that validated it in
// 3GPP mode (taken over), or none.
bool set_validated(TSRL_CMP_CTX* ctx, X509* cert, X509_STORE* anchors_3gpp) {
  // anchors_3gpp is consumed on both outcomes, so the caller must not free it. Null, as passed in
  // normal mode, replaces any anchors of an earlier 3GPP validation.
  if (!tsrl_cmp_ctx_set1_validatedSrvCert(ctx, cert)) {
    X509_STORE_free(anchors_3gpp);
    return false;
  }
  tsrl_cmp_ctx_set0_validatedSrvCert_anchors(ctx, anchors_3gpp);
  return true;
}

bool check_msg_with_certs(TSRL_CMP_CTX* ctx, const TESSREL_STACK* certs, const char* desc,
                          const TESSREL_STACK* checked1, const TESSREL_STACK* checked2,
                          const TSRL_CMP_MSG* msg, bool mode_3gpp) {
  const int n = TESSREL_sk_num(certs);
  if (n <= 0) {
    tsrl_cmp_log(WARN, ctx, "no %s", desc);
    return false;
  }
  bool any_acceptable = false;
  for (int i = 0; i < n; ++i) {
    auto* cert = static_cast<X509*>(TESSREL_sk_value(certs, i));
    // A null entry ends the whole search instead of being skipped.
    if (cert == nullptr) return false;
    if (!cert_acceptable(ctx, "cert from", desc, cert, checked1, checked2, msg)) continue;
    any_acceptable = true;
    if (!mode_3gpp) {
      // The first certificate that is acceptable and has a valid path ends the search and is
      // cached. If it cannot be cached, the result is false and no further candidate is tried.
      if (check_cert_path(ctx, ctx->trustedStore, cert)) return set_validated(ctx, cert, nullptr);
    } else if (X509_STORE* anchors = check_cert_path_3gpp(ctx, msg, cert); anchors != nullptr) {
      return set_validated(ctx, cert, anchors);
    }
  }
  // checked1 is null for the extraCerts, the first source searched, so this warning is not
  // repeated for the later sources.
  if (checked1 == nullptr && !any_acceptable)
    tsrl_cmp_log(WARN, ctx, "no acceptable cert in extraCerts");
  return false;
}

// Tries the three sources in turn: the message's extraCerts, the context's untrusted certificates,
// then the trust store. Normal mode serves any message; 3GPP mode ends at once unless the message
// is an ip and trust_ip_extra_certs is set.
bool check_msg_all_certs(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, bool mode_3gpp) {
  if (ctx->trust_ip_extra_certs && TSRL_CMP_MSG_get_bodytype(msg) == TSRL_CMP_PKIBODY_IP)
    tsrl_cmp_log(INFO, ctx,
                 mode_3gpp ? "normal mode failed; trying now 3GPP mode trusting extraCerts"
                           : "trying first normal mode using trust store");
  else if (mode_3gpp)
    return false;
  if (check_msg_with_certs(ctx, msg->extraCerts, "extraCerts", nullptr, nullptr, msg, mode_3gpp))
    return true;
  // tsrl_cmp_msg_check_update has already put the extraCerts among the untrusted certificates, so
  // without the skip list they would be verified twice.
  if (check_msg_with_certs(ctx, ctx->untrusted, "untrusted certs", msg->extraCerts, nullptr, msg,
                           mode_3gpp))
    return true;
  if (ctx->trustedStore == nullptr) {
    tsrl_cmp_log(WARN, ctx, mode_3gpp ? "no self-issued extraCerts" : "no trusted store");
    return false;
  }
  // The list comes with references of its own, so both the list and its certificates are released
  // after the search.
  TESSREL_STACK* trusted = X509_STORE_get1_all_certs(ctx->trustedStore);
  const bool ok = check_msg_with_certs(
      ctx, trusted, mode_3gpp ? "self-issued extraCerts" : "certs in trusted store",
      msg->extraCerts, ctx->untrusted, msg, mode_3gpp);
  TESSREL_sk_pop_free(trusted, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  return ok;
}

// A certificate validated in 3GPP mode validates the later messages of its transaction
// against the same anchors, which those messages need not carry (RFC 4210 section 5.3.2).
bool cached_cert_validates(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, X509* cert) {
  // Being cached does not spare the certificate anything: the signature of this message, the names
  // and the path are all checked again.
  if (!cert_acceptable(ctx, "previously validated", "sender cert", cert, nullptr, nullptr, msg))
    return false;
  // Anchors kept from 3GPP mode decide alone; there is no fallback to the trust store when they
  // fail.
  if (X509_STORE* anchors = ctx->validatedSrvCert_anchors; anchors != nullptr)
    return check_cert_path(ctx, anchors, cert);
  if (check_cert_path(ctx, ctx->trustedStore, cert)) return true;
  X509_STORE* anchors = check_cert_path_3gpp(ctx, msg, cert);
  if (anchors == nullptr) return false;
  tsrl_cmp_ctx_set0_validatedSrvCert_anchors(ctx, anchors);
  return true;
}

// Looks for the signer in up to three rounds: the cached certificate, a silent search of all
// sources, and, if that fails and a log callback is set, the same search with logging. The silent
// round decides; the logged one is for diagnosis.
bool check_msg_find_cert(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  const GENERAL_NAME* sender = msg->header->sender;
  if (sender == nullptr || msg->body == nullptr) return false;
  if (sender->type != GEN_DIRNAME) return fail(false, CMP_R_SENDER_GENERALNAME_TYPE_NOT_SUPPORTED);
  TSRL_CMP_CTX_print_errors(ctx);
  // Read before the search, so that a changed value afterwards shows that memory was refused while
  // it ran.
  const uint32_t refusals = tsrl_mem_refusals();
  // Failed candidates leave errors behind even when a later one succeeds. The mark lets success
  // remove them, while errors queued before stay.
  ERR_set_mark();
  LogOff log_off(ctx);
  if (X509* cached = ctx->validatedSrvCert; cached != nullptr) {
    if (cached_cert_validates(ctx, msg, cached)) {
      log_off.restore();
      ERR_pop_to_mark();
      return true;
    }
    // It no longer validates: dropped, and checked once more for the diagnostics.
    if (!X509_up_ref(cached)) return false;
    // Clearing the cache gives up the context's reference; the one taken just above keeps the
    // certificate alive for the second check.
    tsrl_cmp_ctx_set1_validatedSrvCert(ctx, nullptr);
    cached_cert_validates(ctx, msg, cached);
    X509_free(cached);
  }
  // 3GPP mode is reached once normal mode has failed for every source, so the trust store takes
  // precedence over anchors brought by the message.
  const bool found = check_msg_all_certs(ctx, msg, false) || check_msg_all_certs(ctx, msg, true);
  log_off.restore();
  if (found) {
    ERR_pop_to_mark();
    return true;
  }
  // A search cut short by memory says so, not that the sender's certificate is at fault.
  if (tsrl_mem_refusals() != refusals) {
    ERR_pop_to_mark();
    return fail(false, ERR_R_MALLOC_FAILURE);
  }
  // Drops the mark but keeps the errors, which now explain the failure to the caller.
  ERR_clear_last_mark();
  const X509_NAME* name = sender->d.directoryName;
  const tsrl::Owned<char> sname = name_text(name);
  const ASN1_OCTET_STRING* skid = msg->header->senderKID;
  const tsrl::Owned<char> kid = skid != nullptr ? hex_text(skid) : tsrl::Owned<char>();
  if (ctx->log_cb != nullptr) {
    tsrl_cmp_log(INFO, ctx, "trying to verify msg signature with a valid cert that..");
    if (sname != nullptr) tsrl_cmp_log(INFO, ctx, "matches msg sender    = %s", sname.get());
    if (skid != nullptr)
      tsrl_cmp_log(INFO, ctx, "matches msg senderKID = %s", or_text(kid, "?"));
    else
      tsrl_cmp_log(INFO, ctx, "while msg header does not contain senderKID");
    // Once more with the log on, so that its lines say why each candidate failed; the errors
    // of the silent search are on the queue already.
    ERR_set_mark();
    // Same order as the silent search. The outcome is not used: the function fails below either
    // way, and the errors queued a second time are popped.
    if (!check_msg_all_certs(ctx, msg, false)) check_msg_all_certs(ctx, msg, true);
    ERR_pop_to_mark();
  }
  return TSRL_FAIL_DATA(false, ERR_LIB_CMP, CMP_R_NO_SUITABLE_SENDER_CERT,
                        "for msg sender name = %s%s%s", or_text(sname, "?"),
                        skid != nullptr ? " and for msg senderKID = " : "",
                        skid != nullptr ? or_text(kid, "?") : "");
}

bool check_transactionID_or_nonce(const ASN1_OCTET_STRING* expected,
                                  const ASN1_OCTET_STRING* actual, int reason) {
  // Nothing to expect, such as a transaction id before the first message has been accepted, means
  // any value passes, even a missing one. With an expected value, a missing actual one fails and
  // is reported as "(none)".
  if (expected == nullptr) return true;
  if (actual != nullptr && ASN1_OCTET_STRING_cmp(expected, actual) == 0) return true;
  const tsrl::Owned<char> want = hex_text(expected);
  const tsrl::Owned<char> have = actual != nullptr ? hex_text(actual) : tsrl::Owned<char>();
  return TSRL_FAIL_DATA(false, ERR_LIB_CMP, reason, "expected = %s, actual = %s",
                        or_text(want, "?"), actual == nullptr ? "(none)" : or_text(have, "?"));
}

// Takes the sender's certificates to the front of the untrusted ones; *added says how many.
bool add_untrusted(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, int* added) {
  *added = 0;
  if (TESSREL_sk_num(msg->extraCerts) <= 0) return true;
  if (ctx->untrusted == nullptr && (ctx->untrusted = TESSREL_sk_new_null()) == nullptr)
    return false;
  // The growth of the list is counted, not the certificates received, because duplicates are left
  // out: of 3 received with 1 already present, 2 are added. It is also set after a failure, so a
  // partial addition can be undone.
  const int before = TESSREL_sk_num(ctx->untrusted);
  const int ok =
      X509_add_certs(ctx->untrusted, msg->extraCerts,
                     X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_PREPEND | X509_ADD_FLAG_NO_DUP);
  *added = TESSREL_sk_num(ctx->untrusted) - before;
  return ok != 0;
}

// Undoes add_untrusted by shifting from the front, so nothing else may be put at the front of the
// list in between.
void drop_untrusted(TSRL_CMP_CTX* ctx, int added) {
  for (int i = 0; i < added; ++i) X509_free(static_cast<X509*>(TESSREL_sk_shift(ctx->untrusted)));
}

bool recipNonce_acceptable(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  const TSRL_CMP_PKIHEADER* hdr = msg->header;
  // The first comparison queues an error on mismatch; the mark lets it be withdrawn when the nonce
  // of the starting request fits after all.
  ERR_set_mark();
  if (check_transactionID_or_nonce(ctx->senderNonce, hdr->recipNonce, CMP_R_RECIPNONCE_UNMATCHED)) {
    ERR_pop_to_mark();
    return true;
  }
  // The final response after polling answers the request that started it.
  if (ctx->first_senderNonce != nullptr &&
      TSRL_CMP_MSG_get_bodytype(msg) != TSRL_CMP_PKIBODY_POLLREP && hdr->recipNonce != nullptr &&
      ASN1_OCTET_STRING_cmp(ctx->first_senderNonce, hdr->recipNonce) == 0) {
    ERR_pop_to_mark();
    return true;
  }
  // Neither nonce fits, or the second was not allowed. A pollRep must answer the latest request:
  // if polling began with nonce A and the last request used B, a final ip may carry A or B, a
  // pollRep just B.
  ERR_clear_last_mark();
  return false;
}

// Runs once the protection is verified or waived by the callback. The comparisons come first and
// the context is changed after them, so a message with a wrong id or nonce teaches the transaction
// nothing.
bool check_after_protection(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, bool mac_verified) {
  const TSRL_CMP_PKIHEADER* hdr = msg->header;
  const int pvno = tsrl_cmp_hdr_get_pvno(hdr);
  if (pvno != 2 && pvno != 3) return fail(false, CMP_R_UNEXPECTED_PVNO);
  if (TSRL_CMP_MSG_get_bodytype(msg) < 0) return fail(false, CMP_R_PKIBODY_ERROR);
  if (!check_transactionID_or_nonce(ctx->transactionID, hdr->transactionID,
                                    CMP_R_TRANSACTIONID_UNMATCHED))
    return false;
  if (!recipNonce_acceptable(ctx, msg)) return false;
  // The id is learned when the context has none; otherwise it was compared above and stays.
  if (ctx->transactionID == nullptr && !TSRL_CMP_CTX_set1_transactionID(ctx, hdr->transactionID))
    return false;
  // The peer's senderNonce is kept as the recipNonce of this side.
  if (!tsrl_cmp_ctx_set1_recipNonce(ctx, hdr->senderNonce)) return false;
  // mac_verified is false when the callback let the message through, so its caPubs are not
  // trusted, nor are those of a message protected by a signature. This comes last because it
  // extends the trust store.
  if (mac_verified && tsrl_cmp_hdr_get_protection_nid(hdr) == NID_id_PasswordBasedMAC &&
      !trust_caPubs(ctx, msg))
    return false;
  return true;
}

}  // namespace

namespace tsrl::cmp {

bool same_protection(const ASN1_BIT_STRING* expected, const ASN1_BIT_STRING* got) {
  const int len = ASN1_STRING_length(got);
  // The lengths must agree before the bytes are compared, or the comparison could read past the
  // shorter value. A bit string with unused bits is refused even when its bytes match.
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  return len >= 0 && ASN1_STRING_type(expected) == ASN1_STRING_type(got) &&
         ASN1_STRING_length(expected) == len && tsrl_asn1_string_get_bits_left(got) == 0 &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(expected), ASN1_STRING_get0_data(got),
                       static_cast<size_t>(len)) == 0;
}

}  // namespace tsrl::cmp

extern "C" {

int TSRL_CMP_validate_cert_path(const TSRL_CMP_CTX* ctx, X509_STORE* trusted_store, X509* cert) {
  if (ctx == nullptr || cert == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  if (trusted_store == nullptr) return fail(0, CMP_R_MISSING_TRUST_STORE);
  X509_STORE_CTX* csc = X509_STORE_CTX_new_ex(ctx->libctx, ctx->propq);
  if (csc == nullptr) return 0;
  // The untrusted certificates can help to build the chain, but it has to end in trusted_store. A
  // negative result of the verification counts as invalid.
  const bool valid =
      X509_STORE_CTX_init(csc, trusted_store, cert, ctx->untrusted) && X509_verify_cert(csc) > 0;
  X509_STORE_CTX_free(csc);
  // A suitable error is queued even when the verify callback left none.
  if (!valid && ERR_GET_REASON(ERR_peek_last_error()) != CMP_R_POTENTIALLY_INVALID_CERTIFICATE)
    ERR_raise(ERR_LIB_CMP, CMP_R_POTENTIALLY_INVALID_CERTIFICATE);
  TSRL_CMP_CTX_print_errors(ctx);
  return valid ? 1 : 0;
}

// The protection algorithm selects the path: password-based MAC needs the shared secret, DH-based
// MAC is refused, and anything else is treated as a signature. Success on the signature path
// leaves the signer in validatedSrvCert, which is why ctx is not const.
int TSRL_CMP_validate_msg(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  tsrl_cmp_log(DEBUG, ctx, "validating CMP message");
  if (ctx == nullptr || msg == nullptr || msg->header == nullptr || msg->body == nullptr)
    return fail(0, CMP_R_NULL_ARGUMENT);
  const TSRL_CMP_PKIHEADER* hdr = msg->header;
  if (hdr->protectionAlg == nullptr || msg->protection == nullptr ||
      ASN1_STRING_get0_data(msg->protection) == nullptr)
    return fail(0, CMP_R_MISSING_PROTECTION);
  switch (tsrl_cmp_hdr_get_protection_nid(hdr)) {
    case NID_id_PasswordBasedMAC:
      if (ctx->secretValue == nullptr) {
        tsrl_cmp_log(INFO, ctx,
                     "no secret available for verifying PBM-based CMP message protection");
        return fail(0, CMP_R_MISSING_SECRET);
      }
      // The caPubs are trusted by tsrl_cmp_msg_check_update, once every check has passed.
      if (verify_PBMAC(ctx, msg)) {
        tsrl_cmp_log(DEBUG, ctx, "successfully validated PBM-based CMP message protection");
        return 1;
      }
      tsrl_cmp_log(WARN, ctx, "verifying PBM-based CMP message protection failed");
      return 0;
    case NID_id_DHBasedMac:
      return fail(0, CMP_R_UNSUPPORTED_PROTECTION_ALG_DHBASEDMAC);
    default:
      break;
  }
  // A pinned certificate is the sole candidate and needs no path validation. If it does not verify
  // the message, the call fails without searching for another.
  if (ctx->srvCert != nullptr) {
    if (verify_signature(ctx, msg, ctx->srvCert)) {
      tsrl_cmp_log(DEBUG, ctx,
                   "successfully validated signature-based CMP message protection using pinned "
                   "server cert");
      // The result of caching is the result of the call, so a verified message still fails if the
      // certificate cannot be stored.
      return tsrl_cmp_ctx_set1_validatedSrvCert(ctx, ctx->srvCert);
    }
    tsrl_cmp_log(WARN, ctx, "CMP message signature verification failed");
    return fail(0, CMP_R_SRVCERT_DOES_NOT_VALIDATE_MSG);
  }
  // Applies when a secret is set but no store. With neither, the search still runs, since 3GPP
  // mode can take its anchors from the message itself.
  if (ctx->trustedStore == nullptr && ctx->secretValue != nullptr) {
    tsrl_cmp_log(INFO, ctx,
                 "no trust store nor pinned server cert available for verifying signature-based "
                 "CMP message protection");
    return fail(0, CMP_R_MISSING_TRUST_ANCHOR);
  }
  if (!check_msg_find_cert(ctx, msg)) return 0;
  tsrl_cmp_log(DEBUG, ctx,
               "successfully validated signature-based CMP message protection using trust store");
  return 1;
}

}  // extern "C"

// The steps run in a fixed order: sender name, extra certificates, protection or callback, then
// id, nonces and caPubs. Two scope guards undo the changes to the certificate list and the cached
// sender certificate unless the message gets through all of them.
int tsrl_cmp_msg_check_update(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg,
                              tsrl_cmp_allow_unprotected_cb_t cb, int cb_arg) {
  if (ctx == nullptr || msg == nullptr || msg->header == nullptr)
    return fail(0, CMP_R_NULL_ARGUMENT);
  const TSRL_CMP_PKIHEADER* hdr = msg->header;
  const X509_NAME* expected = ctx->expected_sender;
  // An explicitly set sender wins over the subject of the pinned certificate. With neither, any
  // sender passes this step.
  if (expected == nullptr && ctx->srvCert != nullptr)
    expected = X509_get_subject_name(ctx->srvCert);
  if (expected != nullptr) {
    const GENERAL_NAME* sender = hdr->sender;
    if (sender == nullptr || sender->type != GEN_DIRNAME)
      return fail(0, CMP_R_SENDER_GENERALNAME_TYPE_NOT_SUPPORTED);
    if (!check_name(ctx, false, "sender DN field", sender->d.directoryName, "expected sender",
                    expected)) {
      const tsrl::Owned<char> text = name_text(sender->d.directoryName);
      return TSRL_FAIL_DATA(0, ERR_LIB_CMP, CMP_R_UNEXPECTED_SENDER, "%s",
                            or_text(text, "<unknown>"));
    }
  }
  const int num_extra = TESSREL_sk_num(msg->extraCerts);
  if (num_extra > kManyExtraCerts)
    tsrl_cmp_log(WARN, ctx, "received CMP message contains %d extraCerts", num_extra);
  // The extra certificates serve the check of their own message; they stay for later ones only
  // when it passes, as they lie outside the protection.
  int added = 0;
  // Set up before the certificates are added, and reading added by reference, so it also cleans up
  // when the adding itself fails half-way.
  auto drop_added = tsrl::scope_exit([&] { drop_untrusted(ctx, added); });
  if (!add_untrusted(ctx, msg, &added)) return 0;
  // A refused message leaves the transaction's sender certificate, and the anchors that
  // validated it, as it found them: anyone may send one, and the transaction's next message may
  // rely on the cache when it carries no extra certificates.
  X509* const validated_before = ctx->validatedSrvCert;
  X509_STORE* const anchors_before = ctx->validatedSrvCert_anchors;
  // The validation may replace both cached objects and release the context's references. These
  // extra ones keep the old objects alive so they can be put back.
  if (validated_before != nullptr && !X509_up_ref(validated_before)) return 0;
  if (anchors_before != nullptr && !X509_STORE_up_ref(anchors_before)) {
    X509_free(validated_before);
    return 0;
  }
  bool accepted = false;
  auto restore_cache = tsrl::scope_exit([&] {
    // Once accepted, the context keeps what it has now and just the extra references are given up.
    // Otherwise the exchange moves them back into the context and frees whatever the refused
    // message had put there.
    if (accepted) {
      X509_free(validated_before);
      X509_STORE_free(anchors_before);
      return;
    }
    X509_free(std::exchange(ctx->validatedSrvCert, validated_before));
    X509_STORE_free(std::exchange(ctx->validatedSrvCert_anchors, anchors_before));
  });
  bool valid = false;
  // Kept apart from valid because the callback can accept a message whose protection did not
  // verify; the later checks must know the difference.
  bool verified = false;
  ERR_set_mark();
  if (hdr->protectionAlg != nullptr) {
    verified = TSRL_CMP_validate_msg(ctx, msg) == 1;
    // The callback is asked after the validation has failed. Its third argument is 1 for
    // protection that did not verify and 0, below, for a message without any.
    valid = verified || (cb != nullptr && cb(ctx, msg, 1, cb_arg) > 0);
  } else {
    valid = cb != nullptr && cb(ctx, msg, 0, cb_arg) > 0;
  }
  if (valid)
    ERR_pop_to_mark();
  else
    ERR_clear_last_mark();
  if (!valid)
    return fail(0, hdr->protectionAlg != nullptr ? CMP_R_ERROR_VALIDATING_PROTECTION
                                                 : CMP_R_MISSING_PROTECTION);
  if (!check_after_protection(ctx, msg, verified)) return 0;
  // Set after the last check that can refuse the message; any return before this point restores
  // the cached certificate and anchors.
  accepted = true;
  // With no_cache_extra_certs the guard stays armed, so the added certificates are removed on
  // return even though the message was accepted.
  if (!ctx->no_cache_extra_certs) {
    drop_added.release();
    ctx->untrusted_received += added;
  }
  return 1;
}

int tsrl_cmp_verify_popo(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg, int accept_RAVerified) {
  if (ctx == nullptr || msg == nullptr || msg->body == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  switch (msg->body->type) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_KUR:
      // The three request types are read through the same member, value.ir. accept_RAVerified
      // matters here alone; a PKCS#10 request ignores it.
      return TSRL_CRMF_MSGS_verify_popo(msg->body->value.ir, 0, accept_RAVerified, ctx->libctx,
                                        ctx->propq);
    case TSRL_CMP_PKIBODY_P10CR: {
      X509_REQ* req = msg->body->value.p10cr;
      // A PKCS#10 request is signed with the key it asks to have certified, so verifying it with
      // its own public key proves possession of the private one.
      if (X509_REQ_verify_ex(req, X509_REQ_get0_pubkey(req), ctx->libctx, ctx->propq) > 0) return 1;
      return fail(0, CMP_R_REQUEST_NOT_ACCEPTED);
    }
    default:
      // Any other body carries no request whose proof could be checked, so it is an error, not a
      // pass.
      return fail(0, CMP_R_PKIBODY_ERROR);
  }
}
