// Verification of time-stamp responses from outside bytes. The input is a flags octet, a DER
// TimeStampResp and then DER certificates, which are both the extra certificates and the
// trusted store. The octet picks which checks run (signature, version, imprint, data, signer,
// authority name), so every stage of the verification sees the mutated input.
#include <cstring>

#include "support/der_certs.h"
#include "support/flag_octet.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/ts.h"

namespace {

constexpr int kFlagChoices[] = {TS_VFY_SIGNATURE, TS_VFY_VERSION,  TS_VFY_IMPRINT, TS_VFY_DATA,
                                TS_VFY_SIGNER,    TS_VFY_TSA_NAME, TS_VFY_POLICY};

// The data the corpus's responses stamp.
constexpr char kData[] = "hello";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = nullptr;
  TS_RESP* resp = tsrl::fuzz::message_after_flags(data, size, d2i_TS_RESP, &p);
  if (resp == nullptr) return 0;
  const int flags = tsrl::fuzz::flags_from(data[0], kFlagChoices);
  const unsigned char* end = data + size;
  TESSREL_STACK* certs = tsrl::fuzz::read_certs(p, end);
  TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
  if (ctx == nullptr) tsrl::fuzz::fail("no memory");
  (void)TS_VERIFY_CTX_set_flags(ctx, flags);
  (void)TS_VERIFY_CTX_set0_store(ctx, tsrl::fuzz::store_of(certs));
  if (flags & TS_VFY_DATA)
    (void)TS_VERIFY_CTX_set0_data(ctx, BIO_new_mem_buf(kData, sizeof kData - 1));
  if (flags & TS_VFY_IMPRINT) {
    // An imprint of the leading input octets: a mutation may make it match.
    const long n = end - data < 32 ? static_cast<long>(end - data) : 32;
    auto* imprint = static_cast<unsigned char*>(CRYPTO_malloc(n, __FILE__, __LINE__));
    if (imprint == nullptr) tsrl::fuzz::fail("no memory");
    memcpy(imprint, data, static_cast<size_t>(n));
    (void)TS_VERIFY_CTX_set0_imprint(ctx, imprint, n);
  }
  const int r = TS_RESP_verify_response(ctx, resp);
  if (r > 1) tsrl::fuzz::fail("a verification answers above 1");
  if (PKCS7* token = TS_RESP_get_token(resp)) (void)TS_RESP_verify_token(ctx, token);
  (void)TS_VERIFY_CTX_set0_certs(ctx, certs);
  if (PKCS7* token = TS_RESP_get_token(resp)) (void)TS_RESP_verify_token(ctx, token);
  TS_VERIFY_CTX_free(ctx);
  TS_RESP_free(resp);
  ERR_clear_error();
  return 0;
}
