// Certificate request messages, their parts and password-based MAC parameters from outside
// bytes. What decodes must encode and read back to the same encoding, a copy must encode alike;
// the proofs of possession of decoded requests are checked, and decoded MAC parameters are used.
// The corpus holds pyasn1-built requests, parameters and an encrypted value
// (test/crmf_interop/crmf_peer.py make) and a request and certificate id of the request suites.
#include "tessrel/crmf.h"

#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"

namespace {

// Decodes one kind of value; what decodes must read back and copy alike.
template <typename T>
T* check(const uint8_t* data, size_t size, T* (*d2i)(T**, const unsigned char**, long),
         int (*i2d)(const T*, unsigned char**), const ASN1_ITEM* (*it)(), void (*drop)(T*)) {
  const unsigned char* p = data;
  T* value = d2i(nullptr, &p, static_cast<long>(size));
  if (value == nullptr) return nullptr;
  tsrl::fuzz::check_reads_back(value, i2d, d2i, drop);
  tsrl::fuzz::check_copy(
      value, i2d, [it](T* v) { return static_cast<T*>(ASN1_item_dup(it(), v)); }, drop);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (TSRL_CRMF_MSGS* msgs = check(data, size, d2i_TSRL_CRMF_MSGS, i2d_TSRL_CRMF_MSGS,
                                   TSRL_CRMF_MSGS_it, TSRL_CRMF_MSGS_free)) {
    for (int i = 0; i < TESSREL_sk_num(msgs); ++i) {
      (void)TSRL_CRMF_MSGS_verify_popo(msgs, i, 1, nullptr, nullptr);
      const auto* m = static_cast<const TSRL_CRMF_MSG*>(TESSREL_sk_value(msgs, i));
      (void)TSRL_CRMF_MSG_get_certReqId(m);
      (void)TSRL_CRMF_MSG_get0_regCtrl_oldCertID(m);
      (void)TSRL_CRMF_MSG_get0_regInfo_certReq(m);
    }
    TSRL_CRMF_MSGS_free(msgs);
  }
  if (TSRL_CRMF_PBMPARAMETER* pbm =
          check(data, size, d2i_TSRL_CRMF_PBMPARAMETER, i2d_TSRL_CRMF_PBMPARAMETER,
                TSRL_CRMF_PBMPARAMETER_it, TSRL_CRMF_PBMPARAMETER_free)) {
    const unsigned char secret[] = "secret";
    unsigned char* mac = nullptr;
    size_t len = 0;
    if (TSRL_CRMF_pbm_new(nullptr, nullptr, pbm, data, size, secret, sizeof secret, &mac, &len))
      CRYPTO_free(mac, __FILE__, __LINE__);
    TSRL_CRMF_PBMPARAMETER_free(pbm);
  }
  TSRL_CRMF_ENCRYPTEDVALUE_free(check(data, size, d2i_TSRL_CRMF_ENCRYPTEDVALUE,
                                      i2d_TSRL_CRMF_ENCRYPTEDVALUE, TSRL_CRMF_ENCRYPTEDVALUE_it,
                                      TSRL_CRMF_ENCRYPTEDVALUE_free));
  TSRL_CRMF_CERTTEMPLATE_free(check(data, size, d2i_TSRL_CRMF_CERTTEMPLATE,
                                    i2d_TSRL_CRMF_CERTTEMPLATE, TSRL_CRMF_CERTTEMPLATE_it,
                                    TSRL_CRMF_CERTTEMPLATE_free));
  TSRL_CRMF_CERTID_free(check(data, size, d2i_TSRL_CRMF_CERTID, i2d_TSRL_CRMF_CERTID,
                              TSRL_CRMF_CERTID_it, TSRL_CRMF_CERTID_free));
  TSRL_CRMF_ENCKEYWITHID_free(check(data, size, d2i_TSRL_CRMF_ENCKEYWITHID,
                                    i2d_TSRL_CRMF_ENCKEYWITHID, TSRL_CRMF_ENCKEYWITHID_it,
                                    TSRL_CRMF_ENCKEYWITHID_free));
  ERR_clear_error();
  return 0;
}
