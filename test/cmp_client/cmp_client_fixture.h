// The client suites' stand-in for the server: a transfer callback that records each request and
// answers it with the next message of a script, each built by the test from the request (header
// answering it, body given, MAC-protected with the shared secret unless asked not to). Also the
// certificates, keys, request and CRLs of test/cmp_client/make_data.sh.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/pem.h"

namespace tsrl::test::cmp {

inline std::string client_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR "/test/cmp_client/data/") + name;
}
template <typename T>
T* load_der(const std::string& name, T* (*d2i)(T**, const unsigned char**, long)) {
  std::ifstream in(client_data(name), std::ios::binary);
  const Der der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const unsigned char* p = der.data();
  return der.empty() ? nullptr : d2i(nullptr, &p, static_cast<long>(der.size()));
}
inline X509* cert_of(const std::string& name) { return load_der(name + ".der", d2i_X509); }
inline X509_CRL* crl_of(const std::string& name) { return load_der(name + ".der", d2i_X509_CRL); }
inline EVP_PKEY* key_of(const std::string& name) {
  BIO* in = BIO_new_file(client_data(name + ".key").c_str(), "r");
  EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return key;
}

struct KeyDel {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDel>;

struct MsgDel {
  void operator()(TSRL_CMP_MSG* m) const { TSRL_CMP_MSG_free(m); }
};
using Msg = std::unique_ptr<TSRL_CMP_MSG, MsgDel>;

// One recorded error: reason and its data text.
struct Err {
  int lib, reason;
  std::string data;
};
// The error queue, oldest first; the queue emptied.
inline std::vector<Err> take_errors() {
  std::vector<Err> out;
  const char* data = nullptr;
  int flags = 0;
  unsigned long e = 0;
  while ((e = ERR_get_error_line_data(nullptr, nullptr, &data, &flags)) != 0)
    out.push_back({ERR_GET_LIB(e), ERR_GET_REASON(e),
                   data != nullptr && (flags & ERR_TXT_STRING) != 0 ? data : ""});
  return out;
}
// The first error of the CMP library with that reason, or null.
inline const Err* find_error(const std::vector<Err>& errs, int reason) {
  for (const Err& e : errs)
    if (e.lib == ERR_LIB_CMP && e.reason == reason) return &e;
  return nullptr;
}

// The first error of the CMP library with that reason; the queue emptied.
inline std::optional<Err> take_error(int reason) {
  const std::vector<Err> errs = take_errors();
  const Err* e = find_error(errs, reason);
  return e != nullptr ? std::optional<Err>(*e) : std::nullopt;
}

inline bool logged(int level, const std::string& text) {
  for (const LogLine& l : log_lines())
    if (l.level == level && l.msg.find(text) != std::string::npos) return true;
  return false;
}

class Script;
using Answer = std::function<TSRL_CMP_MSG*(Script&, const TSRL_CMP_MSG*)>;

// The server's part of a transaction.
class Script {
 public:
  Script() = default;
  ~Script() { release(); }
  // Everything the script holds of the library, freed while it is still open.
  void release() {
    TSRL_CMP_CTX_free(srv_);
    srv_ = nullptr;
    requests.clear();
    answers_.clear();
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  static constexpr const char* kSecret = "shared secret of the test";

  void then(Answer a) { answers_.push_back(std::move(a)); }
  // Answers signed with the key of cert instead of the MAC (both borrowed until the first
  // answer).
  void sign_with(X509* cert, EVP_PKEY* key) {
    signer_ = cert;
    signer_key_ = key;
  }

  // The server side's context, made on first use.
  TSRL_CMP_CTX* server() {
    if (srv_ == nullptr) {
      srv_ = TSRL_CMP_CTX_new(nullptr, nullptr);
      TSRL_CMP_CTX_set1_referenceValue(srv_, reinterpret_cast<const unsigned char*>("server"), 6);
      if (signer_ != nullptr) {
        TSRL_CMP_CTX_set1_cert(srv_, signer_);
        TSRL_CMP_CTX_set1_pkey(srv_, signer_key_);
      } else {
        TSRL_CMP_CTX_set1_secretValue(srv_, reinterpret_cast<const unsigned char*>(kSecret),
                                      static_cast<int>(strlen(kSecret)));
      }
    }
    return srv_;
  }

  // The answer to req with body (taken over): the header answers req; MAC-protected unless
  // unprotected; implicit confirmation granted when asked; extra certificates when given.
  TSRL_CMP_MSG* reply(const TSRL_CMP_MSG* req, TSRL_CMP_PKIBODY* body, bool unprotected = false,
                      bool implicit = false, X509* extra = nullptr) {
    TSRL_CMP_CTX* srv = server();
    TSRL_CMP_CTX_set1_transactionID(srv, req->header->transactionID);
    tsrl_cmp_ctx_set1_recipNonce(srv, req->header->senderNonce);
    auto* msg = reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it()));
    EXPECT_EQ(tsrl_cmp_hdr_init(srv, msg->header), 1);
    if (implicit) tsrl_cmp_hdr_set_implicitConfirm(msg->header);
    TSRL_CMP_PKIBODY_free(msg->body);
    msg->body = body;
    if (extra != nullptr) msg->extraCerts = one(X509_dup(extra));
    if (!unprotected) {
      EXPECT_EQ(tsrl_cmp_msg_protect(srv, msg), 1);
    }
    return msg;
  }

