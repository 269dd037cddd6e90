// OCSP responses and requests from outside bytes. What decodes must encode and read back to the
// same encoding, and the readers of the basic response, its single responses and the printer's
// inputs must hold up on whatever was accepted.
#include "tessrel/ocsp.h"

#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

// Takes a decoded basic response that stays the caller's to free. The round trip runs first, then
// the readers; apart from the lookup by id, their results are dropped, because either answer is
// acceptable for outside bytes.
void read_basic(OCSP_BASICRESP* bs) {
  tsrl::fuzz::check_reads_back(bs, i2d_OCSP_BASICRESP, d2i_OCSP_BASICRESP, OCSP_BASICRESP_free);
  for (int i = 0; i < OCSP_resp_count(bs); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(bs, i);
    int reason = 0;
    ASN1_GENERALIZEDTIME *rev = nullptr, *thisupd = nullptr, *nextupd = nullptr;
    (void)OCSP_single_get0_status(single, &reason, &rev, &thisupd, &nextupd);
    (void)OCSP_check_validity(thisupd, nextupd, 300, -1);
    OCSP_CERTID* id = OCSP_CERTID_dup(OCSP_SINGLERESP_get0_id(single));
    // Ids may repeat: if entries 0 and 1 share one, a search from the start for entry 1 can stop
    // at 0. The test therefore asks for any match, not for index i.
    if (id != nullptr && OCSP_resp_find(bs, id, -1) < 0)
      tsrl::fuzz::fail("a single response is not found by its own id");
    OCSP_CERTID_free(id);
  }
  const ASN1_OCTET_STRING* key = nullptr;
  const X509_NAME* name = nullptr;
  (void)OCSP_resp_get0_id(bs, &key, &name);
  // Borrowed, like key and name above, so none of the three is freed here.
  X509* signer = nullptr;
  (void)OCSP_resp_get0_signer(bs, &signer, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  if (OCSP_RESPONSE* resp = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(size))) {
    tsrl::fuzz::check_reads_back(resp, i2d_OCSP_RESPONSE, d2i_OCSP_RESPONSE, OCSP_RESPONSE_free);
    (void)OCSP_response_status_str(OCSP_response_status(resp));
    if (OCSP_BASICRESP* bs = OCSP_response_get1_basic(resp)) {
      read_basic(bs);
      OCSP_BASICRESP_free(bs);
    }
    OCSP_RESPONSE_free(resp);
  }
  // Decoding a response moves p forward, so the request decoder has to start again from the first
  // byte.
  p = data;
  if (OCSP_REQUEST* req = d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(size))) {
    tsrl::fuzz::check_reads_back(req, i2d_OCSP_REQUEST, d2i_OCSP_REQUEST, OCSP_REQUEST_free);
    for (int i = 0; i < OCSP_request_onereq_count(req); ++i)
      (void)OCSP_id_get0_info(nullptr, nullptr, nullptr, nullptr,
                              OCSP_onereq_get0_id(OCSP_request_onereq_get0(req, i)));
    OCSP_REQUEST_free(req);
  }
  // Rejected input is normal here and can leave entries in the error queue, which would otherwise
  // carry over to the next input.
  ERR_clear_error();
  return 0;
}
