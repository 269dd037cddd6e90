// Shared pieces of the time-stamp suites: owning pointers, a TSTInfo and a request built through
// the accessors, and the text a memory BIO holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/ts.h"

namespace tsrl::test::ts {

struct TsFree {
  void operator()(TS_REQ* a) const { TS_REQ_free(a); }
  void operator()(TS_TST_INFO* a) const { TS_TST_INFO_free(a); }
  void operator()(TS_MSG_IMPRINT* a) const { TS_MSG_IMPRINT_free(a); }
  void operator()(TS_ACCURACY* a) const { TS_ACCURACY_free(a); }
  void operator()(TS_STATUS_INFO* a) const { TS_STATUS_INFO_free(a); }
  // Integers and times alike.
  void operator()(ASN1_STRING* a) const { ASN1_STRING_free(a); }
  void operator()(ASN1_OBJECT* a) const { ASN1_OBJECT_free(a); }
  void operator()(GENERAL_NAME* a) const { GENERAL_NAME_free(a); }
  void operator()(BIO* a) const { BIO_free_all(a); }
  void operator()(TS_RESP* a) const { TS_RESP_free(a); }
  void operator()(TS_RESP_CTX* a) const { TS_RESP_CTX_free(a); }
  void operator()(TS_VERIFY_CTX* a) const { TS_VERIFY_CTX_free(a); }
  void operator()(PKCS7* a) const { PKCS7_free(a); }
  void operator()(X509* a) const { X509_free(a); }
  void operator()(EVP_PKEY* a) const { EVP_PKEY_free(a); }
  void operator()(X509_STORE* a) const { X509_STORE_free(a); }
  void operator()(CONF* a) const { NCONF_free(a); }
  void operator()(BIGNUM* a) const { BN_free(a); }
};
template <typename T>
using TsPtr = std::unique_ptr<T, TsFree>;

inline TsPtr<ASN1_INTEGER> integer(long v) {
  TsPtr<ASN1_INTEGER> n(ASN1_INTEGER_new());
  if (n && ASN1_INTEGER_set(n.get(), v) != 1) n.reset();
  return n;
}

// A SHA-256 imprint of 32 bytes 0x00..0x1F.
inline TsPtr<TS_MSG_IMPRINT> imprint() {
  TsPtr<TS_MSG_IMPRINT> m(TS_MSG_IMPRINT_new());
  X509_ALGOR* alg = X509_ALGOR_new();
  if (!m || alg == nullptr) return {};
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  const bool ok = TS_MSG_IMPRINT_set_algo(m.get(), alg) == 1;
  X509_ALGOR_free(alg);
  unsigned char digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i);
  if (!ok || TS_MSG_IMPRINT_set_msg(m.get(), digest, 32) != 1) return {};
  return m;
}

inline std::string data_path(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR "/test/ts/data/") + name;
}

inline TsPtr<X509> load_cert(const std::string& name) {
  TsPtr<BIO> bio(BIO_new_file(data_path(name).c_str(), "r"));
  return TsPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline TsPtr<EVP_PKEY> load_key(const std::string& name) {
  TsPtr<BIO> bio(BIO_new_file(data_path(name).c_str(), "r"));
  return TsPtr<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
}

// A trust store holding the named certificates.
inline TsPtr<X509_STORE> store_of(const std::vector<std::string>& names) {
  TsPtr<X509_STORE> store(X509_STORE_new());
  for (const std::string& n : names) {
    TsPtr<X509> x = load_cert(n);
    if (!store || !x || X509_STORE_add_cert(store.get(), x.get()) != 1) return {};
  }
  return store;
}

// A version-1 request for the SHA-256 imprint of imprint().
inline TsPtr<TS_REQ> request(long nonce = 0, bool cert_req = true, const char* policy = nullptr) {
  TsPtr<TS_REQ> req(TS_REQ_new());
  TsPtr<TS_MSG_IMPRINT> m = imprint();
  if (!req || !m || TS_REQ_set_version(req.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), m.get()) != 1 ||
      TS_REQ_set_cert_req(req.get(), cert_req) != 1)
    return {};
  if (nonce != 0) {
    TsPtr<ASN1_INTEGER> n = integer(nonce);
    if (!n || TS_REQ_set_nonce(req.get(), n.get()) != 1) return {};
  }
  if (policy != nullptr) {
    TsPtr<ASN1_OBJECT> p(OBJ_txt2obj(policy, 1));
    if (!p || TS_REQ_set_policy_id(req.get(), p.get()) != 1) return {};
  }
  return req;
}

// A memory BIO holding the DER of a request.
inline TsPtr<BIO> request_bio(const TS_REQ* req) {
  TsPtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || i2d_TS_REQ_bio(bio.get(), req) != 1) return {};
  return bio;
}

// The reason and data text of the last error.
inline std::string last_error_data() {
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  return data != nullptr && (flags & ERR_TXT_STRING) != 0 ? data : "";
}

// The error queue, emptied: each entry as "lib:reason" followed by " data" when it has one.
inline std::vector<std::string> drain_errors() {
  std::vector<std::string> out;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long e; (e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    std::string entry = std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0')
      entry += std::string(" ") + data;
    out.push_back(entry);
  }
  return out;
}

// Whether the drained queue holds an entry of the library (the time-stamp one by default) with
// reason.
inline bool holds(const std::vector<std::string>& errors, int reason, int lib = ERR_LIB_TS) {
  const std::string want = std::to_string(lib) + ":" + std::to_string(reason);
  for (const std::string& e : errors)
    if (e == want || e.rfind(want + " ", 0) == 0) return true;
  return false;
}

inline std::string mem_text(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

}  // namespace tsrl::test::ts