  static TSRL_CMP_MSG* transfer(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req) {
    auto* s = static_cast<Script*>(TSRL_CMP_CTX_get_transfer_cb_arg(ctx));
    s->types.push_back(TSRL_CMP_MSG_get_bodytype(req));
    s->requests.emplace_back(TSRL_CMP_MSG_dup(req));
    if (s->next_ >= s->answers_.size()) return nullptr;
    return s->answers_[s->next_++](*s, req);
  }

  std::vector<int> types;     // of the requests, in order
  std::vector<Msg> requests;  // copies

 private:
  TSRL_CMP_CTX* srv_ = nullptr;
  X509* signer_ = nullptr;
  EVP_PKEY* signer_key_ = nullptr;
  std::vector<Answer> answers_;
  size_t next_ = 0;
};

// Bodies of the answers.
inline TSRL_CMP_PKIBODY* body_of(int type) {
  auto* b = TSRL_CMP_PKIBODY_new();
  b->type = type;
  return b;
}
inline TSRL_CMP_PKISI* status_info(int status, std::initializer_list<int> bits = {},
                                   const char* text = nullptr) {
  return pkisi(status, text, bits);
}
inline TSRL_CMP_PKIBODY* certrep_body(int type, long rid, TSRL_CMP_PKISI* si, X509* cert,
                                      X509* ca_pub = nullptr) {
  auto* b = body_of(type);
  auto* rep = TSRL_CMP_CERTREPMESSAGE_new();
  if (ca_pub != nullptr) rep->caPubs = one(X509_dup(ca_pub));
  auto* resp = TSRL_CMP_CERTRESPONSE_new();
  ASN1_INTEGER_set(resp->certReqId, rid);
  TSRL_CMP_PKISI_free(resp->status);
  resp->status = si;
  if (cert != nullptr) {
    resp->certifiedKeyPair = TSRL_CMP_CERTIFIEDKEYPAIR_new();
    resp->certifiedKeyPair->certOrEncCert->type = TSRL_CMP_CERTORENCCERT_CERTIFICATE;
    resp->certifiedKeyPair->certOrEncCert->value.certificate = X509_dup(cert);
  }
  TESSREL_sk_push(rep->response, resp);
  b->value.ip = rep;
  return b;
}
inline TSRL_CMP_PKIBODY* pollrep_body(long rid, int64_t check_after,
                                      std::initializer_list<const char*> reason = {}) {
  auto* b = body_of(TSRL_CMP_PKIBODY_POLLREP);
  auto* p = TSRL_CMP_POLLREP_new();
  ASN1_INTEGER_set(p->certReqId, rid);
  ASN1_INTEGER_set_int64(p->checkAfter, check_after);
  if (reason.size() > 0) p->reason = texts(reason);
  b->value.pollRep = one(p);
  return b;
}
inline TSRL_CMP_PKIBODY* error_body(TSRL_CMP_PKISI* si, long code = -1,
                                    std::initializer_list<const char*> details = {}) {
  auto* b = body_of(TSRL_CMP_PKIBODY_ERROR);
  auto* e = TSRL_CMP_ERRORMSGCONTENT_new();
  TSRL_CMP_PKISI_free(e->pKIStatusInfo);
  e->pKIStatusInfo = si;
  if (code >= 0) e->errorCode = integer(code);
  if (details.size() > 0) e->errorDetails = texts(details);
  b->value.error = e;
  return b;
}
inline TSRL_CMP_PKIBODY* pkiconf_body() {
  auto* b = body_of(TSRL_CMP_PKIBODY_PKICONF);
  b->value.pkiconf = ASN1_TYPE_new();
  ASN1_TYPE_set(b->value.pkiconf, V_ASN1_NULL, nullptr);
  return b;
}
inline TSRL_CMP_PKIBODY* genp_body(TESSREL_STACK* items) {
  auto* b = body_of(TSRL_CMP_PKIBODY_GENP);
  b->value.genp = items;
  return b;
}

