// Shared pieces of the time-stamp suites: owning pointers, a TSTInfo and a request built through
// the accessors, and the text a memory BIO holds.
#pragma once

#include <memory>
#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"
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
  void operator()(BIO* a) const { BIO_free(a); }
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

inline std::string mem_text(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

}  // namespace tsrl::test::ts
