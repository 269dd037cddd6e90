// Verification of basic OCSP responses from outside bytes. The input is a flags octet, a DER
// OCSPResponse and then DER certificates, which are both the extra certificates and the
// trusted store. The octet picks the verification flags, so the signer search, the signature
// check, the chain and the responder checks all see the mutated input.
#include "support/der_certs.h"
#include "support/flag_octet.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/ocsp.h"

namespace {

constexpr unsigned long kFlagChoices[] = {OCSP_NOINTERN,     OCSP_NOSIGS,   OCSP_NOCHAIN,
                                          OCSP_NOVERIFY,     OCSP_NOCHECKS, OCSP_TRUSTOTHER,
                                          OCSP_PARTIAL_CHAIN};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = nullptr;
  OCSP_RESPONSE* resp = tsrl::fuzz::message_after_flags(data, size, d2i_OCSP_RESPONSE, &p);
  if (resp == nullptr) return 0;
  const unsigned long flags = tsrl::fuzz::flags_from(data[0], kFlagChoices);
  const unsigned char* end = data + size;
  TESSREL_STACK* certs = tsrl::fuzz::read_certs(p, end);
  X509_STORE* st = tsrl::fuzz::store_of(certs);
  if (OCSP_BASICRESP* bs = OCSP_response_get1_basic(resp)) {
    const int r = OCSP_basic_verify(bs, certs, st, flags);
    if (r > 1) tsrl::fuzz::fail("a verification answers above 1");
    (void)OCSP_basic_verify(bs, nullptr, st, flags);
    X509* signer = nullptr;
    (void)OCSP_resp_get0_signer(bs, &signer, certs);
    OCSP_BASICRESP_free(bs);
  }
  X509_STORE_free(st);
  tsrl::fuzz::free_certs(certs);
  OCSP_RESPONSE_free(resp);
  ERR_clear_error();
  return 0;
}
