// PKCS#7 content infos from outside bytes, as DER and as S/MIME. What decodes must encode and
// read back to the same encoding, a copy must encode alike, the printer must hold up, and a
// signed message must go through the reading chain and each signer's check without harm.
#include "tessrel/pkcs7.h"

#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

void read_through(PKCS7* p7) {
  BIO* chain = PKCS7_dataDecode(p7, nullptr, nullptr, nullptr);
  if (chain == nullptr) return;
  unsigned char buf[512];
  while (BIO_read(chain, buf, sizeof(buf)) > 0) {
  }
  TESSREL_STACK* signers = PKCS7_get_signer_info(p7);
  for (int i = 0; i < TESSREL_sk_num(signers); ++i) {
    auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(signers, i));
    X509* cert = PKCS7_cert_from_signer_info(p7, si);
    if (cert != nullptr) (void)PKCS7_signatureVerify(chain, p7, si, cert);
  }
  BIO_free_all(chain);
}

void check_der(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
  if (p7 == nullptr) return;
  tsrl::fuzz::check_reads_back(p7, i2d_PKCS7, d2i_PKCS7, PKCS7_free);
  tsrl::fuzz::check_copy(p7, i2d_PKCS7, PKCS7_dup, PKCS7_free);
  BIO* out = BIO_new(BIO_s_mem());
  (void)PKCS7_print_ctx(out, p7, 0, nullptr);
  BIO_free(out);
  read_through(p7);
  PKCS7_free(p7);
}

void check_smime(const uint8_t* data, size_t size) {
  BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
  if (in == nullptr) return;
  BIO* bcont = nullptr;
  PKCS7* p7 = SMIME_read_PKCS7(in, &bcont);
  if (p7 != nullptr && i2d_PKCS7(p7, nullptr) <= 0)
    tsrl::fuzz::fail("a message read from S/MIME does not encode");
  PKCS7_free(p7);
  BIO_free(bcont);
  BIO_free(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size > 1 << 20) return 0;
  check_der(data, size);
  check_smime(data, size);
  ERR_clear_error();
  return 0;
}
