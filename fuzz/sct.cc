// Signed certificate timestamp lists from outside bytes, in both forms a list arrives in: the
// TLS encoding (of the extension and of stapled lists) and the DER octet string of the
// certificate extension. What reads must encode and read back to the same encoding; the
// printer (with the transparency suite's logs) and the validation against the suite's leaf
// and issuer must hold up on whatever was accepted.
#include <cstring>
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace {

X509* read_cert(const std::string& path) {
  BIO* b = BIO_new_file(path.c_str(), "r");
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (x == nullptr) tsrl::fuzz::fail("a fixture certificate does not load");
  return x;
}

// Built once and kept: libFuzzer ends the process without unwinding.
CT_POLICY_EVAL_CTX* policy() {
  static CT_POLICY_EVAL_CTX* ctx = [] {
    const std::string dir = std::string(TSRL_FUZZ_CT_DATA) + "/";
    CTLOG_STORE* logs = CTLOG_STORE_new();
    if (logs == nullptr || CTLOG_STORE_load_file(logs, (dir + "log_list.cnf").c_str()) != 1)
      tsrl::fuzz::fail("the log list does not load");
    CT_POLICY_EVAL_CTX* c = CT_POLICY_EVAL_CTX_new();
    if (c == nullptr || CT_POLICY_EVAL_CTX_set1_cert(c, read_cert(dir + "leaf.pem")) != 1 ||
        CT_POLICY_EVAL_CTX_set1_issuer(c, read_cert(dir + "ca.pem")) != 1)
      tsrl::fuzz::fail("no policy context");
    CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(c, logs);
    // After the fixtures' timestamps, so that they are not in the future.
    CT_POLICY_EVAL_CTX_set_time(c, 1700000000000ULL);
    return c;
  }();
  return ctx;
}

using Decoder = TESSREL_STACK* (*)(const unsigned char*, int);

TESSREL_STACK* from_tls(const unsigned char* p, int len) {
  return o2i_SCT_LIST(nullptr, &p, static_cast<size_t>(len));
}

TESSREL_STACK* from_der(const unsigned char* p, int len) { return d2i_SCT_LIST(nullptr, &p, len); }

void check(TESSREL_STACK* list, int (*enc)(const TESSREL_STACK*, unsigned char**), Decoder dec) {
  unsigned char* der = nullptr;
  const int len = enc(list, &der);
  if (len > 0) {
    TESSREL_STACK* again = dec(der, len);
    unsigned char* der2 = nullptr;
    if (again == nullptr || enc(again, &der2) != len ||
        memcmp(der, der2, static_cast<size_t>(len)) != 0)
      tsrl::fuzz::fail("an encoded list does not read back to the same encoding");
    CRYPTO_free(der2, __FILE__, __LINE__);
    SCT_LIST_free(again);
  }
  CRYPTO_free(der, __FILE__, __LINE__);
  CT_POLICY_EVAL_CTX* ctx = policy();
  BIO* out = BIO_new(BIO_s_mem());
  SCT_LIST_print(list, out, 2, "\n", CT_POLICY_EVAL_CTX_get0_log_store(ctx));
  (void)SCT_LIST_validate(list, ctx);
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(list, i));
    (void)SCT_get_validation_status(sct);
    SCT_print(sct, out, 0, nullptr);
    unsigned char* one = nullptr;
    const int n = i2o_SCT(sct, &one);
    if (n > 0) {
      const unsigned char* q = one;
      SCT_free(o2i_SCT(nullptr, &q, static_cast<size_t>(n)));
    }
    CRYPTO_free(one, __FILE__, __LINE__);
  }
  BIO_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  if (TESSREL_STACK* list = o2i_SCT_LIST(nullptr, &p, size)) {
    check(list, i2o_SCT_LIST, from_tls);
    SCT_LIST_free(list);
  }
  p = data;
  if (TESSREL_STACK* list = d2i_SCT_LIST(nullptr, &p, static_cast<long>(size))) {
    check(list, i2d_SCT_LIST, from_der);
    SCT_LIST_free(list);
  }
  ERR_clear_error();
  return 0;
}
