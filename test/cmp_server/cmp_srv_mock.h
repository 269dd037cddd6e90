// A test CA behind a CMP server context: its callbacks issue certificates for the requested key
// (signed with the CMP test CA's key), revoke, answer general messages and polls as the test
// sets them up, and record what they were handed. With the client contexts the suites build
// their requests with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "cmp_protect/cmp_signers.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "tessrel/cmp.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::cmp {

// Messages come from the C library, so unique_ptr needs this deleter; a plain delete would not
// release the parts hanging off the message.
struct MsgFree {
  void operator()(TSRL_CMP_MSG* m) const { TSRL_CMP_MSG_free(m); }
};
using Msg = std::unique_ptr<TSRL_CMP_MSG, MsgFree>;

// The length is passed explicitly, so bytes after an embedded zero are kept; certConf relies on
// this to record a binary hash. A null string gives "", which a caller cannot tell from an empty
// one.
inline std::string to_string(const ASN1_STRING* s) {
  return s == nullptr ? std::string()
                      : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                    static_cast<size_t>(ASN1_STRING_length(s)));
}

// Each call builds a new store because MockCa::init and client_ctx pass it to a set0 function,
// which takes it over. The store holds its own reference to ca, so the caller still owns and frees
// the certificate.
inline X509_STORE* ca_store(X509* ca) {
  X509_STORE* store = X509_STORE_new();
  if (store != nullptr) X509_STORE_add_cert(store, ca);
  return store;
}

