// Shared pieces of the certificate-request suites: owning pointers, DER in and out, and the
// error queue as the tests read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/crmf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test::crmf {

struct CrmfFree {
  void operator()(TSRL_CRMF_MSG* a) const { TSRL_CRMF_MSG_free(a); }
  void operator()(TSRL_CRMF_MSGS* a) const { TSRL_CRMF_MSGS_free(a); }
  void operator()(TSRL_CRMF_CERTID* a) const { TSRL_CRMF_CERTID_free(a); }
  void operator()(TSRL_CRMF_CERTTEMPLATE* a) const { TSRL_CRMF_CERTTEMPLATE_free(a); }
  void operator()(TSRL_CRMF_CERTREQUEST* a) const { TSRL_CRMF_CERTREQUEST_free(a); }
  void operator()(TSRL_CRMF_PKIPUBLICATIONINFO* a) const { TSRL_CRMF_PKIPUBLICATIONINFO_free(a); }
  void operator()(TSRL_CRMF_SINGLEPUBINFO* a) const { TSRL_CRMF_SINGLEPUBINFO_free(a); }
  void operator()(TSRL_CRMF_ATTRIBUTETYPEANDVALUE* a) const {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(a);
  }
  void operator()(TSRL_CRMF_PBMPARAMETER* a) const { TSRL_CRMF_PBMPARAMETER_free(a); }
  void operator()(TSRL_CRMF_ENCRYPTEDVALUE* a) const { TSRL_CRMF_ENCRYPTEDVALUE_free(a); }
  void operator()(TSRL_CRMF_POPO* a) const { TSRL_CRMF_POPO_free(a); }
  void operator()(TSRL_CRMF_ENCKEYWITHID* a) const { TSRL_CRMF_ENCKEYWITHID_free(a); }
  // Integers, bit strings, UTF8 strings and times alike.
  void operator()(ASN1_STRING* a) const { ASN1_STRING_free(a); }
  void operator()(ASN1_OBJECT* a) const { ASN1_OBJECT_free(a); }
  void operator()(GENERAL_NAME* a) const { GENERAL_NAME_free(a); }
  void operator()(X509_NAME* a) const { X509_NAME_free(a); }
  void operator()(X509_PUBKEY* a) const { X509_PUBKEY_free(a); }
  void operator()(X509_EXTENSION* a) const { X509_EXTENSION_free(a); }
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
  void operator()(X509* a) const { X509_free(a); }
  void operator()(EVP_PKEY* a) const { EVP_PKEY_free(a); }
  void operator()(EVP_PKEY_CTX* a) const { EVP_PKEY_CTX_free(a); }
  void operator()(BIO* a) const { BIO_free_all(a); }
  void operator()(unsigned char* a) const { CRYPTO_free(a, __FILE__, __LINE__); }
};
template <typename T>
using CrmfPtr = std::unique_ptr<T, CrmfFree>;

using Der = std::vector<unsigned char>;

template <typename T>
Der encode(const T* a, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(a, nullptr);
  if (n <= 0) return {};
  Der out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (i2d(a, &p) != n) return {};
  return out;
}

template <typename T>
CrmfPtr<T> decode(const Der& der, T* (*d2i)(T**, const unsigned char**, long)) {
  const unsigned char* p = der.data();
  CrmfPtr<T> a(d2i(nullptr, &p, static_cast<long>(der.size())));
  if (a && p != der.data() + der.size()) a.reset();
  return a;
}

inline CrmfPtr<ASN1_INTEGER> integer(long v) {
  CrmfPtr<ASN1_INTEGER> n(ASN1_INTEGER_new());
  if (n && ASN1_INTEGER_set(n.get(), v) != 1) n.reset();
  return n;
}

inline CrmfPtr<ASN1_UTF8STRING> utf8(const char* text) {
  CrmfPtr<ASN1_UTF8STRING> s(ASN1_UTF8STRING_new());
  if (s && ASN1_STRING_set(s.get(), text, -1) != 1) s.reset();
  return s;
}

// A name of common-name entries, in order, as UTF8 strings.
inline CrmfPtr<X509_NAME> name(const std::vector<std::string>& cns) {
  CrmfPtr<X509_NAME> n(X509_NAME_new());
  for (const std::string& cn : cns)
    if (!n || X509_NAME_add_entry_by_txt(n.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                         -1, 0) != 1)
      return {};
  return n;
}

inline CrmfPtr<GENERAL_NAME> dns_name(const char* host) {
  CrmfPtr<GENERAL_NAME> g(GENERAL_NAME_new());
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (!g || s == nullptr || ASN1_STRING_set(s, host, -1) != 1) {
    ASN1_IA5STRING_free(s);
    return {};
  }
  GENERAL_NAME_set0_value(g.get(), GEN_DNS, s);
  return g;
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

// "lib:reason" of the entry the tests expect.
inline std::string entry(int lib, int reason) {
  return std::to_string(lib) + ":" + std::to_string(reason);
}

class CrmfTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

}  // namespace tsrl::test::crmf
