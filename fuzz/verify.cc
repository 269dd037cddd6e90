// Chain verification over certificates and revocation lists from outside bytes. The input is a
// flags octet followed by DER items read in turn as certificates or lists until neither reads:
// the first certificate is the target, the last one trusted, those between untrusted; every
// list goes to the store. The flags octet picks revocation and policy checking, so name
// constraints, policy trees and list processing all see the mutated input.
#include <cstring>

#include "support/flag_octet.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

constexpr unsigned long kFlagChoices[] = {
    X509_V_FLAG_CRL_CHECK,       X509_V_FLAG_CRL_CHECK_ALL, X509_V_FLAG_POLICY_CHECK,
    X509_V_FLAG_EXPLICIT_POLICY, X509_V_FLAG_X509_STRICT,   X509_V_FLAG_PARTIAL_CHAIN,
    X509_V_FLAG_USE_DELTAS,      X509_V_FLAG_NO_CHECK_TIME,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size > 65536) return 0;
  const unsigned long flags = tsrl::fuzz::flags_from(data[0], kFlagChoices);
  const unsigned char* p = data + 1;
  const unsigned char* end = data + size;
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (certs == nullptr || store == nullptr || ctx == nullptr) tsrl::fuzz::fail("no memory");
  while (p < end) {
    const unsigned char* q = p;
    if (X509* x = d2i_X509(nullptr, &q, end - p)) {
      if (TESSREL_sk_push(certs, x) <= 0) X509_free(x);
    } else {
      q = p;
      X509_CRL* crl = d2i_X509_CRL(nullptr, &q, end - p);
      if (crl == nullptr) break;
      (void)X509_STORE_add_crl(store, crl);
      X509_CRL_free(crl);
    }
    p = q;
  }
  const int n = TESSREL_sk_num(certs);
  if (n > 0) {
    auto* target = static_cast<X509*>(TESSREL_sk_value(certs, 0));
    (void)X509_STORE_add_cert(store, static_cast<X509*>(TESSREL_sk_value(certs, n - 1)));
    TESSREL_STACK* untrusted = TESSREL_sk_new_null();
    for (int i = 1; i < n - 1; ++i) (void)TESSREL_sk_push(untrusted, TESSREL_sk_value(certs, i));
    if (X509_STORE_CTX_init(ctx, store, target, untrusted) == 1) {
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
      // A fixed time inside the corpus's validity, so that a replay does not age.
      X509_VERIFY_PARAM_set_time(param, 1767225600);
      (void)X509_VERIFY_PARAM_set_flags(param, flags);
      if (data[0] & 0x80) (void)X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj("1.2.3.4.1", 1));
      const int ok = X509_verify_cert(ctx);
      const int err = X509_STORE_CTX_get_error(ctx);
      if (ok == 1 && err != X509_V_OK) tsrl::fuzz::fail("a verified chain carries an error");
      if (ok <= 0 && err == X509_V_OK) tsrl::fuzz::fail("a failed verification carries no error");
      if (X509_POLICY_TREE* tree = X509_STORE_CTX_get0_policy_tree(ctx)) {
        for (int i = 0; i < X509_policy_tree_level_count(tree); ++i)
          (void)X509_policy_level_node_count(X509_policy_tree_get0_level(tree, i));
        (void)TESSREL_sk_num(X509_policy_tree_get0_user_policies(tree));
      }
    }
    TESSREL_sk_free(untrusted);
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  TESSREL_sk_pop_free(certs, reinterpret_cast<void (*)(void*)>(X509_free));
  ERR_clear_error();
  return 0;
}