// A certificate for key and subject, issued by ca with ca_key (a day's validity).
inline X509* issue(X509* ca, EVP_PKEY* ca_key, EVP_PKEY* key, const X509_NAME* subject,
                   long serial) {
  // The subject and the public key are copied or referenced by the setters, so the caller keeps
  // ownership of key and subject and owns the returned certificate.
  X509* cert = X509_new();
  // Version 2 is the encoded value of X.509 v3. The start lies 60 seconds back so that a check
  // made in the same second, or on a slightly slower clock, does not find the certificate not yet
  // valid. Signing comes last because it covers the fields set before it; it returns the
  // signature's length, hence the test for more than 0.
  const bool ok = cert != nullptr && X509_set_version(cert, 2) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1 &&
                  X509_set_issuer_name(cert, X509_get_subject_name(ca)) == 1 &&
                  X509_set_subject_name(cert, subject) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert), -60) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr &&
                  X509_set_pubkey(cert, key) == 1 && X509_sign(cert, ca_key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// The behaviour and the records of the test CA.
struct MockCa {
  // These three are owned by the struct: init fills them and the destructor frees them. Call init
  // once per object, since it assigns without releasing earlier values.
  TSRL_CMP_SRV_CTX* srv = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* ca_key = nullptr;

  // What the callbacks answer.
  int cert_status = TSRL_CMP_PKISTATUS_accepted;
  // Used only when cert_status is rejection or waiting; a response that carries a certificate gets
  // 0 instead.
  int cert_fail_info = 0;
  int polls_before_answer = 0;  // pollReps before the held request is handed back
  // Copied into each pollReq answer that tells the client to wait.
  int64_t check_after = 1;
  int delay = 0;  // the delayed-delivery result for certificate requests
  int rr_status = TSRL_CMP_PKISTATUS_accepted;
  std::vector<std::string> genp_texts;  // each becomes an item of the genp
  bool genm_ok = true;
  int clean_result = 1;
  bool certConf_ok = true;

  // What they were handed.
  int cert_calls = 0, rr_calls = 0, genm_calls = 0, error_calls = 0, certConf_calls = 0;
  int poll_calls = 0, delay_calls = 0;
  // Stays -99 until cert_request writes it, so a recorded id of 0 or -1 can be told from no call
  // at all.
  int last_certReqId = -99;
  bool had_crm = false, had_p10cr = false;
  X509* issued = nullptr;            // the last certificate issued
  X509_REQ* received_p10 = nullptr;  // the last PKCS#10 request
  // Counted up for each attempt to issue: the first certificate gets 100, the next 101. A request
  // without a usable key takes no number.
  long next_serial = 100;
  std::string rr_issuer, rr_serial;
  // The values are added as bits, so 3 means both were given and 0 neither.
  int rr_args = 0;  // 1 issuer, 2 serial
  int genm_items = 0;
  // -1 stands both for no error call yet and for a call without status info; error_calls tells
  // them apart.
  int error_status = -1;
  long error_code = -1;
  int error_details = 0;
  int certConf_id = -99;
  std::string certConf_hash;
  int certConf_status = -1;
  std::vector<bool> clean_with_id;  // clean_transaction calls: with an id or without
  // Owned here until pollReq hands it over. At most one request is held at a time.
  TSRL_CMP_MSG* held = nullptr;
  // Counts every poll and is never reset. Once it is above 0, neither cert_request nor delayed
  // sets a request aside again, so one object plays through a single polling round.
  int held_polls = 0;

  MockCa() = default;
  // Copies would free the same pointers twice, and the server context keeps the address of this
  // object as its custom context, so the object must also stay where it is while srv lives.
  MockCa(const MockCa&) = delete;
  MockCa& operator=(const MockCa&) = delete;
  ~MockCa() {
    TSRL_CMP_SRV_CTX_free(srv);
    TSRL_CMP_MSG_free(held);
    X509_free(issued);
    X509_REQ_free(received_p10);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
  }

  // The server with the given signer kind's credentials and the CA as trust anchor.
  bool init(const char* signer) {
    // Stored in the members before the null check, so whatever was loaded is freed by the
    // destructor even when init returns false.
    ca = load_cert("ca");
    ca_key = load_key("ca");
    srv = TSRL_CMP_SRV_CTX_new(nullptr, nullptr);
    if (ca == nullptr || ca_key == nullptr || srv == nullptr) return false;
    TSRL_CMP_CTX* ctx = TSRL_CMP_SRV_CTX_get0_cmp_ctx(srv);
    // The set1 calls below take their own references, so these local owners may release theirs on
    // return.
    Ptr<X509> cert(load_cert(signer));
    Key key(load_key(signer));
    return cert && key && TSRL_CMP_CTX_set1_cert(ctx, cert.get()) == 1 &&
           TSRL_CMP_CTX_set1_pkey(ctx, key.get()) == 1 &&
           TSRL_CMP_CTX_set0_trustedStore(ctx, ca_store(ca)) == 1 &&
           TSRL_CMP_CTX_set_log_cb(ctx, record_log) == 1 &&
           TSRL_CMP_CTX_set_option(ctx, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG) == 1 &&
           TSRL_CMP_SRV_CTX_init(srv, this, cert_request, rr, genm, error, certConf, pollReq) ==
               1 &&
           TSRL_CMP_SRV_CTX_init_trans(srv, delayed, clean) == 1;
  }
  TSRL_CMP_CTX* ctx() const { return TSRL_CMP_SRV_CTX_get0_cmp_ctx(srv); }

  static bool push_copy(TESSREL_STACK* certs, const X509* cert) {
    // A null stack skips the copy and ends in the false return, so callers can pass the result of
    // a failed stack allocation directly. A successful push gives the copy to the stack; otherwise
    // it is freed here.
    X509* copy = certs != nullptr ? X509_dup(cert) : nullptr;
    if (copy != nullptr && TESSREL_sk_push(certs, copy) > 0) return true;
    X509_free(copy);
    return false;
  }

  static MockCa* of(TSRL_CMP_SRV_CTX* srv_ctx) {
    // The cast holds because init registers this, a MockCa pointer, as the custom context.
    return static_cast<MockCa*>(TSRL_CMP_SRV_CTX_get0_custom_ctx(srv_ctx));
  }

  static TSRL_CMP_PKISI* cert_request(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req,
                                      int certReqId, const TSRL_CRMF_MSG* crm,
                                      const X509_REQ* p10cr, X509** certOut,
                                      TESSREL_STACK** chainOut, TESSREL_STACK** caPubs) {
    MockCa* m = of(srv_ctx);
    // Recorded before any early return, so a request that is set aside or refused counts as well.
    ++m->cert_calls;
    m->last_certReqId = certReqId;
    m->had_crm = crm != nullptr;
    m->had_p10cr = p10cr != nullptr;
    // With polls_before_answer at 2, the first request is copied and answered with waiting. When
    // it is presented again after the polls, held is null but held_polls is 3, so the condition
    // fails and the code goes on to the real answer.
    if (m->polls_before_answer > 0 && m->held == nullptr && m->held_polls == 0) {
      // Set the request aside; the polls bring it back.
      // Without the copy there is nothing to bring back: a failure.
      if ((m->held = TSRL_CMP_MSG_dup(req)) == nullptr) return nullptr;
      return TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_waiting, 0, nullptr);
    }
    // Tested after the hold above, so a rejection combined with polling reaches the client only
    // once the polls are over.
    if (m->cert_status == TSRL_CMP_PKISTATUS_rejection ||
        m->cert_status == TSRL_CMP_PKISTATUS_waiting)
      return TSRL_CMP_STATUSINFO_new(m->cert_status, m->cert_fail_info, "refused by test CA");
    EVP_PKEY* key = nullptr;
    const X509_NAME* subject = nullptr;
    if (p10cr != nullptr) {
      X509_REQ_free(m->received_p10);
      m->received_p10 = X509_REQ_dup(p10cr);
      key = X509_REQ_get0_pubkey(p10cr);
      // The request only lends its key, while X509_PUBKEY_get in the other branch returns a
      // reference of its own. Taking one here lets the single EVP_PKEY_free below serve both
      // branches.
      if (key != nullptr) EVP_PKEY_up_ref(key);
      subject = X509_REQ_get_subject_name(p10cr);
    } else {
      const TSRL_CRMF_CERTTEMPLATE* tmpl = TSRL_CRMF_MSG_get0_tmpl(crm);
      key = X509_PUBKEY_get(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(tmpl));
      subject = TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl);
    }
    // Stands in when the certificate template names no subject. It must outlive the call to issue,
    // which may read it.
    Ptr<X509_NAME> fallback(cn_name("CMP Test Subject"));
    X509* cert = key != nullptr
                     ? issue(m->ca, m->ca_key, key, subject != nullptr ? subject : fallback.get(),
                             m->next_serial++)
                     : nullptr;
    EVP_PKEY_free(key);
    if (cert == nullptr) return nullptr;
    X509_free(m->issued);
    // A separate copy, because cert itself goes out through certOut and is no longer this object's
    // to free.
    m->issued = X509_dup(cert);
    *certOut = cert;
    *chainOut = TESSREL_sk_new_null();
    *caPubs = TESSREL_sk_new_null();
    // The server frees what the outputs hold on failure; a copy that cannot be had fails.
    if (m->issued == nullptr || !push_copy(*chainOut, m->ca) || !push_copy(*caPubs, m->ca))
      return nullptr;
    return TSRL_CMP_STATUSINFO_new(m->cert_status, 0, nullptr);
  }

  static TSRL_CMP_PKISI* rr(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG*, const X509_NAME* issuer,
                            const ASN1_INTEGER* serial) {
    MockCa* m = of(srv_ctx);
    ++m->rr_calls;
    // Shows which arguments the latest call had. rr_issuer and rr_serial keep their earlier values
    // when an argument is missing, so look at rr_args before trusting them.
    m->rr_args = (issuer != nullptr ? 1 : 0) | (serial != nullptr ? 2 : 0);
    if (issuer != nullptr) {
      // X509_NAME_oneline writes at most 256 bytes including the terminator, so a longer name is
      // recorded cut short.
      char buf[256];
      m->rr_issuer = X509_NAME_oneline(issuer, buf, sizeof(buf));
    }
    if (serial != nullptr) m->rr_serial = std::to_string(ASN1_INTEGER_get(serial));
    return TSRL_CMP_STATUSINFO_new(m->rr_status, 0, nullptr);
  }

  static int genm(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG*, const TESSREL_STACK* in,
                  TESSREL_STACK** out) {
    MockCa* m = of(srv_ctx);
    ++m->genm_calls;
    // Taken before the genm_ok test, so the count is recorded for a refused message too.
    m->genm_items = TESSREL_sk_num(in);
    if (!m->genm_ok) return 0;
    *out = TESSREL_sk_new_null();
    if (*out == nullptr) return 0;
    // With no genp_texts the loop adds nothing and the answer is an empty list, not a null one.
    for (const std::string& t : m->genp_texts) {
      // An item of an unregistered type carrying the text as a UTF8String.
      ASN1_TYPE* value = ASN1_TYPE_new();
      ASN1_UTF8STRING* s = utf8(t.c_str());
      ASN1_TYPE_set(value, V_ASN1_UTF8STRING, s);
      TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_create(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1), value);
      if (itav == nullptr || TESSREL_sk_push(*out, itav) <= 0) {
        TSRL_CMP_ITAV_free(itav);
        return 0;
      }
    }
    return 1;
  }

  static void error(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG*, const TSRL_CMP_PKISI* si,
                    const ASN1_INTEGER* errorCode, const TESSREL_STACK* errorDetails) {
    MockCa* m = of(srv_ctx);
    ++m->error_calls;
    m->error_status = si != nullptr ? tsrl_cmp_pkisi_get_status(si) : -1;
    m->error_code = errorCode != nullptr ? ASN1_INTEGER_get(errorCode) : -1;
    m->error_details = TESSREL_sk_num(errorDetails);
  }

  static int certConf(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG*, int certReqId,
                      const ASN1_OCTET_STRING* certHash, const TSRL_CMP_PKISI* si) {
    MockCa* m = of(srv_ctx);
    ++m->certConf_calls;
    m->certConf_id = certReqId;
    // to_string copies the bytes, so the record stays valid after the message is freed; a missing
    // hash is recorded as "".
    m->certConf_hash = to_string(certHash);
    m->certConf_status = si != nullptr ? tsrl_cmp_pkisi_get_status(si) : -1;
    return m->certConf_ok ? 1 : 0;
  }

  static int pollReq(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG*, int, TSRL_CMP_MSG** certReq,
                     int64_t* check_after) {
    MockCa* m = of(srv_ctx);
    ++m->poll_calls;
    // The increment runs on every poll. With polls_before_answer at 2, polls one and two compare 0
    // and 1 and are told to wait; the third compares 2 and gets the request. If nothing is held,
    // the client is told to wait however many polls came before.
    if (m->held_polls++ < m->polls_before_answer || m->held == nullptr) {
      *check_after = m->check_after;
      return 1;
    }
    *certReq = m->held;
    // The caller now owns the request; keeping the pointer would make the destructor free it
    // again.
    m->held = nullptr;
    return 1;
  }

  static int delayed(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
    MockCa* m = of(srv_ctx);
    const int type = TSRL_CMP_MSG_get_bodytype(req);
    // Only certificate requests can be delayed. Other messages, such as polls and confirmations,
    // pass with 0 and do not count in delay_calls.
    if (type != TSRL_CMP_PKIBODY_IR && type != TSRL_CMP_PKIBODY_CR &&
        type != TSRL_CMP_PKIBODY_KUR && type != TSRL_CMP_PKIBODY_P10CR)
      return 0;
    ++m->delay_calls;
    // With delay 1 and polls_before_answer 0, the first request is copied and held. The first poll
    // hands it back and leaves held_polls at 1, so on its second pass this test fails and 0 lets
    // it be processed at once.
    if (m->delay == 1 && m->held == nullptr && m->held_polls == 0) {
      m->held = TSRL_CMP_MSG_dup(req);
      return m->held != nullptr ? 1 : -1;
    }
    if (m->delay == 1) return 0;
    // A value other than 0 or 1 plays a failing callback: it leaves an error on the queue and is
    // returned unchanged.
    if (m->delay != 0) ERR_raise(ERR_LIB_CMP, CMP_R_INVALID_ARGS);
    return m->delay;
  }

  static int clean(TSRL_CMP_SRV_CTX* srv_ctx, const ASN1_OCTET_STRING* id) {
    MockCa* m = of(srv_ctx);
    m->clean_with_id.push_back(id != nullptr);
    return m->clean_result;
  }
};

