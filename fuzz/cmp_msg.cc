// CMP messages (RFC 4210) from outside bytes. What decodes must encode and read back to the same
// encoding, a copy must encode alike, and the info-type-and-value getters must hold up on the
// general information and general messages that were accepted.
#include "crypto/cmp/cmp_local.h"
#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

void free_atav(void* p) {
  TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(static_cast<TSRL_CRMF_ATTRIBUTETYPEANDVALUE*>(p));
}

// Every getter on every item of a list: each either refuses the type or reads the value.
void read_itavs(const TESSREL_STACK* itavs) {
  for (int i = 0; i < TESSREL_sk_num(itavs); ++i) {
    const auto* itav = static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(itavs, i));
    TESSREL_STACK* sk = nullptr;
    X509 *a = nullptr, *b = nullptr, *c = nullptr;
    (void)TSRL_CMP_ITAV_get0_caCerts(itav, &sk);
    (void)TSRL_CMP_ITAV_get0_certProfile(itav, &sk);
    (void)TSRL_CMP_ITAV_get0_crls(itav, &sk);
    (void)TSRL_CMP_ITAV_get0_rootCaCert(itav, &a);
    (void)TSRL_CMP_ITAV_get0_rootCaKeyUpdate(itav, &a, &b, &c);
    if (TSRL_CMP_ITAV_get0_crlStatusList(itav, &sk) == 1) {
      for (int j = 0; j < TESSREL_sk_num(sk); ++j) {
        DIST_POINT_NAME* dpn = nullptr;
        GENERAL_NAMES* issuer = nullptr;
        ASN1_TIME* when = nullptr;
        (void)TSRL_CMP_CRLSTATUS_get0(static_cast<TSRL_CMP_CRLSTATUS*>(TESSREL_sk_value(sk, j)),
                                      &dpn, &issuer, &when);
      }
    }
    TSRL_CRMF_CERTTEMPLATE* tmpl = nullptr;
    TSRL_CMP_ATAVS* keyspec = nullptr;
    if (TSRL_CMP_ITAV_get1_certReqTemplate(itav, &tmpl, &keyspec) == 1) {
      for (int j = 0; j < TESSREL_sk_num(keyspec); ++j) {
        const auto* atav = static_cast<const TSRL_CMP_ATAV*>(TESSREL_sk_value(keyspec, j));
        (void)TSRL_CMP_ATAV_get0_algId(atav);
        (void)TSRL_CMP_ATAV_get_rsaKeyLen(atav);
      }
      TSRL_CRMF_CERTTEMPLATE_free(tmpl);
      TESSREL_sk_pop_free(keyspec, free_atav);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  TSRL_CMP_MSG* msg = d2i_TSRL_CMP_MSG(nullptr, &p, static_cast<long>(size));
  if (msg != nullptr) {
    tsrl::fuzz::check_reads_back(msg, i2d_TSRL_CMP_MSG, d2i_TSRL_CMP_MSG, TSRL_CMP_MSG_free);
    tsrl::fuzz::check_copy(msg, i2d_TSRL_CMP_MSG, TSRL_CMP_MSG_dup, TSRL_CMP_MSG_free);
    read_itavs(msg->header->generalInfo);
    if (msg->body->type == TSRL_CMP_PKIBODY_GENM || msg->body->type == TSRL_CMP_PKIBODY_GENP)
      read_itavs(msg->body->value.genm);
    TSRL_CMP_MSG_free(msg);
  }
  ERR_clear_error();
  return 0;
}