// Answers that need nothing but the request.
inline Answer with(std::function<TSRL_CMP_PKIBODY*()> body, bool unprotected = false,
                   bool implicit = false) {
  return [body, unprotected, implicit](Script& s, const TSRL_CMP_MSG* req) {
    return s.reply(req, body(), unprotected, implicit);
  };
}
inline Answer pkiconf() { return with(pkiconf_body); }

// A client context with the shared secret and transfer as its server; log lines recorded.
inline TSRL_CMP_CTX* new_client_ctx(TSRL_CMP_transfer_cb_t transfer, void* arg) {
  TSRL_CMP_CTX* ctx = TSRL_CMP_CTX_new(nullptr, nullptr);
  if (ctx == nullptr) return nullptr;
  TSRL_CMP_CTX_set1_referenceValue(ctx, reinterpret_cast<const unsigned char*>("client"), 6);
  TSRL_CMP_CTX_set1_secretValue(ctx, reinterpret_cast<const unsigned char*>(Script::kSecret),
                                static_cast<int>(strlen(Script::kSecret)));
  TSRL_CMP_CTX_set_transfer_cb(ctx, transfer);
  TSRL_CMP_CTX_set_transfer_cb_arg(ctx, arg);
  TSRL_CMP_CTX_set_log_cb(ctx, record_log);
  TSRL_CMP_CTX_set_option(ctx, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG);
  return ctx;
}

// A client context with the script as its server.
class ClientTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = new_client_ctx(Script::transfer, &script_);
    ASSERT_NE(ctx_, nullptr);
    log_lines().clear();
    log_result() = 1;
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(ctx_);
    script_.release();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // The enrolment key and the subject of the request.
  static void enrol_with(TSRL_CMP_CTX* ctx, const std::string& kind) {
    TSRL_CMP_CTX_set0_newPkey(ctx, 1, key_of("ee_" + kind));
    Ptr<X509_NAME> name(cn_name("CMP Client"));
    TSRL_CMP_CTX_set1_subjectName(ctx, name.get());
  }
  void enrol_with(const std::string& kind) { enrol_with(ctx_, kind); }

  Script script_;
  TSRL_CMP_CTX* ctx_ = nullptr;
};

}  // namespace tsrl::test::cmp