// A client context signing with the signer kind's credentials, asking for a certificate of
// new_kind's key with subject "CN=CMP Test Subject", trusting the CA.
inline TSRL_CMP_CTX* client_ctx(const char* signer, const char* new_kind, X509* ca) {
  TSRL_CMP_CTX* ctx = TSRL_CMP_CTX_new(nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  Ptr<X509> cert(load_cert(signer));
  Key key(load_key(signer));
  // A raw pointer, unlike key above, because set0_newPkey hands this reference to the context; a
  // Key would release it a second time on return.
  EVP_PKEY* new_key = load_key(new_kind);
  Ptr<X509_NAME> subject(cn_name("CMP Test Subject"));
  if (!cert || !key || new_key == nullptr || TSRL_CMP_CTX_set1_cert(ctx, cert.get()) != 1 ||
      TSRL_CMP_CTX_set1_pkey(ctx, key.get()) != 1 ||
      TSRL_CMP_CTX_set0_newPkey(ctx, 1, new_key) != 1 ||
      TSRL_CMP_CTX_set1_subjectName(ctx, subject.get()) != 1 ||
      TSRL_CMP_CTX_set0_trustedStore(ctx, ca_store(ca)) != 1 ||
      TSRL_CMP_CTX_set_log_cb(ctx, record_log) != 1) {
    TSRL_CMP_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

inline bool set_secret(TSRL_CMP_CTX* ctx, const std::string& ref, const std::string& secret) {
  // Sizes are passed explicitly, so both values may contain zero bytes. The secret is set only if
  // the reference was.
  return TSRL_CMP_CTX_set1_referenceValue(ctx, reinterpret_cast<const unsigned char*>(ref.data()),
                                          static_cast<int>(ref.size())) == 1 &&
         TSRL_CMP_CTX_set1_secretValue(ctx, reinterpret_cast<const unsigned char*>(secret.data()),
                                       static_cast<int>(secret.size())) == 1;
}

// The status info of the first response of an ip, cp or kup, of an error message or of an rp.
inline const TSRL_CMP_PKISI* status_info(const TSRL_CMP_MSG* msg) {
  // The result is borrowed from msg and must not be used after msg is freed.
  if (msg == nullptr) return nullptr;
  switch (msg->body->type) {
    case TSRL_CMP_PKIBODY_IP:
    case TSRL_CMP_PKIBODY_CP:
    case TSRL_CMP_PKIBODY_KUP: {
      // The ip, cp and kup bodies share one response structure, so the ip member of the union
      // reads all three. An empty response list yields a null entry.
      const auto* rsp = static_cast<const TSRL_CMP_CERTRESPONSE*>(
          TESSREL_sk_value(msg->body->value.ip->response, 0));
      return rsp != nullptr ? rsp->status : nullptr;
    }
    case TSRL_CMP_PKIBODY_ERROR:
      return msg->body->value.error->pKIStatusInfo;
    case TSRL_CMP_PKIBODY_RP:
      // An rp carries a list of statuses, and only the first is looked at.
      return static_cast<const TSRL_CMP_PKISI*>(TESSREL_sk_value(msg->body->value.rp->status, 0));
    default:
      return nullptr;
  }
}

inline int status_of(const TSRL_CMP_MSG* msg) {
  const TSRL_CMP_PKISI* si = status_info(msg);
  // PKIStatus values start at 0 for accepted, so -1 cannot be mistaken for a real status.
  return si != nullptr ? tsrl_cmp_pkisi_get_status(si) : -1;
}

inline int fail_info_of(const TSRL_CMP_MSG* msg) {
  const TSRL_CMP_PKISI* si = status_info(msg);
  // 0 means a status without failure bits, -1 no status info at all. Compare with -1 first, since
  // as a bit mask it has every bit set.
  return si != nullptr ? tsrl_cmp_pkisi_get_pkifailureinfo(si) : -1;
}

// The first status text, "" when there is none.
inline std::string status_text(const TSRL_CMP_MSG* msg) {
  const TSRL_CMP_PKISI* si = status_info(msg);
  if (si == nullptr) return "";
  // A list without a first entry gives a null string, which to_string turns into "".
  return to_string(static_cast<const ASN1_STRING*>(TESSREL_sk_value(si->statusString, 0)));
}

// The certificate of the first response of an ip, cp or kup, borrowed, or null.
inline X509* cert_of(const TSRL_CMP_MSG* msg) {
  // The type must be checked before value.ip is read, because the body is a union and other types
  // keep something else there.
  if (msg == nullptr ||
      (msg->body->type != TSRL_CMP_PKIBODY_IP && msg->body->type != TSRL_CMP_PKIBODY_CP &&
       msg->body->type != TSRL_CMP_PKIBODY_KUP))
    return nullptr;
  const auto* rsp =
      static_cast<const TSRL_CMP_CERTRESPONSE*>(TESSREL_sk_value(msg->body->value.ip->response, 0));
  // A response without a key pair, as in a rejection or a waiting answer, has no certificate to
  // return.
  if (rsp == nullptr || rsp->certifiedKeyPair == nullptr) return nullptr;
  const TSRL_CMP_CERTORENCCERT* c = rsp->certifiedKeyPair->certOrEncCert;
  // The choice may hold an encrypted certificate instead; that also gives null, as nothing is
  // decrypted here.
  return c->type == TSRL_CMP_CERTORENCCERT_CERTIFICATE ? c->value.certificate : nullptr;
}

inline int protection_nid(const TSRL_CMP_MSG* msg) {
  // An unprotected message has no algorithm in its header and is reported as NID_undef.
  return msg->header->protectionAlg == nullptr ? NID_undef
                                               : tsrl_cmp_hdr_get_protection_nid(msg->header);
}

}  // namespace tsrl::test::cmp
